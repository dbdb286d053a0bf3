#include "cli/password_hash.h"

#include <algorithm>

namespace PasswordHash {
bool isBcrypt(const QByteArray& hash) {
    if (hash.size() != 60 || !hash.startsWith("$2") || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y')
        return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // bcrypt's own base 64: ./A-Za-z0-9.
    const auto base64 = [&](char c) {
        return digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '/';
    };
    if (!digit(hash[4]) || !digit(hash[5]))
        return false;
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31)
        return false;
    for (qsizetype i = 7; i < hash.size(); ++i) {
        if (!base64(hash[i]))
            return false;
    }
    return true;
}

bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        difference |= unsigned(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return difference == 0;
}
} // namespace PasswordHash
