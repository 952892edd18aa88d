// The module's password operations, kept apart from the Argon2 details.
#include "service/Unit1.h"
#include "service/password_hashing.h"

namespace sorvane {

// Qualified as sorvane::, the call reaches the free function; unqualified, lookup inside this
// member would find the member itself and call it again without end.
std::string TSorvaneServerService::hash_password(const std::string& password) {
    return sorvane::hash_password(password);
}

std::string TSorvaneServerService::format_phc_string(const std::string& algorithm, int version, int memory,
                                                     int iterations, int parallelism,
                                                     const std::vector<std::uint8_t>& salt,
                                                     const std::vector<std::uint8_t>& digest) {
    return sorvane::format_phc_string(algorithm, version, memory, iterations, parallelism, salt, digest);
}

// Throws whatever sorvane::verify_password throws for a stored text whose parameters its Argon2
// call refuses; a wrong password only returns false.
bool TSorvaneServerService::verify_password(const std::string& stored, const std::string& password) {
    return sorvane::verify_password(stored, password);
}

}  // namespace sorvane
