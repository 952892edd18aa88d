// The report reader against a reader that builds the whole tree, over many
// generated texts: well-formed, malformed, nested, duplicated and cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/utf8_text.h"
#include "service/client_report.h"

namespace sorvane {
namespace {

using json = nlohmann::json;

// The fields both readers fill, compared only when both return 2. The optional fields tell an
// absent member from an empty string.
struct TreeReport {
    std::optional<std::string> guid;
    std::vector<std::string> received;
    std::optional<std::string> confirm;
};

// Strings give their text, arrays and objects give "", and other scalars give their dumped text,
// so true becomes "true" and null becomes "null".
std::string value_as_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array() || value.is_object()) return {};
    return value.dump();
}

// Keeps the first of repeated members. Each object start clears the key set for its depth. A key
// event belongs to the object one level up. Returning false for a key already in the set drops
// that member, so {"guid":"a","guid":"b"} keeps "a". Because the set is cleared, sibling objects
// at the same depth do not share keys.
json parse_first_member_wins(const std::string& text, bool allow_exceptions) {
    std::vector<std::set<std::string>> seen;
    const json::parser_callback_t first_wins = [&seen](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                if (static_cast<std::size_t>(depth) >= seen.size()) seen.resize(static_cast<std::size_t>(depth) + 1);
                seen[static_cast<std::size_t>(depth)].clear();
                return true;
            case json::parse_event_t::key: {
                const std::size_t level = static_cast<std::size_t>(depth) - 1;
                if (level >= seen.size()) seen.resize(level + 1);
                return seen[level].insert(parsed.get<std::string>()).second;
            }
            default: return true;
        }
    };
    // With allow_exceptions false, a malformed text yields a discarded value instead of throwing.
    return json::parse(text, first_wins, allow_exceptions);
}

// Tokens found as a regular expression finds them: strings (closed or not)
// and runs of the characters that numbers are made of.
std::string numbers_beyond_range_as_strings(const std::string& text) {
    // A string token may lack its closing quote, so a cut string runs to the end of the text.
    // Matching strings as tokens keeps digits inside them from being rewritten.
    static const std::regex token(R"re("[^"\\]*(?:\\[\s\S][^"\\]*)*"?|[-0-9][-+.eE0-9]*)re");
    static const std::regex number(R"re(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)re");
    std::string out;
    std::size_t copied = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
        const std::string found = it->str();
        const std::size_t end = static_cast<std::size_t>(it->position() + it->length());
        const std::size_t next = text.find_first_not_of(" \t\r\n", end);
        const bool name_follows = next != std::string::npos && text[next] == ':';
        // Only complete JSON numbers that overflow a double are rewritten. 1e400 gives infinity
        // and is quoted; 1.5e-320 is finite and stays; "1." fails the number pattern and still
        // fails to parse. A number used as a member name, like the 1e400 key, stays as it is so
        // the text remains malformed.
        if (!std::regex_match(found, number) || std::isfinite(std::strtod(found.c_str(), nullptr)) || name_follows)
            continue;
        // Copies the text between the previous token and this one, then the number in quotes.
        out += text.substr(copied, static_cast<std::size_t>(it->position()) - copied) + "\"" + found + "\"";
        copied = end;
    }
    return out + text.substr(copied);
}

// A tree of the text; a text that only a number beyond the range of a double
// keeps the library from reading is read with such numbers as strings.
json parse_tree(const std::string& text) {
    // An overflowing number throws out_of_range. The retry runs on the rewritten text without
    // exceptions, so any other fault in it yields discarded; every other parse error also yields
    // discarded at once.
    try {
        return parse_first_member_wins(text, true);
    } catch (const json::out_of_range&) {
        return parse_first_member_wins(numbers_beyond_range_as_strings(text), false);
    } catch (const json::exception&) {
        return json::value_t::discarded;
    }
}

// 0 ignored, 1 raises, 2 read
int tree_reader(const std::string& text, TreeReport& out) {
    // The library rejects invalid UTF-8, so such text is read after invalid bytes are replaced.
    const json parsed = IsValidUtf8(text) ? parse_tree(text) : parse_tree(WithInvalidUtf8Replaced(text));
    if (parsed.is_discarded()) return 0;
    // A text that parses to something other than an object counts as 1; the array made by Mutate's
    // wrapping gives this.
    if (!parsed.is_object()) return 1;
    if (const auto guid = parsed.find("guid"); guid != parsed.end()) out.guid = value_as_text(*guid);
    // A received member that is not an array is ignored. Nested elements are read through
    // value_as_text, so an inner array becomes "".
    if (const auto received = parsed.find("received"); received != parsed.end() && received->is_array()) {
        for (const json& element : *received) out.received.push_back(value_as_text(element));
    }
    if (const auto confirm = parsed.find("confirm"); confirm != parsed.end()) out.confirm = value_as_text(*confirm);
    return 2;
}

// Gives results on the same scale as tree_reader: a runtime_error counts as 1, no report counts as
// 0, and a report counts as 2.
int sax_reader(const std::string& text, TreeReport& out) {
    std::optional<TClientReport> report;
    try {
        report = parse_client_report(text);
    } catch (const std::runtime_error&) {
        return 1;
    }
    if (!report) return 0;
    out.guid = report->guid;
    for (const std::string& id : report->received) out.received.push_back(id);
    out.confirm = report->confirm;
    return 2;
}

