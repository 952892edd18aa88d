/*
 * Builds the program's main icon once, on first call, from the embedded MAINICON bytes.
 */
#include "webconsole/console_icon.h"

#include "webconsole/console_resources.h"

namespace sorvane {

const TIcon& program_main_icon() {
    static const TIcon icon(std::string(EmbeddedFileBytes(console_embedded_files(), "MAINICON")));
    return icon;
}

}  // namespace sorvane
