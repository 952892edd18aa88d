#pragma once
// The four version numbers of a program file. The build places them in an ELF
// section of their own (SORVANE_FILE_VERSION below) so that they can be read
// from the file, not only from the running program.
#include <cstdint>
#include <string>

namespace sorvane {

inline constexpr const char* kFileVersionSection = ".sorvane_version";

struct TFileVersion {
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
};

// What the section holds: a marker, then the four numbers.
struct TFileVersionRecord {
    char magic[8];
    std::uint16_t numbers[4];
};

// 0.0.0.0 when the file has no such section or cannot be read; never throws.
TFileVersion ReadFileVersion(const std::string& file_name);
std::string FormatFileVersion(const TFileVersion& version);  // "%d.%d.%d.%d"

}  // namespace sorvane

// Put once into the program's main source file.
#define SORVANE_FILE_VERSION(maj, min, rel, bld)                                                                 \
    extern "C" __attribute__((used, section(".sorvane_version")))                                                \
    const ::sorvane::TFileVersionRecord sorvane_file_version_record = {{'S', 'O', 'R', 'V', 'V', 'E', 'R', '1'}, \
                                                                       {static_cast<std::uint16_t>(maj),         \
                                                                        static_cast<std::uint16_t>(min),         \
                                                                        static_cast<std::uint16_t>(rel),         \
                                                                        static_cast<std::uint16_t>(bld)}};
