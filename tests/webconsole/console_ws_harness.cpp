// Runs a console thread for the browser WebSocket tests, driven line by line
// from standard input. Prints "PORT <n>" once it listens and "OK" after each
// command; log lines go to the file named by the first argument.
//   add <id> <title>        a new active alarm
//   sent|received|confirmed <id> <n>   n new clients reported, each report
//                           flagging the message; all between two passes
//   clear <id>              clears the message and flags it
//   complete [n]            send_alarm_data_ws_complete, n times in a row (1)
//   clients <n>             send_connected_clients
//   update <id>             send_alarm_data_ws_update
//   quit
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "tests/support/test_main_thread.h"
#include "webconsole/class_THTTPServer.h"

using namespace sorvane;

namespace {

TDeliveryList& list_of(TServerMessageClass& message, const std::string& kind) {
    const bool active = is_active(message.MessageType);
    if (kind == "sent") return active ? message.ms_list : message.cs_list;
    if (kind == "received") return active ? message.mr_list : message.cr_list;
    return active ? message.mc_list : message.cc_list;
}

TServerMessageClass* find(TMessageList::Items& items, const std::string& id) {
    for (auto& item : items)
        if (item->ID == id) return item.get();
    return nullptr;
}

int client_number = 0;

void run(THTTPWSServerThread& console, TMessageList& messages, const std::string& command, std::istream& args) {
    std::string id;
    if (command == "add") {
        std::string title;
        args >> id >> title;
        auto message = std::make_unique<TServerMessageClass>();
        message->ID = id;
        message->TitleText = title;
        message->StartDate = Now();
        messages.Add(std::move(message));
    } else if (command == "sent" || command == "received" || command == "confirmed") {
        int count = 0;
        args >> id >> count;
        auto outer = messages.LockList();  // the reports all land between two passes
        for (int i = 0; i < count; ++i) {
            auto locked = messages.LockList();
            if (auto* message = find(locked.items(), id)) {
                list_of(*message, command).Add(static_cast<TDeliveryList::Slot>(++client_number));
                message->do_refresh = true;
            }
        }
    } else if (command == "clear") {
        args >> id;
        auto locked = messages.LockList();
        if (auto* message = find(locked.items(), id)) {
            message->MessageType = TMessageType::mtCLEAR_ALARM;
            message->cleared = true;
            message->do_refresh = true;
        }
    } else if (command == "complete") {
        int times = 1;
        args >> times;
        for (int i = 0; i < times; ++i) console.send_alarm_data_ws_complete();
    } else if (command == "clients") {
        int count = 0;
        args >> count;
        console.send_connected_clients(count);
    } else if (command == "update") {
        args >> id;
        console.send_alarm_data_ws_update(id);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::ofstream log_file(argv[1], std::ios::app);
    std::mutex log_mutex;
    auto messages = std::make_shared<TMessageList>();
    testing::TestMainThread main_thread;
    THTTPWSServerThread console(true, main_thread.queue);
    console.SetPort(0);
    console.SetIcon(&program_main_icon());
    console.SetLoggingData([&](const std::string& text) {
        std::lock_guard lock(log_mutex);
        log_file << text << std::endl;
    });
    console.SetDataList(messages);
    console.SetUsersList(std::make_shared<TUserList>());
    console.SetFileVersion("1.0.2.11");
    console.SetDebuglevel(std::stoi(argv[2]));
    console.Start();
    for (int i = 0; i < 1000 && console.ListeningPort() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::cout << "PORT " << console.ListeningPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream args(line);
        std::string command;
        args >> command;
        if (command == "quit") break;
        run(console, *messages, command, args);
        std::cout << "OK" << std::endl;
    }
    console.Terminate();
    console.WaitFor();
    return 0;
}
