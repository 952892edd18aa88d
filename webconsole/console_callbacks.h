#pragma once
// The callbacks through which the web console hands every change to the
// service core. Each is set by the owner before the console thread starts.
#include <functional>
#include <string>

#include "platform/log_kind.h"
#include "service/const_message_data.h"

namespace sorvane {

using THTTPServerThreadLogging = std::function<void(const std::string& text)>;
// A line that a peer without a password caused, with its kind, so that the
// log can limit such lines in rate.
using THTTPServerThreadPeerLogging = std::function<void(const TLogKind& kind, const std::string& text)>;
using THTTPServerThreadNewAlarm = std::function<void(TFormMessageData data)>;
using THTTPServerThreadUpdateAlarm = std::function<void(std::string id, std::string action)>;
using THTTPServerThreadUserLoginCheck = std::function<void(std::string username, std::string password, bool& valid)>;
using THTTPServerThreadUserNew = std::function<void(std::string username, bool& valid)>;
using THTTPServerThreadUserReset =
    std::function<void(std::string userid, std::string password, std::string password2, bool& valid)>;
using THTTPServerThreadUserRemove = std::function<void(std::string userid, bool& valid)>;

}  // namespace sorvane
