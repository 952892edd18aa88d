#pragma once
// The files built into the program for the console: the browser libraries,
// their icon sprites and the program's icon ("MAINICON").
#include <span>

#include "platform/embedded_resources.h"

namespace sorvane {

std::span<const TEmbeddedFile> console_embedded_files();

}  // namespace sorvane
