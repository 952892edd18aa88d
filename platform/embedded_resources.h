#pragma once
// Files built into the program (in place of the resources of a program file).
// A build step turns each file into a byte array and lists it in a table under
// a name; lookups ignore the letter case of the name, as resource names do.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sorvane {

struct TEmbeddedFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;

    std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// The file of that name (ASCII letters compared without regard to case), or
// nullptr when the table has none.
const TEmbeddedFile* FindEmbeddedFile(std::span<const TEmbeddedFile> table, std::string_view name);

// The file's bytes; throws std::runtime_error naming the file when it is missing.
std::string_view EmbeddedFileBytes(std::span<const TEmbeddedFile> table, std::string_view name);

}  // namespace sorvane
