// Argon2i PHC texts: their form, how stored texts are read, and the failures.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "service/password_hashing.h"
#include "userstore/first_admin.h"

namespace sorvane {
namespace {

// Made with Debian's argon2 tool: echo -n password | argon2 somesalt -i -t 2 -k 16 -p 1 -l 16 -e
const std::string kReference = "$argon2i$v=19$m=16,t=2,p=1$c29tZXNhbHQ$w49EH5mP5bg0KwuVPsfjQg";
// Returns a copy, so each test can alter its own text with replaced.
std::string reference() { return kReference; }

// The regex fixes the whole text: Argon2i, version 19, memory 16, 2 passes, 1 lane, and 22
// unpadded Base64 characters each for a 16-byte salt and digest. That is 27 + 22 + 1 + 22 = 72
// characters. Two hashes of one password differ by their salt, yet both verify.
TEST(PasswordHashing, HashesHaveTheFixedFormAndAFreshSaltEachTime) {
    const std::regex form(R"(\$argon2i\$v=19\$m=16,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{22})");
    const std::string first = hash_password("geheim");
    const std::string second = hash_password("geheim");
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_EQ(first.size(), 72u);
    EXPECT_NE(first, second);
    EXPECT_TRUE(verify_password(first, "geheim"));
    EXPECT_TRUE(verify_password(second, "geheim"));
    EXPECT_FALSE(verify_password(first, "Geheim"));
    EXPECT_FALSE(verify_password(first, "geheim "));
    EXPECT_FALSE(verify_password(first, ""));
}

// Even an empty password yields a full 72-character text with a fresh salt, but nothing verifies
// against it, not even the empty string.
TEST(PasswordHashing, AnEmptyPasswordLocksTheAccount) {
    const std::string locked = hash_password("");
    EXPECT_EQ(locked.size(), 72u);
    EXPECT_FALSE(verify_password(locked, ""));
    EXPECT_FALSE(verify_password(locked, " "));
    EXPECT_NE(hash_password(""), locked);
    // A password of blanks is a password.
    EXPECT_TRUE(verify_password(hash_password("  "), "  "));
}

// 8 salt bytes give 11 characters and 4 digest bytes give 6, with the '=' padding left off. An
// empty salt leaves an empty field between two $ signs, and 0xFB 0xFF shows the + and / letters.
TEST(PasswordHashing, FormatWritesBase64WithoutPadding) {
    const std::vector<std::uint8_t> salt{'s', 'o', 'm', 'e', 's', 'a', 'l', 't'};
    const std::vector<std::uint8_t> digest{0xFB, 0xFF, 0x00, 0x01};
    EXPECT_EQ(format_phc_string("argon2i", 19, 16, 2, 1, salt, digest),
              "$argon2i$v=19$m=16,t=2,p=1$c29tZXNhbHQ$+/8AAQ");
    EXPECT_EQ(format_phc_string("x", 16, 4096, 3, 4, {}, {0x00}), "$x$v=16$m=4096,t=3,p=4$$AA");
}

TEST(PasswordHashing, TheFirstAdministratorsTextVerifiesForAdmin) {
    EXPECT_EQ(std::string(first_admin::kPasswordHash).size(), 72u);
    EXPECT_TRUE(verify_password(first_admin::kPasswordHash, "admin"));
    EXPECT_FALSE(verify_password(first_admin::kPasswordHash, "ADMIN"));
}

// Replaces only the first occurrence; from must occur in text, or std::string::replace throws
// std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Readable texts that do not match give false rather than an exception. The variant name is not
// checked and Argon2i is always used, trailing '=' padding is accepted, and parameter labels are
// ignored. An unknown version, a version that disagrees with the digest, or a digest of the wrong
// length fails verification.
TEST(PasswordHashing, StoredTextsAreReadAsTheyCome) {
    const std::string ref = reference();
    const struct {
        const char* what;
        std::string stored;
        std::string password;
        bool expected;
    } cases[] = {
        {"reference", ref, "password", true},
        {"wrong password", ref, "Password", false},
        {"argon2id is checked as Argon2i", replaced(ref, "argon2i$", "argon2id$"), "password", true},
        {"argon2d is checked as Argon2i", replaced(ref, "argon2i$", "argon2d$"), "password", true},
        {"salt with its padding", replaced(ref, "c29tZXNhbHQ$", "c29tZXNhbHQ=$"), "password", true},
        {"digest with its padding", ref + "==", "password", true},
        {"unknown version", replaced(ref, "v=19", "v=18"), "password", false},
        {"version 16 against a 0x13 digest", replaced(ref, "v=19", "v=16"), "password", false},
        {"labels are not read", replaced(ref, "m=16,t=2,p=1", "x=16,y=2,z=1"), "password", true},
        {"digest cut short", ref.substr(0, ref.size() - 3), "password", false},
        {"digest too long", ref + "AAAA", "password", false},
    };
    for (const auto& c : cases) EXPECT_EQ(verify_password(c.stored, c.password), c.expected) << c.what;
}

// The version field selects the Argon2 version: the same password and salt hashed under 0x10
// verify only while the text says v=16.
TEST(PasswordHashing, VersionSixteenSelectsArgon2Version0x10) {
    // echo -n password | argon2 somesalt -i -t 2 -k 16 -p 1 -l 16 -e -v 10
    const std::string v10 = "$argon2i$v=16$m=16,t=2,p=1$c29tZXNhbHQ$uibPo4kNbW60RrEFx4lodA";
    EXPECT_TRUE(verify_password(v10, "password"));
    EXPECT_FALSE(verify_password(replaced(v10, "v=16", "v=19"), "password"));
}

// The three parameters are read by position as memory, passes and lanes. So "t=32,m=3" still means
// memory 32 and 3 passes.
TEST(PasswordHashing, ParametersCountByPosition) {
    // echo -n password | argon2 somesalt -i -t 3 -k 32 -p 1 -l 16 -e
    const std::string m32t3 = "$argon2i$v=19$m=32,t=3,p=1$c29tZXNhbHQ$V9yzrWYKsrZbKxAdxXGSeg";
    EXPECT_TRUE(verify_password(m32t3, "password"));
    EXPECT_TRUE(verify_password(replaced(m32t3, "m=32,t=3", "t=32,m=3"), "password"));
}

// Texts that cannot be parsed throw std::invalid_argument instead of returning false. A
// 13-character salt raises because 13 leaves remainder 1 modulo 4, which no byte count produces. A
// text both missing a piece and of unknown version still raises, so the shape error comes before
// the version check.
TEST(PasswordHashing, MalformedTextsRaise) {
    const std::string ref = reference();
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"empty", ""},
        {"five pieces", "$argon2i$v=19$m=16,t=2,p=1$c29tZXNhbHQ"},
        {"seven pieces", ref + "$"},
        {"no leading $", ref.substr(1)},
        {"two parameters", replaced(ref, "m=16,t=2,p=1", "m=16,t=2")},
        {"parallelism 0", replaced(ref, "p=1", "p=0")},
        {"iterations 0", replaced(ref, "t=2", "t=0")},
        {"memory too small", replaced(ref, "m=16", "m=4")},
        {"memory not a number", replaced(ref, "m=16", "m=sixteen")},
        {"negative memory", replaced(ref, "m=16", "m=-16")},
        {"salt too short", replaced(ref, "c29tZXNhbHQ", "c29t")},
        {"character outside Base64", replaced(ref, "c29tZXNhbHQ", "c29t*XNhbHQ")},
        {"impossible Base64 length", replaced(ref, "c29tZXNhbHQ", "c29tZXNhbHQAA")},
        {"unknown version and five pieces", "$argon2i$v=7$m=16,t=2,p=1$c29tZXNhbHQ"},
    };
    for (const auto& c : cases) EXPECT_THROW(verify_password(c.stored, "password"), std::invalid_argument) << c.what;
}

}  // namespace
}  // namespace sorvane
