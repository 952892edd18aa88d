#include "service/client_report.h"

#include <malloc.h>

#include <stdexcept>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/utf8_text.h"
#include "service/json_overflowing_numbers.h"

namespace sorvane {
namespace {

using json = nlohmann::json;

// Reads a report as the JSON library's parser passes its tokens by, keeping
// only the three members the channel uses. A report may be as large as a
// message and nested as deep as its length allows; what is passed over leaves
// nothing behind but a count of the containers it is inside.
class ReportReader final : public nlohmann::json_sax<json> {
public:
    bool top_is_object() const { return top_is_object_; }
    TClientReport take_report() { return std::move(report_); }

    bool null() override {
        return scalar([] { return std::string("null"); });
    }
    bool boolean(bool value) override {
        return scalar([value] { return std::string(value ? "true" : "false"); });
    }
    // A number as its JSON text, written by the library as it would write it
    // back from a parsed tree.
    bool number_integer(number_integer_t value) override {
        return scalar([value] { return json(value).dump(); });
    }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar([value] { return json(value).dump(); });
    }
    bool number_float(number_float_t value, const string_t&) override {
        return scalar([value] { return json(value).dump(); });
    }
    bool string(string_t& value) override {
        return scalar([&value] { return std::move(value); });
    }
    bool binary(binary_t&) override { return true; }  // JSON text has none

    bool start_object(std::size_t) override { return container_start(false); }
    bool start_array(std::size_t) override { return container_start(true); }
    bool end_object() override { return container_end(); }
    bool end_array() override { return container_end(); }
    bool key(string_t& name) override {
        if (depth_ == 1) next_ = claim(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        number_out_of_range_ = error.id == kNumberOutOfRange;
        return false;
    }
    // The text failed only for a number beyond a double's range, as far as it was read.
    bool number_out_of_range() const { return number_out_of_range_; }

private:
    static constexpr int kNumberOutOfRange = 406;  // the library's id for it

    // Where the value that comes next belongs.
    enum class Target { nothing, guid, received, confirm, received_element };

    Target claim(std::string_view name) {
        const auto first = [](bool& seen, Target target) {
            return std::exchange(seen, true) ? Target::nothing : target;
        };
        if (name == "guid") return first(seen_guid_, Target::guid);
        if (name == "received") return first(seen_received_, Target::received);
        if (name == "confirm") return first(seen_confirm_, Target::confirm);
        return Target::nothing;
    }

    Target target_of_value() {
        if (depth_ == 1) return std::exchange(next_, Target::nothing);
        if (depth_ == 2 && in_received_) return Target::received_element;
        return Target::nothing;
    }

    // A value that is no container, taken as text only where it is kept.
    template <typename TextOf>
    bool scalar(TextOf text_of) {
        switch (target_of_value()) {
            case Target::guid: report_.guid = text_of(); break;
            case Target::confirm: report_.confirm = text_of(); break;
            case Target::received_element: report_.received.push_back(text_of()); break;
            case Target::received:  // not an array: ignored
            case Target::nothing: break;
        }
        return true;
    }

    // Arrays and objects are taken as the empty text.
    bool container_start(bool is_array) {
        if (depth_ == 0) top_is_object_ = !is_array;
        switch (target_of_value()) {
            case Target::guid: report_.guid.emplace(); break;
            case Target::confirm: report_.confirm.emplace(); break;
            case Target::received_element: report_.received.push_back({}); break;
            case Target::received: in_received_ = is_array; break;
            case Target::nothing: break;
        }
        ++depth_;
        return true;
    }

    bool container_end() {
        if (--depth_ == 1) in_received_ = false;
        return true;
    }

    std::size_t depth_ = 0;  // containers open around the next token
    bool top_is_object_ = false;
    Target next_ = Target::nothing;  // the member whose name was read last at the top level
    bool in_received_ = false;       // values one level down are elements of "received"
    bool seen_guid_ = false;
    bool seen_received_ = false;
    bool seen_confirm_ = false;
    bool number_out_of_range_ = false;
    TClientReport report_;
};

// Reading a large report leaves large free blocks in the allocator's arena of
// the thread that read it, and glibc keeps them there: after many clients have
// reported at once, tens of megabytes would stay held. Given back once the
// reader's own memory is free, whatever the report turned out to be.
class GiveBackAfterLargeReport {
public:
    explicit GiveBackAfterLargeReport(std::size_t report_size) : large_(report_size > kLargeReport) {}
    GiveBackAfterLargeReport(const GiveBackAfterLargeReport&) = delete;
    GiveBackAfterLargeReport& operator=(const GiveBackAfterLargeReport&) = delete;
    ~GiveBackAfterLargeReport() {
        if (large_) malloc_trim(0);
    }

private:
    static constexpr std::size_t kLargeReport = 256 * 1024;
    bool large_;
};

// Empty when the text is not JSON; else the report, the first reader's or, for
// a text that only numbers beyond a double's range kept from being read, the
// second's.
std::optional<ReportReader> read_report(const std::string& text) {
    std::optional<ReportReader> reader(std::in_place);
    if (json::sax_parse(text, &*reader)) return reader;
    if (!reader->number_out_of_range()) return std::nullopt;
    reader.emplace();
    if (json::sax_parse(WithOverflowingNumbersAsStrings(text), &*reader)) return reader;
    return std::nullopt;
}

}  // namespace

std::optional<TClientReport> parse_client_report(const std::string& text) {
    const GiveBackAfterLargeReport give_back(text.size());
    // Text frames of the older Hixie-76 draft are not checked for UTF-8, and
    // the JSON parser refuses invalid bytes; read as U+FFFD they leave the
    // identifiers, which are ASCII, intact.
    std::optional<ReportReader> reader = IsValidUtf8(text) ? read_report(text)
                                                           : read_report(WithInvalidUtf8Replaced(text));
    if (!reader) return std::nullopt;
    if (!reader->top_is_object()) throw std::runtime_error("the message is not a JSON object");
    return reader->take_report();
}

}  // namespace sorvane
