// Configuration from konfig.ini, the data folders and the program's version.
#include "platform/file_version.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "service/Unit1.h"

namespace sorvane {

// The folder number is ignored: every call returns the common application data folder, under which
// ServiceCreate places the SorvaneServer folder.
std::string TSorvaneServerService::get_special_folder_path(int /*folder*/) {
    // Only the common application data folder is ever asked for.
    return CommonAppDataFolder();
}

void TSorvaneServerService::get_file_version(const std::string& file_name, std::uint16_t& major, std::uint16_t& minor,
                                             std::uint16_t& release, std::uint16_t& build) {
    major = minor = release = build = 0;
    const TFileVersion v = ReadFileVersion(file_name);
    major = v.major;
    minor = v.minor;
    release = v.release;
    build = v.build;
}

// konfig.ini is looked for in the folder part of the program path, which ServiceCreate stores in
// Fpath_appdata.
std::string TSorvaneServerService::ini_path() const { return Fpath_appdata + "konfig.ini"; }

// Each accessor opens the file anew, so every read sees the file as it is now. A missing key gives
// the default: level 0 turns off every log line gated on Fdebuglevel, since all those checks ask
// for more than 0.
int TSorvaneServerService::ini_get_debug_level() const { return TIniFile(ini_path()).ReadInteger("debug", "level", 0); }
bool TSorvaneServerService::ini_has_log_dir() const { return TIniFile(ini_path()).ValueExists("log", "dir"); }
std::string TSorvaneServerService::ini_get_log_dir() const { return TIniFile(ini_path()).ReadString("log", "dir", ""); }
bool TSorvaneServerService::ini_has_db_dir() const { return TIniFile(ini_path()).ValueExists("db", "dir"); }
std::string TSorvaneServerService::ini_get_db_dir() const { return TIniFile(ini_path()).ReadString("db", "dir", ""); }
// The has and get pairs let ServiceCreate keep its own defaults and log only values set in the
// file; the defaults 8001 and 8000 passed here are the same ones ServiceCreate sets.
bool TSorvaneServerService::ini_has_webport() const { return TIniFile(ini_path()).ValueExists("server", "webport"); }
int TSorvaneServerService::ini_get_webport() const {
    return TIniFile(ini_path()).ReadInteger("server", "webport", 8001);
}
bool TSorvaneServerService::ini_has_socketport() const {
    return TIniFile(ini_path()).ValueExists("server", "socketport");
}
int TSorvaneServerService::ini_get_socketport() const {
    return TIniFile(ini_path()).ReadInteger("server", "socketport", 8000);
}

}  // namespace sorvane
