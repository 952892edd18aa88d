#include "webconsole/form_fields.h"

#include <algorithm>

namespace sorvane {
namespace {

bool same_ignoring_case(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string form_field(const TParamList& params, const std::string& name) {
    const bool present = std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
    if (!present) return {};
    for (const auto& [key, value] : params)
        if (same_ignoring_case(key, name)) return value;
    return {};
}

}  // namespace sorvane
