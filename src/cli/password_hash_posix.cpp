#include "cli/password_hash.h"

#include <crypt.h>
#include <memory>

namespace PasswordHash {
bool available() {
    return true;
}

bool matches(const QByteArray& password, const QByteArray& hash) {
    // A password with a NUL byte cannot be passed to crypt, and no bcrypt hash was made of one.
    if (!isBcrypt(hash) || password.contains('\0'))
        return false;
    // crypt_rn's state is some 32 KiB: on the heap, not the stack.
    auto data = std::make_unique<crypt_data>();
    const char* result =
        crypt_rn(password.constData(), hash.constData(), data.get(), int(sizeof(crypt_data)));
    if (!result || result[0] == '*')
        return false;
    return equalInConstantTime(QByteArray(result), hash);
}

std::optional<QByteArray> bcrypt(const QByteArray& password, int cost) {
    if (password.contains('\0') || cost < 4 || cost > 31)
        return std::nullopt;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null random source: crypt_gensalt_rn takes its salt from the system's.
    if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting, int(sizeof setting)))
        return std::nullopt;
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_rn(password.constData(), setting, data.get(), int(sizeof(crypt_data)));
    if (!result || result[0] == '*')
        return std::nullopt;
    return QByteArray(result);
}
} // namespace PasswordHash
