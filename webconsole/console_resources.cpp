/*
 * Copies a named embedded file into a string, returning empty text when it holds ten bytes or
 * fewer.
 */
#include "webconsole/console_resources.h"

namespace sorvane {

std::string read_embedded_file(std::span<const TEmbeddedFile> table, std::string_view name) {
    const std::string_view bytes = EmbeddedFileBytes(table, name);
    if (bytes.size() <= 10) return {};
    return std::string(bytes);
}

}  // namespace sorvane
