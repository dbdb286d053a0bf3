#include "cli/password_hash.h"

// Windows has no bcrypt in its C library: a configuration with users is refused there, with a
// message, until one is built in.
namespace PasswordHash {
bool available() {
    return false;
}

bool matches(const QByteArray&, const QByteArray&) {
    return false;
}

std::optional<QByteArray> bcrypt(const QByteArray&, int) {
    return std::nullopt;
}
} // namespace PasswordHash
