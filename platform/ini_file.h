#pragma once
// Read-only INI file. Section and key names compare without regard to letter
// case; a key is present when it is listed, whatever its value. The file is
// read whole when loaded; a missing or unreadable file reads as empty.
#include <map>
#include <string>

#include "platform/ascii_text.h"

namespace sorvane {

class TIniFile {
public:
    explicit TIniFile(const std::string& path);

    bool ValueExists(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // A signed 32-bit whole number, decimal or hexadecimal after "$" or "0x";
    // anything else (empty, malformed, out of range) gives def.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;

private:
    using Section = std::map<std::string, std::string, LessIgnoringCase>;
    std::map<std::string, Section, LessIgnoringCase> sections_;
};

// The whole-number rule on its own, for texts from anywhere.
bool TryParseInt32(const std::string& text, int& value);

}  // namespace sorvane
