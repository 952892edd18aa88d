/*
 * Writes one current message as a compact JSON object appended to out, with its members in the
 * fixed order id, startdate, enddate, type, title, message, confirm, sound; text goes through
 * AppendJsonString and dates through DateToISO8601.
 */
#include "service/message_json.h"

#include "platform/json_text.h"

namespace sorvane {
namespace {

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

const char* message_type_word(TMessageType type) {
    switch (type) {
        case TMessageType::mtALARM: return "alarm";
        case TMessageType::mtINFO: return "info";
        case TMessageType::mtCLEAR_ALARM: return "clear_alarm";
        case TMessageType::mtCLEAR_INFO: return "clear_info";
    }
    // Reached only for a value outside the four enumerators, which is then written as an alarm.
    return "alarm";
}

void append_message_json(std::string& out, const TServerMessageClass& m) {
    out += "{\"id\":";
    AppendJsonString(out, m.ID);
    out += ",\"startdate\":";
    AppendJsonString(out, DateToISO8601(m.StartDate));
    out += ",\"enddate\":";
    AppendJsonString(out, DateToISO8601(m.EndDate));
    out += ",\"type\":";
    AppendJsonString(out, message_type_word(m.MessageType));
    out += ",\"title\":";
    AppendJsonString(out, m.TitleText);
    out += ",\"message\":";
    AppendJsonString(out, m.MessageText);
    out += ",\"confirm\":";
    append_bool(out, m.confirm);
    out += ",\"sound\":";
    append_bool(out, m.sound);
    out.push_back('}');
}

}  // namespace sorvane
