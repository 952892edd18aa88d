#pragma once
// The files built into the program for the console: the browser libraries,
// their icon sprites and the program's icon ("MAINICON").
#include <span>
#include <string>
#include <string_view>

#include "platform/embedded_resources.h"

namespace sorvane {

std::span<const TEmbeddedFile> console_embedded_files();

// The content of the named file, as the console reads it: a file of 10 bytes
// or fewer reads as empty. A missing file throws std::runtime_error.
std::string read_embedded_file(std::span<const TEmbeddedFile> table, std::string_view name);

}  // namespace sorvane
