// Server side of the fan-out benchmark: the WebSocket server on a free port,
// driven line by line on stdin (see README.md for the protocol).
//   send   -> "sent <start_ns> <loop_end_ns> <connections>"  (CLOCK_MONOTONIC)
//   rss    -> "rss <kilobytes>"
//   count  -> "count <connections>"
//   quit   -> closes the server (its duration goes to stderr) and ends
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "bench/harness_support.h"
#include "platform/shared_text.h"
#include "platform/websocket_server/websocket_server.h"

using sorvane::bench::MonotonicNs;
using sorvane::bench::ResidentKilobytes;

namespace {

// Ten messages in the form the service sends, about 3.4 KB in all.
std::string MessageList() {
    std::string list = "{\"items\":[";
    for (int i = 0; i < 10; ++i) {
        if (i) list += ',';
        list += "{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964F" + std::to_string(i) +
                "\",\"startdate\":\"2026-12-12T14:03:07.123+01:00\",\"enddate\":\"1899-12-30T00:00:00.000+00:09\","
                "\"type\":\"alarm\",\"title\":\"Brandmeldung Halle " +
                std::to_string(i) + "\",\"message\":\"Feueralarm in Halle " + std::to_string(i) +
                ": bitte sofort das Gebäude über die gekennzeichneten Fluchtwege verlassen und "
                "am Sammelplatz einfinden.\",\"confirm\":true,\"sound\":false}";
    }
    list += "]}";
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    sorvane::TWebSocketServer server;
    server.SetPort(argc > 1 ? std::stoi(argv[1]) : 0);
    server.OnLog = [](const std::string& line) { std::cerr << "server: " << line << '\n'; };
    server.SetActive(true);
    std::cout << "port " << server.Port() << std::endl;

    const auto list = sorvane::MakeSharedText(MessageList());
    std::cerr << "message list: " << list->size() << " bytes\n";
    std::string command;
    std::uint64_t version = 0;
    while (std::getline(std::cin, command)) {
        if (command == "send") {
            const long long start = MonotonicNs();
            // As the service sends its list: over one copy of the connections,
            // the list as a state of a newer version each time.
            ++version;
            int written = 0;
            for (const auto& connection : server.Connections()) {
                try {
                    if (connection->WriteState(list, version)) ++written;
                } catch (const std::runtime_error&) {
                }
            }
            std::cout << "sent " << start << ' ' << MonotonicNs() << ' ' << written << std::endl;
        } else if (command == "rss") {
            std::cout << "rss " << ResidentKilobytes() << std::endl;
        } else if (command == "count") {
            std::cout << "count " << server.Count() << std::endl;
        } else if (command == "quit") {
            break;
        }
    }
    const long long close_start = MonotonicNs();
    const int open_connections = server.Count();
    server.SetActive(false);
    std::cerr << "closed with " << open_connections << " clients in " << (MonotonicNs() - close_start) / 1'000'000
              << " ms\n";
    return 0;
}
