#pragma once
// What a desktop client reports in one JSON object.
#include <optional>
#include <string>

#include "service/received_ids.h"

namespace sorvane {

struct TClientReport {
    std::optional<std::string> guid;
    TReceivedIds received;
    std::optional<std::string> confirm;
};

// Empty when the text is not JSON at all (such texts are ignored); throws
// std::runtime_error when it is JSON but not an object. Of duplicate members
// the first counts. Bytes that are not valid UTF-8 are read as U+FFFD.
std::optional<TClientReport> parse_client_report(const std::string& text);

}  // namespace sorvane
