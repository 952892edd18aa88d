#pragma once
// Passwords are kept only as Argon2i digests in PHC text form:
// "$argon2i$v=19$m=16,t=2,p=1$<salt>$<digest>", Base64 without "=".
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

// A new PHC text with a fresh 16-byte salt. An empty password is replaced by
// 50 random characters that nobody learns, which locks the account.
std::string hash_password(const std::string& password);

// "$%s$v=%d$m=%d,t=%d,p=%d$%s$%s" with salt and digest in Base64, "=" removed.
std::string format_phc_string(const std::string& algorithm, int version, int memory, int iterations, int parallelism,
                              const std::vector<std::uint8_t>& salt, const std::vector<std::uint8_t>& digest);

// Whether the password gives the stored digest. The numbers of the parameter
// piece are read by position (memory, iterations, parallelism) and the
// algorithm piece is ignored: the check is always Argon2i. A version other
// than 16 or 19 gives false. Throws std::invalid_argument when the text is
// malformed or its parameters are refused by Argon2.
bool verify_password(const std::string& stored, const std::string& password);

}  // namespace sorvane
