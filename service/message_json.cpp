#include "service/message_json.h"

#include <cstdio>

namespace sorvane {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t len = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return len;
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

const char* message_type_word(TMessageType type) {
    switch (type) {
        case TMessageType::mtALARM: return "alarm";
        case TMessageType::mtINFO: return "info";
        case TMessageType::mtCLEAR_ALARM: return "clear_alarm";
        case TMessageType::mtCLEAR_INFO: return "clear_info";
    }
    return "alarm";
}

void append_json_string(std::string& out, const std::string& text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(text, i);
            if (len == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(text, i, len);
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void append_message_json(std::string& out, const TServerMessageClass& m) {
    out += "{\"id\":";
    append_json_string(out, m.ID);
    out += ",\"startdate\":";
    append_json_string(out, DateToISO8601(m.StartDate));
    out += ",\"enddate\":";
    append_json_string(out, DateToISO8601(m.EndDate));
    out += ",\"type\":";
    append_json_string(out, message_type_word(m.MessageType));
    out += ",\"title\":";
    append_json_string(out, m.TitleText);
    out += ",\"message\":";
    append_json_string(out, m.MessageText);
    out += ",\"confirm\":";
    append_bool(out, m.confirm);
    out += ",\"sound\":";
    append_bool(out, m.sound);
    out.push_back('}');
}

}  // namespace sorvane
