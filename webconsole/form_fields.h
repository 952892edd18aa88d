#pragma once
// How the console reads one field of a request's parameters.
#include <string>

#include "platform/http_ws_server/url_decoding.h"

namespace sorvane {

// A field is present when a parameter has exactly its name; its value is then
// that of the first parameter whose name matches without regard to letter
// case. A field that is not present reads as the empty text.
std::string form_field(const TParamList& params, const std::string& name);

}  // namespace sorvane