// Made from a fixed seed, so the same seed always produces the same sequence of texts.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Up to six members, with keys drawn from a small set, so repeated names are common.
    std::string Report() {
        std::string out = "{";
        const int members = pick(0, 6);
        for (int i = 0; i < members; ++i) {
            if (i) out += ",";
            out += Key() + ":" + Value(0);
        }
        return out + "}";
    }
    // Makes up to three edits: remove a byte, insert a syntax or odd byte, cut the text, overwrite
    // a byte with any value, or wrap the text in brackets or add a trailing blank.
    std::string Mutate(std::string text) {
        const int edits = pick(0, 3);
        for (int i = 0; i < edits && !text.empty(); ++i) {
            // The check on empty text stops the loop before pick would get a range ending at -1.
            const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(text.size()) - 1));
            switch (pick(0, 4)) {
                case 0: text.erase(at, 1); break;
                case 1: text.insert(at, 1, "{}[],:\"\\x0e-.\xff\xc3"[pick(0, 15)]); break;
                case 2: text.resize(at); break;
                case 3: text[at] = static_cast<char>(pick(0, 255)); break;
                default: text = pick(0, 1) ? "[" + text + "]" : text + " "; break;
            }
        }
        return text;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string Key() {
        static const char* const keys[] = {"\"guid\"", "\"received\"",   "\"confirm\"",
                                           "\"x\"",    "\"gu\\u0069d\"", "\"received\\u0000\"",
                                           "\"Guid\"", "\"\"",           "1e400"};
        return keys[pick(0, 8)];
    }
    std::string Scalar() {
        static const char* const scalars[] = {"\"abc\"",
                                              "\"\"",
                                              "\"\\u00fc\\ud83d\\ude00\"",
                                              "\"\xc3\xbc\"",
                                              "\"\xff\xfe\"",
                                              "\"\\ud800\"",
                                              "0",
                                              "-0",
                                              "-0.0",
                                              "1e400",
                                              "-1e400",
                                              "-1E+400",
                                              "1E5",
                                              "1.5e-320",
                                              "18446744073709551615",
                                              "18446744073709551616",
                                              "-9223372036854775808",
                                              "-9223372036854775809",
                                              "123456789012345678901234567890",
                                              "0.1",
                                              "3.141592653589793238",
                                              "true",
                                              "false",
                                              "null",
                                              "01",
                                              "1.",
                                              "\"a\\tb\""};
        // Covers lone surrogates, invalid UTF-8, integers at and one past the 64-bit limits,
        // overflowing exponents, a subnormal, long digit runs, and the invalid forms 01 and "1.".
        return scalars[pick(0, 26)];
    }
    std::string Value(int depth) {
        // Above depth 4 only scalars are made, which bounds the nesting. Otherwise half the picks
        // are scalars, and the rest are arrays or objects.
        const int kind = depth > 4 ? 0 : pick(0, 3);
        if (kind <= 1) return Scalar();
        std::string out = kind == 2 ? "[" : "{";
        const int n = pick(0, 4);
        for (int i = 0; i < n; ++i) {
            if (i) out += ",";
            if (kind == 3) out += Key() + ":";
            out += Value(depth + 1);
        }
        return out + (kind == 2 ? "]" : "}");
    }

    std::mt19937 rng_;
};

// The tree reader's regular expressions are slow under the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kGeneratedTexts = 40000;
#else
constexpr int kGeneratedTexts = 200000;
#endif

// The fixed seed makes any failure repeat. The loop stops after 20 differences, and fields are
// compared only when both readers return 2.
TEST(ReportReaderDifferential, SameAsTheTreeReaderForGeneratedTexts) {
    Generator gen(12345);
    int differences = 0;
    int outcomes[3] = {0, 0, 0};
    for (int i = 0; i < kGeneratedTexts && differences < 20; ++i) {
        std::string text = gen.Report();
        // Odd rounds mutate the text, so half the texts stay well-formed.
        if (i % 2) text = gen.Mutate(std::move(text));
        TreeReport a, b;
        const int oa = tree_reader(text, a);
        const int ob = sax_reader(text, b);
        ++outcomes[oa];
        const bool same = oa == ob &&
                          (oa != 2 || (a.guid == b.guid && a.received == b.received && a.confirm == b.confirm));
        if (!same) {
            ++differences;
            ADD_FAILURE() << "differs for: " << text << " tree=" << oa << " sax=" << ob;
        }
    }
    std::printf("ignored %d raises %d read %d\n", outcomes[0], outcomes[1], outcomes[2]);
}

TEST(ReportReaderDifferential, DeepNesting) {
    for (const std::size_t depth : {1000u, 100000u, 1000000u}) {
        for (const char* const around : {"received", "guid", "x"}) {
            // Up to a million brackets sit inside a member, with "b" after them and confirm after
            // that. Both readers must get past the whole nest and still take "b" (read as the
            // third element when around is received) and confirm "c".
            std::string text = std::string("{\"") + around + "\":[\"a\"," + std::string(depth, '[') +
                               std::string(depth, ']') + ",\"b\"],\"confirm\":\"c\"}";
            TreeReport a, b;
            EXPECT_EQ(tree_reader(text, a), sax_reader(text, b));
            EXPECT_EQ(a.received, b.received);
            EXPECT_EQ(a.guid, b.guid);
            EXPECT_EQ(a.confirm, b.confirm);
        }
    }
}

}  // namespace
}  // namespace sorvane
