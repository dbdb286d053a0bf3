#pragma once

// bcrypt, as the exporter web configuration stores its passwords ($2a$, $2b$, $2y$). Each system
// has its own implementation file (password_hash_posix.cpp: the C library's crypt,
// password_hash_windows.cpp: none yet), chosen by CMake; no other file includes their headers.

#include <QByteArray>
#include <optional>

namespace PasswordHash {
// Whether this build can check bcrypt hashes at all.
bool available();

// Whether `hash` has the shape of a bcrypt hash: $2a$, $2b$ or $2y$, a two-digit cost, 53 characters
// of salt and digest.
bool isBcrypt(const QByteArray& hash);

// Whether `password` hashes to `hash`; the comparison takes the same time wherever the two differ.
// False for anything that is not a bcrypt hash, and where the system cannot check one.
bool matches(const QByteArray& password, const QByteArray& hash);

// A new bcrypt hash of `password` at `cost` (4 to 31) with a random salt; absent where the system
// cannot make one.
std::optional<QByteArray> bcrypt(const QByteArray& password, int cost);

// Whether `a` and `b` are equal, in a time that depends only on their lengths.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b);
} // namespace PasswordHash
