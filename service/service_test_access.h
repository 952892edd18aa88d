#pragma once
// The one door through which tests and benchmarks reach what the service
// module keeps to itself: its client server, its two lists, its workers and
// the bookkeeping steps, which they drive or look at directly.
#include <memory>
#include <string>
#include <vector>

#include "service/Unit1.h"

namespace sorvane {

struct TServiceTestAccess {
    using Module = TSorvaneServerService;

    static TWebSocketServer& client_server(Module& m) { return m.sgcWebSocketServer1; }
    static std::shared_ptr<TMessageList>& current_alarms(Module& m) { return m.FCurrentAlarms; }
    static std::shared_ptr<TUserList>& users_list(Module& m) { return m.FUsersList; }
    static std::shared_ptr<TSQLiteThread> sqlite_thread(const Module& m) { return m.sqlite_thread(); }
    static std::shared_ptr<THTTPWSServerThread> console_thread(const Module& m) { return m.console_thread(); }

    static TClientListPtr current_client_list(Module& m) { return m.current_client_list(); }
    static void set_list_sent(Module& m, const TClientList& list, const std::vector<std::string>& client_ids) {
        m.set_list_sent(list, client_ids);
    }
    static void release_client(Module& m, const std::string& client_id) { m.release_client(client_id); }
    // Runs between building a list for the clients and queueing it.
    static void on_client_list_built(Module& m, std::function<void()> pause) { m.FClientListBuilt = std::move(pause); }
    static void set_message_received(Module& m, const std::string& message_id, const std::string& client_id) {
        m.set_message_received(message_id, client_id);
    }
    static void set_message_confirmed(Module& m, const std::string& message_id, const std::string& client_id) {
        m.set_message_confirmed(message_id, client_id);
    }
    static void clear_current_alarms(Module& m) { m.clear_current_alarms(); }
    // The connected clients a delivery list records, by identifier, in slot
    // order; the caller holds the current message list's lock.
    static std::vector<std::string> connected_ids(Module& m, const TDeliveryList& list) {
        std::vector<std::string> ids;
        for (const auto slot : list.OpenSlots()) ids.push_back(m.FClientSlots.ClientOf(slot));
        return ids;
    }
    static std::size_t clients_with_slots(Module& m) {
        auto locked = m.FCurrentAlarms->LockList();
        return m.FClientSlots.Size();
    }
    static std::string get_current_alarms_json(Module& m) { return m.get_current_alarms_json(); }
    static void send_current_alarms_to_all(Module& m) { m.send_current_alarms_to_all(); }
    static void client_connect(Module& m, const TWebSocketConnectionPtr& connection) {
        m.sgcWebSocketServer1Connect(connection);
    }
    static void reload_users_list(Module& m) { m.reload_users_list(); }
};

}  // namespace sorvane
