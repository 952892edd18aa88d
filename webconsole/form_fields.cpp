/*
 * Looks up one request parameter in two passes: an exact-name test decides whether it is present,
 * then a case-insensitive scan picks the value. Example: with User=a then user=b, asking for user
 * gives a.
 */
#include "webconsole/form_fields.h"

#include <algorithm>

#include "platform/ascii_text.h"

namespace sorvane {

std::string form_field(const TParamList& params, const std::string& name) {
    const bool present = std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
    if (!present) return {};
    for (const auto& [key, value] : params)
        if (EqualsIgnoringCase(key, name)) return value;
    return {};
}

}  // namespace sorvane
