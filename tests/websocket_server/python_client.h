#pragma once
// Runs ws_client.py, the client side of a scenario, on Debian's
// python3-websocket, and collects the lines it prints.
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace sorvane::testing {

class PythonClient : public ChildProcess {
public:
    PythonClient(int port, const std::vector<std::string>& scenario)
        : ChildProcess(Arguments(port, scenario), /*with_input=*/false) {}

private:
    static std::vector<std::string> Arguments(int port, const std::vector<std::string>& scenario) {
        std::vector<std::string> args = {"/usr/bin/python3", WS_CLIENT_SCRIPT, std::to_string(port)};
        args.insert(args.end(), scenario.begin(), scenario.end());
        return args;
    }
};

}  // namespace sorvane::testing
