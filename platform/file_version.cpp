/*
 * Reads the four version numbers from an ELF file on disk. find_section walks the 64-bit section
 * headers and reads each name from the section-name table. ReadFileVersion then takes the record
 * at the matching section's offset only when its marker matches, and every failure gives the
 * zeroed version.
 */
#include "platform/file_version.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace sorvane {
namespace {

// Raw read of sizeof(T) bytes at an absolute offset; false after a short read or a failed seek.
template <class T>
bool read_at(std::ifstream& in, std::uint64_t offset, T& out) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(&out), sizeof out);
    return static_cast<bool>(in);
}

bool find_section(std::ifstream& in, Elf64_Shdr& found) {
    Elf64_Ehdr eh{};
    if (!read_at(in, 0, eh)) return false;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    // Other header sizes would break the index arithmetic below, and the name-table index must
    // name a real section.
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) return false;
    Elf64_Shdr names{};
    if (!read_at(in, eh.e_shoff + std::uint64_t{eh.e_shstrndx} * sizeof(Elf64_Shdr), names)) return false;
    const std::string wanted = kFileVersionSection;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh{};
        if (!read_at(in, eh.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr), sh)) return false;
        if (sh.sh_name >= names.sh_size) continue;
        // One byte beyond the name is compared, so its NUL rules out longer names that share the
        // prefix.
        std::vector<char> name(wanted.size() + 1, '\0');
        in.seekg(static_cast<std::streamoff>(names.sh_offset + sh.sh_name));
        in.read(name.data(), static_cast<std::streamsize>(name.size()));
        if (!in) {
            // A name near the file's end reads short; clearing the fail bit keeps later seeks
            // working.
            in.clear();
            continue;
        }
        if (std::memcmp(name.data(), wanted.c_str(), wanted.size() + 1) == 0) {
            found = sh;
            return true;
        }
    }
    return false;
}

}  // namespace

TFileVersion ReadFileVersion(const std::string& file_name) {
    TFileVersion version;
    try {
        std::ifstream in(file_name, std::ios::binary);
        if (!in) return version;
        Elf64_Shdr sh{};
        if (!find_section(in, sh) || sh.sh_size < sizeof(TFileVersionRecord)) return version;
        TFileVersionRecord record{};
        if (!read_at(in, sh.sh_offset, record)) return version;
        if (std::memcmp(record.magic, "SORVVER1", 8) != 0) return version;
        version.major = record.numbers[0];
        version.minor = record.numbers[1];
        version.release = record.numbers[2];
        version.build = record.numbers[3];
    } catch (...) {
        return TFileVersion{};
    }
    return version;
}

std::string FormatFileVersion(const TFileVersion& v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", v.major, v.minor, v.release, v.build);
    return buf;
}

}  // namespace sorvane
