#pragma once
// Where the program and its data live.
#include <string>

namespace sorvane {

inline constexpr char kPathDelim = '/';

// The full path of the running executable.
std::string ProgramFilePath();
// The folder part of a path, with a trailing delimiter.
std::string ExtractFilePath(const std::string& path);
// The common application data folder, without a trailing delimiter: the value
// of PROGRAMDATA when set (so tests and users without root can move the data),
// else /var/lib.
std::string CommonAppDataFolder();
std::string IncludeTrailingPathDelimiter(const std::string& path);

bool DirectoryExists(const std::string& path);
// Creates the last level only; false when that fails.
bool CreateDir(const std::string& path);

}  // namespace sorvane
