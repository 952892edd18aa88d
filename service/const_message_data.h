#pragma once
// Types shared by the service core, the user store and the web console.
#include <memory>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/delivery_list.h"
#include "platform/locked_list.h"

namespace sorvane {

enum class TMessageType { mtALARM = 0, mtINFO = 1, mtCLEAR_ALARM = 2, mtCLEAR_INFO = 3 };

inline bool is_active(TMessageType type) { return type == TMessageType::mtALARM || type == TMessageType::mtINFO; }

// What the console's new-message form carries.
struct TFormMessageData {
    std::string TitleText;
    std::string MessageText;
    std::string MessageType;  // "Alarm" or "Info" from the form; any text is accepted
};

// One current message. Every field is read and written under the current
// message list's lock.
class TServerMessageClass {
public:
    std::string ID;
    std::string TitleText;
    std::string MessageText;
    TMessageType MessageType = TMessageType::mtALARM;
    TDateTime CreateDate = 0;
    TDateTime StartDate = 0;
    TDateTime EndDate = 0;
    TDateTime ClearDate = 0;
    TDateTime RemoveDate = 0;
    bool confirm = false;
    bool sound = false;
    bool cleared = false;
    bool do_refresh = false;
    // Client identifiers: sent, received, confirmed while active (m*) and
    // after clearing (c*).
    TDeliveryList ms_list, mr_list, mc_list;
    TDeliveryList cs_list, cr_list, cc_list;
};

// One user of the console, a copy of a row of the user table.
class TServerUserClass {
public:
    int id = 0;
    std::string username;
    TDateTime createdate = 0;  // UTC, as the database set it
    TDateTime lastlogin = 0;   // local; 0 when the user never logged in
    bool aktiv = false;
};

using TMessageList = TLockedList<TServerMessageClass>;
using TUserList = TLockedList<TServerUserClass>;
using TUserRows = std::vector<std::unique_ptr<TServerUserClass>>;

}  // namespace sorvane
