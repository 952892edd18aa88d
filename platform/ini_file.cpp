/*
 * Parses an INI file line by line into sections of key-to-text maps and answers lookups from them.
 * ReadInteger passes the found text through TryParseInt32, which accepts an optional sign and a
 * decimal or "$"/"0x" hexadecimal number. Blank lines, lines starting with ';' or '#', lines
 * without '=' and keys before any section header are skipped. A missing section or key, or text
 * that does not parse, gives the caller's default.
 */
#include "platform/ini_file.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <locale>

#include <boost/algorithm/string/trim.hpp>

namespace sorvane {
namespace {

// White space as the C locale knows it: blank, tab, CR, LF, VT and FF.
std::string trim(const std::string& s) { return boost::algorithm::trim_copy(s, std::locale::classic()); }

// True only when at least one character follows `from` and every one of them is a digit of `base`,
// so a lone sign or prefix such as "-" or "0x" fails.
bool all_of_digits(const std::string& s, std::size_t from, int base) {
    if (from >= s.size()) return false;
    for (std::size_t i = from; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (base == 16 ? !std::isxdigit(c) : !std::isdigit(c)) return false;
    }
    return true;
}

}  // namespace

TIniFile::TIniFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string line;
    Section* current = nullptr;
    bool first = true;
    while (std::getline(in, line)) {
        // Only the first line loses these three leading bytes, before trimming, so a section
        // header on it still starts with '['.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            const std::size_t close = t.find(']');
            if (close == std::string::npos) continue;
            // Text after the first ']' is ignored, and a section named twice keeps filling the
            // same map, since operator[] finds the existing entry.
            current = &sections_[trim(t.substr(1, close - 1))];
            continue;
        }
        const std::size_t eq = t.find('=');
        if (!current || eq == std::string::npos) continue;
        const std::string key = trim(t.substr(0, eq));
        if (key.empty()) continue;
        std::string value = trim(t.substr(eq + 1));
        // One matching pair of quotes is stripped: "a b" gives a b, but a value opened with " and
        // closed with ' keeps both marks.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        current->emplace(key, value);  // the first of repeated keys counts
    }
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    const auto s = sections_.find(section);
    return s != sections_.end() && s->second.count(key) != 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    const auto s = sections_.find(section);
    if (s == sections_.end()) return def;
    const auto k = s->second.find(key);
    return k == s->second.end() ? def : k->second;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    int value = 0;
    return TryParseInt32(ReadString(section, key, ""), value) ? value : def;
}

bool TryParseInt32(const std::string& raw, int& value) {
    const std::string text = trim(raw);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    int base = 10;
    if (pos < text.size() && text[pos] == '$') {
        base = 16;
        ++pos;
    } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (!all_of_digits(text, pos, base)) return false;
    std::int64_t magnitude = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const int digit = std::isdigit(static_cast<unsigned char>(text[i]))
                              ? text[i] - '0'
                              : std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10;
        magnitude = magnitude * base + digit;
        // Stopping just past 2^32 keeps the int64 far from overflow, since the next step is at
        // most 2^32 times 16 plus 15.
        if (magnitude > (std::int64_t{1} << 32)) return false;
    }
    const std::int64_t result = negative ? -magnitude : magnitude;
    // For example, $80000000 has magnitude 2147483648, above INT_MAX, so it becomes INT_MIN; with
    // a minus sign the same digits pass the range check below and also give INT_MIN.
    if (base == 16 && !negative && magnitude <= 0xFFFFFFFFLL && magnitude > std::numeric_limits<int>::max()) {
        // Hexadecimal texts name the 32-bit pattern, so $FFFFFFFF is -1.
        value = static_cast<int>(static_cast<std::uint32_t>(magnitude));
        return true;
    }
    // Decimal 2147483648 fails here, and so does -$FFFFFFFF, which is -4294967295.
    if (result < std::numeric_limits<int>::min() || result > std::numeric_limits<int>::max()) return false;
    value = static_cast<int>(result);
    return true;
}

}  // namespace sorvane
