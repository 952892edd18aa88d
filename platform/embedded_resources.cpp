#include "platform/embedded_resources.h"

#include <stdexcept>

namespace sorvane {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

}  // namespace

const TEmbeddedFile* FindEmbeddedFile(std::span<const TEmbeddedFile> table, std::string_view name) {
    for (const auto& file : table)
        if (same_name(file.name, name)) return &file;
    return nullptr;
}

std::string_view EmbeddedFileBytes(std::span<const TEmbeddedFile> table, std::string_view name) {
    const TEmbeddedFile* file = FindEmbeddedFile(table, name);
    if (!file) throw std::runtime_error("Resource " + std::string(name) + " not found");
    return file->bytes();
}

}  // namespace sorvane
