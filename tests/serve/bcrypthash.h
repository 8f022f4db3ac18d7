// A bcrypt hash as htpasswd -B makes them ($2y$), for web configs the tests
// write; libcrypt makes it. cost: 4 to 31, low to be quick.
#pragma once

#include <QByteArray>

#include <crypt.h>

#include <memory>

inline QByteArray bcryptHash(const QByteArray& password, int cost = 4) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2y$", cost, nullptr, 0, salt, sizeof salt))
        return {};
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.constData(), salt, data.get());
    return hash ? QByteArray(hash) : QByteArray();
}
