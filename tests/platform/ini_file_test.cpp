/*
 * Checks TIniFile reading of sections and keys, and TryParseInt32, which integer reads rest on.
 * The fixture writes each case's text to a per-process temp file and removes it afterwards.
 * Lookups ignore letter case; a key present with an empty value exists, reads as the default for
 * integers and as empty for strings; a missing file behaves like one without entries.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/ini_file.h"

namespace sorvane {
namespace {

class IniFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& text) {
        // Binary mode keeps the \r\n line ends as written, so the parser sees mixed CRLF and LF
        // endings in one file.
        std::ofstream(path_, std::ios::binary) << text;
        return path_;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    // The process id keeps concurrent runs from sharing one file.
    std::string path_ = ::testing::TempDir() + "konfig_test_" + std::to_string(::getpid()) + ".ini";
};

TEST_F(IniFileTest, NamesIgnoreLetterCaseAndEmptyValuesArePresent) {
    TIniFile ini(write("[SERVER]\r\nWebPort=9000\r\nsocketport=\r\n[Debug]\nLEVEL=3\n"));
    EXPECT_TRUE(ini.ValueExists("server", "webport"));
    EXPECT_EQ(ini.ReadInteger("server", "webport", 8001), 9000);
    EXPECT_TRUE(ini.ValueExists("server", "socketport"));
    // An empty value is no number, so the default 8000 comes back even though the key exists.
    EXPECT_EQ(ini.ReadInteger("server", "socketport", 8000), 8000);
    EXPECT_EQ(ini.ReadInteger("debug", "level", 0), 3);
    EXPECT_FALSE(ini.ValueExists("server", "missing"));
    EXPECT_FALSE(ini.ValueExists("log", "dir"));
}

TEST_F(IniFileTest, FolderTextsAreTakenAsWritten) {
    TIniFile ini(write("[log]\ndir=/var/tmp/logs\n[db]\ndir=\n"));
    EXPECT_EQ(ini.ReadString("log", "dir", "x"), "/var/tmp/logs");
    EXPECT_TRUE(ini.ValueExists("db", "dir"));
    // For strings the empty value wins over the default "x", unlike ReadInteger above.
    EXPECT_EQ(ini.ReadString("db", "dir", "x"), "");
}

TEST_F(IniFileTest, MissingFileReadsAsEmpty) {
    // No such file is created; every read falls back to its default.
    TIniFile ini("/nonexistent/folder/konfig.ini");
    EXPECT_FALSE(ini.ValueExists("server", "webport"));
    EXPECT_EQ(ini.ReadInteger("server", "webport", 8001), 8001);
}

struct IntCase {
    const char* text;
    bool ok;
    int value;
};

class WholeNumberTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(WholeNumberTest, ReadsSigned32BitDecimalOrHex) {
    // Starts at 12345 so that a success which leaves value unwritten shows as a mismatch.
    int value = 12345;
    const IntCase& c = GetParam();
    EXPECT_EQ(TryParseInt32(c.text, value), c.ok) << c.text;
    if (c.ok) {
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// Hex is taken after 0x, 0X or $, so 1F41 gives 8001. The range is signed 32-bit: 2147483647
// passes, 2147483648 fails, and the minimum is written as -2147483647 - 1 because 2147483648 alone
// does not fit an int. Trailing text, a bare prefix, a fraction and an empty string all fail.
INSTANTIATE_TEST_SUITE_P(Cases, WholeNumberTest,
                         ::testing::Values(IntCase{"9000", true, 9000}, IntCase{"-1", true, -1}, IntCase{"+7", true, 7},
                                           IntCase{"0x1F41", true, 8001}, IntCase{"0X1f41", true, 8001},
                                           IntCase{"$1F41", true, 8001}, IntCase{"2147483647", true, 2147483647},
                                           IntCase{"-2147483648", true, -2147483647 - 1},
                                           IntCase{"2147483648", false, 0}, IntCase{"", false, 0},
                                           IntCase{"abc", false, 0}, IntCase{"12abc", false, 0},
                                           IntCase{"0x", false, 0}, IntCase{"$", false, 0}, IntCase{"1.5", false, 0},
                                           IntCase{"99999999999", false, 0}));

}  // namespace
}  // namespace sorvane
