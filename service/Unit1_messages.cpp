// The current message list: new, clear, remove and the delivery bookkeeping.
#include <optional>

#include "platform/ascii_text.h"
#include "platform/guid.h"
#include "service/Unit1.h"

namespace sorvane {
namespace {

// The three steps of a delivery; each message keeps one list per step for active messages and one
// per step for the others.
enum class Delivery { sent, received, confirmed };

// Picks one of six lists by step and by is_active. For example, a received report for an active
// message goes to mr_list, and for any other message to cr_list. The confirmed case leaves the
// switch and reaches the final return.
TDeliveryList& delivery_list(TServerMessageClass& m, Delivery what) {
    const bool active = is_active(m.MessageType);
    switch (what) {
        case Delivery::sent: return active ? m.ms_list : m.cs_list;
        case Delivery::received: return active ? m.mr_list : m.cr_list;
        case Delivery::confirmed: break;
    }
    return active ? m.mc_list : m.cc_list;
}

// A null list records nothing. The client's slot is taken only when a message matches, so a report
// naming an unknown id takes no slot. The id "*" matches every message only for sent; for received
// and confirmed it must equal an ID. All of this runs under the list's lock.
void record_delivery(TMessageList* list, TClientSlots& slots, const std::string& message_id,
                     const std::string& client_id, Delivery what) {
    if (!list) return;
    auto locked = list->LockList();
    const bool every_message = what == Delivery::sent && message_id == "*";
    std::optional<TClientSlots::Slot> slot;
    for (auto& message : locked.items()) {
        if (!every_message && message->ID != message_id) continue;
        if (!slot) slot = slots.Take(client_id);
        delivery_list(*message, what).Add(*slot);
        message->do_refresh = true;
    }
}

}  // namespace

std::string TSorvaneServerService::create_message_id() { return NewGuidHyphenated(); }

void TSorvaneServerService::HTTPServerNewAlarm(TFormMessageData data) {
    log("NewAlarm: [" + data.MessageType + "] [" + data.TitleText + "] [" + data.MessageText + "]");
    auto message = std::make_unique<TServerMessageClass>();
    message->ID = create_message_id();
    // The type is matched without regard to letter case; any other text leaves MessageType as the
    // class sets it.
    if (EqualsIgnoringCase(data.MessageType, "info"))
        message->MessageType = TMessageType::mtINFO;
    else if (EqualsIgnoringCase(data.MessageType, "alarm"))
        message->MessageType = TMessageType::mtALARM;
    message->TitleText = std::move(data.TitleText);
    message->MessageText = std::move(data.MessageText);
    message->confirm = true;
    message->CreateDate = Now();
    message->StartDate = Now();
    message->cleared = false;
    message->sound = false;
    // The version is counted under the list's lock, so the next current_client_list call rebuilds
    // the list. After a stop there is no list: the message is dropped, but the console and the
    // clients are still told.
    if (FCurrentAlarms) {
        auto locked = FCurrentAlarms->LockList();
        locked->push_back(std::move(message));
        ++FAlarmsVersion;
    }
    console_send_alarm_table();
    send_current_alarms_to_all();
}

void TSorvaneServerService::HTTPServerUpdateAlarm(std::string id, std::string action) {
    log("id=" + id + " action=" + action);
    if (FCurrentAlarms) {
        auto locked = FCurrentAlarms->LockList();
        auto& items = locked.items();
        // A match turns an active type into its cleared form. The version counts up once per
        // matching message, even one that was already cleared.
        if (action == "clear") {
            for (auto& message : items) {
                if (message->ID != id) continue;
                if (message->MessageType == TMessageType::mtALARM) message->MessageType = TMessageType::mtCLEAR_ALARM;
                if (message->MessageType == TMessageType::mtINFO) message->MessageType = TMessageType::mtCLEAR_INFO;
                message->do_refresh = true;
                ++FAlarmsVersion;
            }
        } else if (action == "remove") {
            // The walk goes backwards so that an erase leaves the positions still to visit
            // unchanged. With three items and matches at 0 and 2, index 2 is erased first, then 0.
            for (std::size_t i = items.size(); i-- > 0;) {
                if (items[i]->ID != id) continue;
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                ++FAlarmsVersion;
            }
        }
    }
    // Runs for any action, even an unknown one or an id that is not found. The version is then
    // unchanged, and current_client_list hands back the list it built before.
    console_send_alarm_table();
    send_current_alarms_to_all();
}

void TSorvaneServerService::set_message_sent(const std::string& message_id, const std::string& client_id) {
    record_delivery(FCurrentAlarms.get(), FClientSlots, message_id, client_id, Delivery::sent);
}

void TSorvaneServerService::set_list_sent(const TClientList& list, const std::vector<std::string>& client_ids) {
    // With no clients, no lock is taken and nothing is recorded.
    if (!FCurrentAlarms || client_ids.empty()) return;
    auto locked = FCurrentAlarms->LockList();
    add_list_sent(locked, list, client_ids);
}

bool TSorvaneServerService::try_set_list_sent(const TClientList& list, const std::vector<std::string>& client_ids) {
    // True means done, and it is also returned when there is nothing to record. False comes only
    // when the lock is busy, so that ListSent::Written can report that nothing was recorded.
    if (!FCurrentAlarms || client_ids.empty()) return true;
    auto locked = FCurrentAlarms->TryLockList();
    if (!locked.Owns()) return false;
    add_list_sent(locked, list, client_ids);
    return true;
}

void TSorvaneServerService::add_list_sent(TMessageList::Locked& locked, const TClientList& list,
                                          const std::vector<std::string>& client_ids) {
    std::vector<TClientSlots::Slot> slots;
    slots.reserve(client_ids.size());
    // One slot is taken per client before the walk, even when no message of the list is still
    // current.
    for (const std::string& client : client_ids) slots.push_back(FClientSlots.Take(client));
    // Both are in list order, and a message made after the list was built
    // stands behind every one it holds: one walk finds them all.
    auto entry = list.messages.begin();
    // For example, the list holds A, B and C, and the current items are A, C and D because B was
    // removed. A matches; for C the entry moves past B; at D the entries are used up and the walk
    // stops. The list is picked by entry->active, the kind the client got, not by the message's
    // type now.
    for (auto& message : locked.items()) {
        while (entry != list.messages.end() && entry->id != message->ID) ++entry;
        if (entry == list.messages.end()) break;
        // Message by message, so that each delivery list is filled in one go.
        TDeliveryList& sent = entry->active ? message->ms_list : message->cs_list;
        for (const TClientSlots::Slot slot : slots) sent.Add(slot);
        message->do_refresh = true;
        ++entry;
    }
}

void TSorvaneServerService::release_client(const std::string& client_id) {
    if (!FCurrentAlarms) return;
    // The slot is looked up and released under the list's lock, so no recording can add the client
    // between the two steps.
    auto locked = FCurrentAlarms->LockList();
    const auto slot = FClientSlots.Find(client_id);
    if (!slot) return;  // never recorded
    // The counters stay as they are, so the console has nothing new to show.
    for (auto& message : locked.items())
        for (TDeliveryList* list : {&message->ms_list, &message->mr_list, &message->mc_list, &message->cs_list,
                                    &message->cr_list, &message->cc_list})
            list->Release(*slot);
    // Only after every list has released the slot is it given back.
    FClientSlots.Give(client_id);
}

void TSorvaneServerService::set_message_received(const std::string& message_id, const std::string& client_id) {
    record_delivery(FCurrentAlarms.get(), FClientSlots, message_id, client_id, Delivery::received);
}

void TSorvaneServerService::set_message_confirmed(const std::string& message_id, const std::string& client_id) {
    record_delivery(FCurrentAlarms.get(), FClientSlots, message_id, client_id, Delivery::confirmed);
}

void TSorvaneServerService::clear_current_alarms() {
    if (!FCurrentAlarms) return;
    auto locked = FCurrentAlarms->LockList();
    while (!locked->empty()) locked->pop_back();
    // The version is counted even when the list was already empty.
    ++FAlarmsVersion;
}

}  // namespace sorvane
