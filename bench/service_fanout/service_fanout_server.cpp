// A fan-out harness around the whole service module: it runs in a temp folder
// of its own, raises ten messages (about 3.4 KB of list), and on "send" runs
// the module's own send to all clients. Speaks the line protocol of
// bench/client_fanout (port, send, rss, count, quit), and for the reports
// "target" (raises a fresh message: "target <id>") and "recorded"
// ("recorded <received> <confirmed>" of that message).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/harness_support.h"
#include "service/Unit1.h"
#include "service/service_test_access.h"

using sorvane::bench::MonotonicNs;
using sorvane::bench::ResidentKilobytes;

using sorvane::TServiceTestAccess;

namespace {

void RaiseTenMessages(sorvane::TSorvaneServerService& service) {
    for (int i = 0; i < 10; ++i) {
        service.HTTPServerNewAlarm({"Brandmeldung Halle " + std::to_string(i),
                                    "Feueralarm in Halle " + std::to_string(i) +
                                        ": bitte sofort das Gebäude über die gekennzeichneten Fluchtwege "
                                        "verlassen und am Sammelplatz einfinden.",
                                    "Alarm"});
    }
}

}  // namespace

int main() {
    char folder_template[] = "/tmp/sorvane_bench_XXXXXX";
    const std::string root = mkdtemp(folder_template);
    std::system(("mkdir -p '" + root + "/program' '" + root + "/data'").c_str());
    setenv("PROGRAMDATA", (root + "/data").c_str(), 1);
    // Port 0: both servers listen on a port the system picks.
    std::ofstream(root + "/program/konfig.ini") << "[server]\nsocketport=0\nwebport=0\n";
    {
        // No browser connects, so the console posts no event to this queue.
        sorvane::TMainThreadQueue main_queue;
        sorvane::TSorvaneServerService service(root + "/program/SorvaneServer", main_queue);
        bool started = false;
        service.ServiceStart(started);
        RaiseTenMessages(service);
        std::cerr << "message list: " << TServiceTestAccess::get_current_alarms_json(service).size() << " bytes\n";
        std::cout << "port " << TServiceTestAccess::client_server(service).Port() << std::endl;

        std::string command;
        std::string target;
        while (std::getline(std::cin, command)) {
            if (command == "send") {
                const long long start = MonotonicNs();
                TServiceTestAccess::send_current_alarms_to_all(service);
                const long long end = MonotonicNs();
                std::cout << "sent " << start << ' ' << end << ' ' << TServiceTestAccess::client_server(service).Count()
                          << std::endl;
            } else if (command == "rss") {
                std::cout << "rss " << ResidentKilobytes() << std::endl;
            } else if (command == "count") {
                std::cout << "count " << TServiceTestAccess::client_server(service).Count() << std::endl;
            } else if (command == "target") {
                service.HTTPServerNewAlarm({"Probe", "Bitte bestätigen", "Alarm"});
                auto locked = TServiceTestAccess::current_alarms(service)->LockList();
                target = locked->back()->ID;
                std::cout << "target " << target << std::endl;
            } else if (command == "recorded") {
                std::size_t received = 0, confirmed = 0;
                {
                    auto locked = TServiceTestAccess::current_alarms(service)->LockList();
                    for (const auto& m : locked.items()) {
                        if (m->ID != target) continue;
                        received = m->mr_list.Count();
                        confirmed = m->mc_list.Count();
                    }
                }
                std::cout << "recorded " << received << ' ' << confirmed << std::endl;
            } else if (command == "quit") {
                break;
            }
        }
        bool stopped = false;
        const long long stop_start = MonotonicNs();
        service.ServiceStop(stopped);
        std::cerr << "stopped in " << (MonotonicNs() - stop_start) / 1'000'000 << " ms\n";
    }
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
