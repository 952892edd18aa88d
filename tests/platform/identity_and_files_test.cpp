/*
 * Checks the platform helpers that identify the process and its files: GUID text forms, the
 * executable's path and folder, the common data folder taken from PROGRAMDATA, single-level
 * directory creation, and the file version read back from a program file. The version check reads
 * this very test binary through ProgramFilePath, so it relies on the SORVANE_FILE_VERSION stamp
 * below.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "platform/file_version.h"
#include "platform/folders.h"
#include "platform/guid.h"

SORVANE_FILE_VERSION(4, 3, 2, 1)

namespace sorvane {
namespace {

TEST(GuidTest, FormsAreUpperCaseHexAndFresh) {
    const std::regex hyphenated("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    const std::regex compact("^[0-9A-F]{32}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string a = NewGuidHyphenated();
        const std::string b = NewGuidCompact();
        EXPECT_TRUE(std::regex_match(a, hyphenated)) << a;
        EXPECT_TRUE(std::regex_match(b, compact)) << b;
        // Both forms go into one set, so over the 1000 rounds a repeat within either form, or
        // between the two forms, fails its insert.
        EXPECT_TRUE(seen.insert(a).second);
        EXPECT_TRUE(seen.insert(b).second);
    }
}

TEST(FoldersTest, ProgramFolderIsTheExecutablesFolder) {
    const std::string exe = ProgramFilePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    // The path must name this test binary, whose name contains platform_tests.
    EXPECT_NE(exe.find("platform_tests"), std::string::npos);
    // ExtractFilePath keeps the trailing delimiter of the folder it returns.
    EXPECT_EQ(ExtractFilePath("/opt/sorvane/SorvaneServer"), "/opt/sorvane/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/var/lib"), "/var/lib/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/var/lib/"), "/var/lib/");
}

TEST(FoldersTest, CommonDataFolderFollowsProgramData) {
    // The old value is saved and put back at the end so later tests in the process see the
    // environment as it was.
    const char* old = std::getenv("PROGRAMDATA");
    const std::string saved = old ? old : "";
    setenv("PROGRAMDATA", "/tmp/somewhere/", 1);
    // The trailing delimiter of the variable's value is dropped.
    EXPECT_EQ(CommonAppDataFolder(), "/tmp/somewhere");
    unsetenv("PROGRAMDATA");
    // Without the variable the folder falls back to /var/lib.
    EXPECT_EQ(CommonAppDataFolder(), "/var/lib");
    if (old) setenv("PROGRAMDATA", saved.c_str(), 1);
}

TEST(FoldersTest, CreateDirMakesOnlyTheLastLevel) {
    // The process id keeps concurrent runs from sharing one folder.
    const std::string base = ::testing::TempDir() + "folders_" + std::to_string(::getpid());
    // The folder base does not exist yet, so asking for two new levels at once must fail; only the
    // last level is ever made.
    EXPECT_FALSE(CreateDir(base + "/a/b"));
    EXPECT_TRUE(CreateDir(base));
    EXPECT_TRUE(DirectoryExists(base));
    EXPECT_TRUE(CreateDir(base + "/a"));
    EXPECT_TRUE(DirectoryExists(base + "/a"));
    // Removes the whole tree through the shell, with base quoted so a blank in the temp path stays
    // inside one argument.
    std::system(("rm -rf '" + base + "'").c_str());
}

TEST(FileVersionTest, ReadsTheSectionOfTheProgramFile) {
    EXPECT_EQ(FormatFileVersion(ReadFileVersion(ProgramFilePath())), "4.3.2.1");
}

TEST(FileVersionTest, FileWithoutTheSectionGivesZeros) {
    // A real program without the version section, a missing file and a plain text file all give
    // zeros rather than an error.
    EXPECT_EQ(FormatFileVersion(ReadFileVersion("/bin/sh")), "0.0.0.0");
    EXPECT_EQ(FormatFileVersion(ReadFileVersion("/nonexistent")), "0.0.0.0");
    const std::string text = ::testing::TempDir() + "not_elf_" + std::to_string(::getpid());
    std::ofstream(text) << "plain text, not a program";
    EXPECT_EQ(FormatFileVersion(ReadFileVersion(text)), "0.0.0.0");
    std::remove(text.c_str());
}

}  // namespace
}  // namespace sorvane
