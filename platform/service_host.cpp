/*
 * Runs the program as a systemd service or, with an install or uninstall switch, writes or removes
 * its unit file. Run blocks the control signals, creates the module with a main-thread queue and
 * then acts on the switches. While the service runs, a signal thread collects the signals into a
 * queue. A service thread turns each one into a start, stop, shutdown, pause or continue handler
 * and reports it through sd_notify, and the main thread runs the main queue's tasks until the
 * service thread closes it.
 */
#include "platform/service_host.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/ascii_text.h"
#include "platform/closable_queue.h"
#include "platform/folders.h"
#include "platform/main_thread_queue.h"

namespace sorvane {
namespace {

// SIGTERM and SIGINT stop the service, SIGPWR shuts it down, SIGUSR1 pauses it and SIGUSR2
// continues it.
sigset_t control_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGPWR}) sigaddset(&set, sig);
    return set;
}

// An empty value counts as not set.
bool custom_unit_folder() {
    const char* env = std::getenv("SORVANE_SYSTEMD_UNIT_DIR");
    return env && *env;
}

// systemctl is only asked when systemd runs and the unit lies where it looks.
bool use_systemctl() { return !custom_unit_folder() && sd_booted() > 0; }

// The command's output is discarded, and callers only compare the returned status with zero.
int systemctl(const std::string& args) { return std::system(("systemctl " + args + " >/dev/null 2>&1").c_str()); }

void say(bool silent, const std::string& text) {
    if (!silent) std::cout << text << std::endl;
}

// Control requests, handed from the signal thread to the service thread in
// order; never closed.
using ControlQueue = TClosableQueue<int>;

void notify(const char* state) { sd_notify(0, state); }

// Runs the start handler, then every request until the service has ended.
void service_thread_body(TService& module, ControlQueue& controls) {
    // READY=1 is sent whatever the start handler leaves in this flag.
    bool started = true;
    module.ServiceStart(started);
    notify("READY=1\nSTATUS=Running");
    for (;;) {
        // Blocks until the signal thread pushes the next signal number.
        const int sig = *controls.Pop();
        if (sig == SIGTERM || sig == SIGINT) {
            notify("STOPPING=1");
            bool stopped = true;
            module.ServiceStop(stopped);
            // Returning lets the service thread mark the end and close the main queue.
            return;
        }
        if (sig == SIGPWR) {
            notify("STOPPING=1");
            module.ServiceShutdown();
            return;
        }
        if (sig == SIGUSR1) {
            // Pause and continue change the status only when the handler leaves its flag true.
            bool paused = true;
            module.ServicePause(paused);
            if (paused) notify("STATUS=Paused");
        } else if (sig == SIGUSR2) {
            bool continued = true;
            module.ServiceContinue(continued);
            if (continued) notify("STATUS=Running");
        }
    }
}

}  // namespace

TServiceSwitches ParseServiceSwitches(const std::vector<std::string>& args) {
    TServiceSwitches switches;
    for (const std::string& arg : args) {
        // Switches start with '-' or '/' and match in any case, so "/Install" and "-install" both
        // select Install. Anything else is skipped, and a later command switch overrides an
        // earlier one.
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
        const std::string_view name = std::string_view(arg).substr(1);
        if (EqualsIgnoringCase(name, "INSTALL"))
            switches.command = TServiceCommand::Install;
        else if (EqualsIgnoringCase(name, "UNINSTALL"))
            switches.command = TServiceCommand::Uninstall;
        else if (EqualsIgnoringCase(name, "SILENT"))
            switches.silent = true;
    }
    return switches;
}

