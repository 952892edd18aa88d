/*
 * Finds built-in files by a linear scan of their table; EmbeddedFileBytes wraps that lookup and
 * throws where it would give null.
 */
#include "platform/embedded_resources.h"

#include <stdexcept>

#include "platform/ascii_text.h"

namespace sorvane {

const TEmbeddedFile* FindEmbeddedFile(std::span<const TEmbeddedFile> table, std::string_view name) {
    // The first matching entry wins when two names differ only in case.
    for (const auto& file : table)
        if (EqualsIgnoringCase(file.name, name)) return &file;
    return nullptr;
}

std::string_view EmbeddedFileBytes(std::span<const TEmbeddedFile> table, std::string_view name) {
    const TEmbeddedFile* file = FindEmbeddedFile(table, name);
    if (!file) throw std::runtime_error("Resource " + std::string(name) + " not found");
    return file->bytes();
}

}  // namespace sorvane
