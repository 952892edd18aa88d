#pragma once
// The message list as the desktop clients read it: no whitespace, members in
// a fixed order, "/" written as \/, text outside ASCII as UTF-8.
#include <string>

#include "service/const_message_data.h"

namespace sorvane {

const char* message_type_word(TMessageType type);
void append_message_json(std::string& out, const TServerMessageClass& message);

}  // namespace sorvane
