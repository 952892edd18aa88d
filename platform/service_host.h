#pragma once
// In place of the Windows service framework: the install and uninstall
// switches (a systemd unit), and the foreground run of one service with its
// start, stop, pause, continue and shutdown requests arriving as signals.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_thread_queue.h"

namespace sorvane {

// The service module's handlers. The module's constructor is its create
// handler and its destructor its destroy handler.
class TService {
public:
    virtual ~TService() = default;
    virtual void ServiceStart(bool& Started) = 0;
    virtual void ServiceStop(bool& Stopped) = 0;
    virtual void ServicePause(bool& Paused) = 0;
    virtual void ServiceContinue(bool& Continued) = 0;
    virtual void ServiceShutdown() = 0;
    virtual void ServiceAfterInstall() {}
    virtual void ServiceAfterUninstall() {}
};

struct TServiceRegistration {
    std::string name;          // unit name without ".service"
    std::string display_name;  // Description=
};

enum class TServiceCommand { Run, Install, Uninstall };

struct TServiceSwitches {
    TServiceCommand command = TServiceCommand::Run;
    bool silent = false;
};

// "INSTALL", "UNINSTALL" and "SILENT" after "-" or "/", in any letter case.
TServiceSwitches ParseServiceSwitches(const std::vector<std::string>& args);

// The unit file's text for the program at that path.
std::string BuildSystemdUnit(const TServiceRegistration& registration, const std::string& program_path);
// The folder for unit files: $SORVANE_SYSTEMD_UNIT_DIR when set, else /etc/systemd/system.
std::string SystemdUnitFolder();

class TServiceApplication {
public:
    // Creates the module; main_queue is the main thread's, which outlives it.
    using Factory = std::function<std::unique_ptr<TService>(TMainThreadQueue& main_queue)>;

    explicit TServiceApplication(TServiceRegistration registration);

    // Creates the module (its create handler runs), carries out the switches
    // or runs the service until it stops, destroys the module; returns the
    // exit status. A module that cannot be created is reported on stderr.
    int Run(int argc, char** argv, const Factory& create_module);

private:
    int install(TService& module, bool silent, const std::string& program_path);
    int uninstall(TService& module, bool silent);
    int run_service(TService& module, TMainThreadQueue& main_queue);

    TServiceRegistration registration_;
};

}  // namespace sorvane
