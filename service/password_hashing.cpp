/*
 * Hashes and checks passwords with Argon2i, keeping the result as a text such as
 * $argon2i$v=19$m=16,t=2,p=1$<salt>$<digest>, with salt and digest in Base64 without '='.
 * hash_password draws a 16-byte salt, runs Argon2i with the fixed parameters and formats the text.
 * verify_password splits a stored text on '$', reads its numbers, and decodes salt and digest
 * whether padded or not. It then reruns Argon2i with them and compares the two digests in constant
 * time.
 */
#include "service/password_hashing.h"

#include <argon2.h>

#include <array>
#include <stdexcept>

#include "platform/ascii_text.h"
#include "platform/secure_random.h"

namespace sorvane {
namespace {

// 19 is 0x13, the value of the library's ARGON2_VERSION_13, written into the text; 16 likewise
// stands for ARGON2_VERSION_10.
constexpr int kVersionNumber = 19;
constexpr int kMemoryKiB = 16;
constexpr int kIterations = 2;
constexpr int kParallelism = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kDigestBytes = 16;
constexpr std::size_t kLockingPasswordChars = 50;

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// RFC 4648 Base64 with every "=" left out.
std::string base64_unpadded(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint8_t byte : bytes) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            text += kBase64Alphabet[(bits >> count) & 0x3F];
        }
    }
    // Leftover bits are filled with zeros to one character: 16 bytes are 128 bits, 21 full
    // characters take 126, and the last 2 make a 22nd.
    if (count > 0) text += kBase64Alphabet[(bits << (6 - count)) & 0x3F];
    return text;
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64, with or without its closing "=" characters.
std::vector<std::uint8_t> base64_decode(std::string text) {
    std::size_t padding = 0;
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.pop_back();
        ++padding;
    }
    // Four characters hold three bytes, so a single leftover character cannot make a byte; with
    // padding, characters and '=' together must fill whole groups of four, as QQ== does.
    if (text.size() % 4 == 1 || (padding > 0 && (text.size() + padding) % 4 != 0))
        throw std::invalid_argument("invalid Base64 length");
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int value = base64_value(c);
        if (value < 0) throw std::invalid_argument("invalid Base64 character");
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        // Every 8 bits gathered make a byte; the 4 bits QQ leaves after its one byte 0x41 are
        // dropped.
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return bytes;
}

// A piece without its first two characters ("v=", "m=", ...) as a 32-bit
// decimal integer, or 0 when it is none.
int number_after_label(const std::string& piece) {
    return piece.size() < 2 ? 0 : IntegerOrZero(std::string_view(piece).substr(2));
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == separator)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

struct StoredHash {
    int version = 0;
    int memory = 0;
    int iterations = 0;
    int parallelism = 0;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> digest;
};

// Ours, not argon2_verify(): its decoder refuses a "+" before a number and Base64 with "=", which this lets pass.
StoredHash parse_stored(const std::string& stored) {
    StoredHash hash;
    // A well-formed text splits into six pieces: the empty text before the first '$', the
    // algorithm name, the version, the parameter list, the salt and the digest.
    const auto pieces = split(stored, '$');
    // Any other count leaves every number at 0 and salt and digest empty, which the later Argon2
    // call refuses, so verify_password throws.
    if (pieces.size() != 6) return hash;
    hash.version = number_after_label(pieces[2]);
    const auto numbers = split(pieces[3], ',');
    if (numbers.size() == 3) {
        hash.memory = number_after_label(numbers[0]);
        hash.iterations = number_after_label(numbers[1]);
        hash.parallelism = number_after_label(numbers[2]);
    }
    // Throws std::invalid_argument for a bad length or character, so a corrupt salt or digest also
    // ends verify_password with an exception.
    hash.salt = base64_decode(pieces[4]);
    hash.digest = base64_decode(pieces[5]);
    return hash;
}

std::array<std::uint8_t, kDigestBytes> argon2i(const std::string& password, const std::vector<std::uint8_t>& salt,
                                               int memory, int iterations, int parallelism, argon2_version version) {
    // Checked before the casts, since a negative int would become a huge unsigned value, -1
    // becoming 4294967295.
    if (memory < 0 || iterations < 0 || parallelism < 0)
        throw std::invalid_argument("Argon2 parameters must not be negative");
    std::array<std::uint8_t, kDigestBytes> digest{};
    const int rc = argon2_hash(static_cast<std::uint32_t>(iterations), static_cast<std::uint32_t>(memory),
                               static_cast<std::uint32_t>(parallelism), password.data(), password.size(), salt.data(),
                               salt.size(), digest.data(), digest.size(), nullptr, 0, Argon2_i, version);
    if (rc != ARGON2_OK) throw std::invalid_argument(argon2_error_message(rc));
    return digest;
}

// Compares without an early exit, so the time taken does not tell how many
// leading bytes of a guess were right.
bool equal_in_constant_time(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    volatile std::uint8_t difference = 0;
    for (std::size_t i = 0; i < size; ++i) difference = difference | static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

void append_utf8(std::string& text, unsigned code_point) {
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else {
        // Only code points up to 0xFF arrive here, and two bytes cover them: 0xE9 becomes 0xC3
        // 0xA9.
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// 50 characters, each a code point uniform in 0..255, as UTF-8.
std::string unknowable_password() {
    // Each random byte becomes one character of 1 or 2 UTF-8 bytes, so the text is 50 to 100 bytes
    // long.
    const auto bytes = SecureRandomBytes(kLockingPasswordChars);
    std::string text;
    for (std::uint8_t byte : bytes) append_utf8(text, byte);
    return text;
}

}  // namespace

std::string format_phc_string(const std::string& algorithm, int version, int memory, int iterations, int parallelism,
                              const std::vector<std::uint8_t>& salt, const std::vector<std::uint8_t>& digest) {
    return "$" + algorithm + "$v=" + std::to_string(version) + "$m=" + std::to_string(memory) +
           ",t=" + std::to_string(iterations) + ",p=" + std::to_string(parallelism) + "$" + base64_unpadded(salt) +
           "$" + base64_unpadded(digest);
}

std::string hash_password(const std::string& password) {
    // The random text is neither returned nor kept, so the empty password, and in practice any
    // other, will not match the stored hash.
    const std::string secret = password.empty() ? unknowable_password() : password;
    const auto salt = SecureRandomBytes(kSaltBytes);
    const auto digest = argon2i(secret, salt, kMemoryKiB, kIterations, kParallelism, ARGON2_VERSION_13);
    return format_phc_string("argon2i", kVersionNumber, kMemoryKiB, kIterations, kParallelism, salt,
                             std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

bool verify_password(const std::string& stored, const std::string& password) {
    const StoredHash hash = parse_stored(stored);
    const bool known_version = hash.version == 16 || hash.version == 19;
    // The parameters are put to Argon2 even for an unknown version, so that a
    // malformed text raises instead of passing as a mere mismatch.
    const argon2_version version = hash.version == 16 ? ARGON2_VERSION_10 : ARGON2_VERSION_13;
    const auto digest = argon2i(password, hash.salt, hash.memory, hash.iterations, hash.parallelism, version);
    // A stored digest of another length than the 16 bytes computed, or a version other than 16 or
    // 19, counts as a mismatch; the comparison needs equal sizes.
    if (!known_version || hash.digest.size() != digest.size()) return false;
    return equal_in_constant_time(digest.data(), hash.digest.data(), digest.size());
}

}  // namespace sorvane
