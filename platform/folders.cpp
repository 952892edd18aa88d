/*
 * Path helpers over Linux calls for finding the program and its data folder; the calls that can
 * fail report it only as an empty string or false.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sorvane {

std::string ProgramFilePath() {
    std::vector<char> buf(4096);
    // readlink writes no terminating NUL, so the string is built from the returned count.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string ExtractFilePath(const std::string& path) {
    const std::size_t slash = path.rfind(kPathDelim);
    // Keeps the slash: "/usr/bin/app" gives "/usr/bin/", and a bare name gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string CommonAppDataFolder() {
    const char* env = std::getenv("PROGRAMDATA");
    std::string folder = (env && *env) ? env : "/var/lib";
    while (folder.size() > 1 && folder.back() == kPathDelim) folder.pop_back();
    return folder;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == kPathDelim) return path;
    return path + kPathDelim;
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path) { return !path.empty() && ::mkdir(path.c_str(), 0755) == 0; }

}  // namespace sorvane