std::string BuildSystemdUnit(const TServiceRegistration& registration, const std::string& program_path) {
    // A path with a space is quoted whole, so /opt/a b/prog becomes "/opt/a b/prog". Type=notify
    // matches the READY=1 that the service thread sends.
    const std::string exec = program_path.find(' ') == std::string::npos ? program_path : "\"" + program_path + "\"";
    return "[Unit]\n"
           "Description=" +
           registration.display_name +
           "\n"
           "After=network.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=" +
           exec +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

std::string SystemdUnitFolder() {
    return custom_unit_folder() ? std::getenv("SORVANE_SYSTEMD_UNIT_DIR") : "/etc/systemd/system";
}

TServiceApplication::TServiceApplication(TServiceRegistration registration) : registration_(std::move(registration)) {}

int TServiceApplication::Run(int argc, char** argv, const Factory& create_module) {
    // Blocked before any worker exists, so that only the signal thread takes them.
    const sigset_t signals = control_signals();
    // Threads created afterwards inherit this mask, so these signals stay pending until the signal
    // thread's sigtimedwait takes them, rather than ending the process or interrupting a worker.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::string> args(argv + 1, argv + argc);
    const TServiceSwitches switches = ParseServiceSwitches(args);

    TMainThreadQueue main_queue;
    std::unique_ptr<TService> module;
    try {
        module = create_module(main_queue);
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": the service could not be created: " << e.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << argv[0] << ": the service could not be created" << std::endl;
        return 1;
    }

    int status = 0;
    switch (switches.command) {
        case TServiceCommand::Install: status = install(*module, switches.silent, ProgramFilePath()); break;
        case TServiceCommand::Uninstall: status = uninstall(*module, switches.silent); break;
        case TServiceCommand::Run: status = run_service(*module, main_queue); break;
    }
    // The queue is closed before the module is destroyed, and the tasks still pending run only
    // after the destroy handler.
    main_queue.Close();
    module.reset();  // the destroy handler
    main_queue.RunPending();
    return status;
}

int TServiceApplication::install(TService& module, bool silent, const std::string& program_path) {
    // With the default folder and a name of svc, this is /etc/systemd/system/svc.service.
    const std::string path = SystemdUnitFolder() + "/" + registration_.name + ".service";
    {
        // Truncates any existing unit, and a file that cannot be opened also fails the flush check
        // below.
        std::ofstream out(path, std::ios::trunc);
        out << BuildSystemdUnit(registration_, program_path);
        if (!out.flush()) {
            std::cerr << "Service " << registration_.name << " could not be installed: cannot write " << path
                      << std::endl;
            return 1;
        }
    }
    if (use_systemctl()) {
        // The reload's status is not checked. Only a failed enable returns 1, and the written file
        // stays in place.
        systemctl("daemon-reload");
        if (systemctl("enable " + registration_.name + ".service") != 0) {
            std::cerr << "Service " << registration_.name << " was written to " << path << " but could not be enabled"
                      << std::endl;
            return 1;
        }
    }
    module.ServiceAfterInstall();
    say(silent, "Service " + registration_.name + " installed (" + path + ")");
    return 0;
}

int TServiceApplication::uninstall(TService& module, bool silent) {
    const std::string path = SystemdUnitFolder() + "/" + registration_.name + ".service";
    // A failed disable is not reported. Only a failed remove returns 1, which comes before the
    // reload and the after-uninstall handler.
    if (use_systemctl()) systemctl("disable " + registration_.name + ".service");
    if (std::remove(path.c_str()) != 0) {
        std::cerr << "Service " << registration_.name << " could not be uninstalled: " << path
                  << " is not there or cannot be removed" << std::endl;
        return 1;
    }
    if (use_systemctl()) systemctl("daemon-reload");
    module.ServiceAfterUninstall();
    say(silent, "Service " + registration_.name + " uninstalled");
    return 0;
}

int TServiceApplication::run_service(TService& module, TMainThreadQueue& main_queue) {
    ControlQueue controls;
    std::atomic<bool> service_ended{false};
    const sigset_t signals = control_signals();

    std::thread signal_thread([&] {
        // The 100 ms timeout bounds how long this thread runs on after the service has ended.
        const timespec tick{0, 100'000'000};
        while (!service_ended.load()) {
            const int sig = sigtimedwait(&signals, nullptr, &tick);
            if (sig > 0) controls.Push(sig);
        }
    });
    std::thread service_thread([&] {
        service_thread_body(module, controls);
        service_ended.store(true);
        // Closing the main queue is what ends RunUntilClosed on the main thread.
        main_queue.Close();
    });

    main_queue.RunUntilClosed();
    service_thread.join();
    // Joined after the service thread, it sees service_ended at its next timeout and stops.
    signal_thread.join();
    return 0;
}

}  // namespace sorvane
