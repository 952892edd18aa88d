// Our PHC texts against Argon2 implementations we did not write: Debian's
// argon2 tool and python3-argon2 (argon2-cffi).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/password_hashing.h"
#include "userstore/first_admin.h"

namespace sorvane {
namespace {

// Passwords as UTF-8 bytes: ASCII, blanks, "ä" (two bytes) and "€" (three).
const std::vector<std::string> kPasswords{"admin", "correct horse battery staple", " ", "\xC3\xA4",
                                          "pa\xE2\x82\xAC$,=:"};

// Writes each byte as two lowercase hex digits, so the bytes C3 A4 become "c3a4". Passwords with
// blanks or multi-byte UTF-8 thus survive the whitespace-split line format of the Python scripts.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Owns a file in the temp directory named after the process id and a running counter, so files of
// one run get distinct names. The destructor removes the file.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("pwinterop_" + std::to_string(::getpid()) + "_" + std::to_string(counter++)))
                    .string();
        // Binary mode writes the content bytes unchanged.
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a shell command with the given standard input; returns its output.
std::string run(const std::string& command, const std::string& input = "") {
    // Input reaches the command as a file redirected with <, because the pipe from popen is opened
    // only for reading the output.
    TempFile in(input);
    std::string output;
    FILE* pipe = ::popen((command + " < '" + in.path() + "'").c_str(), "r");
    // If popen fails, the result is empty.
    if (!pipe) return output;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // pclose gives the exit status; a nonzero status fails the test, but the output read so far is
    // still returned.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return output;
}

// Splits on LF and drops the separators; a last line without LF is still kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Each input line "<hash> <hex password>" gives "True" or "False".
constexpr char kPythonVerify[] =
    "import sys\n"
    "from argon2.low_level import verify_secret, Type\n"
    "from argon2.exceptions import VerifyMismatchError\n"
    "for line in sys.stdin:\n"
    "    h, pw = line.split()\n"
    "    try:\n"
    "        print(verify_secret(h.encode(), bytes.fromhex(pw), Type.I))\n"
    "    except VerifyMismatchError:\n"
    "        print(False)\n";

// Each input line "<hex password>" gives a PHC text with a random salt.
constexpr char kPythonHash[] =
    "import sys, os\n"
    "from argon2.low_level import hash_secret, Type\n"
    "for line in sys.stdin:\n"
    "    print(hash_secret(bytes.fromhex(line.strip()), os.urandom(16), time_cost=2, memory_cost=16,\n"
    "                      parallelism=1, hash_len=16, type=Type.I).decode())\n";

// The script is written to a temp file and run by the interpreter named in SYSTEM_PYTHON3. The
// file lives until run has returned.
std::string python(const char* script, const std::string& input) {
    TempFile program(script);
    return run(std::string(SYSTEM_PYTHON3) + " '" + program.path() + "'", input);
}

// One line per password, plus the first administrator's text with "admin" and a hash of "right"
// checked against "wrong".
TEST(PasswordInterop, OurHashesVerifyWithPythonArgon2) {
    std::string input;
    for (const auto& pw : kPasswords) input += hash_password(pw) + " " + hex(pw) + "\n";
    input += std::string(first_admin::kPasswordHash) + " " + hex("admin") + "\n";
    input += hash_password("right") + " " + hex("wrong") + "\n";
    // kPasswords.size() + 1 Trues cover the list and the administrator line, followed by one False
    // for the mismatch.
    std::vector<std::string> expected(kPasswords.size() + 1, "True");
    expected.push_back("False");
    EXPECT_EQ(lines(python(kPythonVerify, input)), expected);
}

// Python hashes with random 16-byte salts and the same parameters, so each text must share our
// prefix. It must verify with its password and fail with an extra "x".
TEST(PasswordInterop, PythonArgon2HashesVerifyWithOurs) {
    std::string input;
    for (const auto& pw : kPasswords) input += hex(pw) + "\n";
    const auto hashes = lines(python(kPythonHash, input));
    ASSERT_EQ(hashes.size(), kPasswords.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        EXPECT_EQ(hashes[i].rfind("$argon2i$v=19$m=16,t=2,p=1$", 0), 0u) << hashes[i];
        EXPECT_TRUE(verify_password(hashes[i], kPasswords[i])) << hashes[i];
        EXPECT_FALSE(verify_password(hashes[i], kPasswords[i] + "x")) << hashes[i];
    }
}

// The tool runs as Argon2i (-i) with a 16-byte digest (-l 16) and encoded output (-e). The cases
// cover different salts, version 10, and larger memory, passes and lanes, with each password fed
// on standard input.
TEST(PasswordInterop, TheArgon2ToolsHashesVerifyWithOurs) {
    const struct {
        const char* salt;
        const char* options;
    } cases[] = {
        {"somesalt", "-t 2 -k 16 -p 1"},
        {"0123456789abcdef", "-t 2 -k 16 -p 1"},
        {"another salt!", "-t 2 -k 16 -p 1 -v 10"},
        {"longersaltvalue", "-t 3 -k 64 -p 2"},
    };
    for (const auto& c : cases) {
        for (const auto& pw : kPasswords) {
            const std::string stored =
                lines(run(std::string(ARGON2_CLI) + " '" + c.salt + "' -i -l 16 -e " + c.options, pw)).at(0);
            EXPECT_TRUE(verify_password(stored, pw)) << stored;
            EXPECT_FALSE(verify_password(stored, pw + " ")) << stored;
        }
    }
}

// The stored salt is decoded and given to the tool with "admin" and the same parameters; its
// output must match the text character for character.
TEST(PasswordInterop, TheFirstAdministratorsTextIsTheOneTheArgon2ToolMakes) {
    // Same salt, same password, same parameters: the same text.
    const std::string text = first_admin::kPasswordHash;
    // 27 is the length of "$argon2i$v=19$m=16,t=2,p=1$", and the next 22 characters hold the 16
    // salt bytes.
    const std::string salt_b64 = text.substr(27, 22);
    const std::string salt_bytes = python(
        "import sys, base64\nsys.stdout.buffer.write(base64.b64decode(sys.stdin.read().strip() + '=='))\n", salt_b64);
    ASSERT_EQ(salt_bytes.size(), 16u);
    // A NUL byte cannot travel in a command-line argument, so such salts skip the test, as do
    // salts holding a single quote.
    if (salt_bytes.find('\0') != std::string::npos || salt_bytes.find('\'') != std::string::npos)
        GTEST_SKIP() << "salt cannot pass the command line";
    TempFile salt(salt_bytes);
    // The raw salt bytes reach the argument through $(cat file) inside double quotes rather than
    // being spliced into the command text.
    const std::string made =
        lines(run(std::string(ARGON2_CLI) + " \"$(cat '" + salt.path() + "')\" -i -t 2 -k 16 -p 1 -l 16 -e", "admin"))
            .at(0);
    EXPECT_EQ(made, text);
}

}  // namespace
}  // namespace sorvane
