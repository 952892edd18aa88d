#pragma once
// The desktop client stand-in (desktop_client.py, on a WebSocket client we did
// not write) as a child process, steered line by line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/child_process.h"

namespace sorvane::testing {

// Commands go out with WriteLine, event lines come back with NextLine.
class ClientDriver : public ChildProcess {
public:
    explicit ClientDriver(const std::string& url)
        : ChildProcess({"/usr/bin/python3", std::string(SORVANE_SOURCE_DIR) + "/tests/support/desktop_client.py", url},
                       /*with_input=*/true) {}

    void send(const std::string& text) { WriteLine("send " + nlohmann::json(text).dump()); }
    void close_connection() { WriteLine("close"); }

    // The text of the next "recv" event, or "" when none came in time.
    std::string next_text(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (;;) {
            const std::string event = NextLine(timeout);
            if (event.empty()) return {};
            if (event.rfind("recv ", 0) == 0) return nlohmann::json::parse(event.substr(5)).get<std::string>();
            if (event == "closed") return {};
        }
    }

    // A driver whose connection is open, or a failed expectation.
    static std::unique_ptr<ClientDriver> open(const std::string& url) {
        auto client = std::make_unique<ClientDriver>(url);
        EXPECT_EQ(client->NextLine(std::chrono::seconds(10)), "open");
        return client;
    }
};

}  // namespace sorvane::testing
