#pragma once
// Passwords at rest: a salted argon2id hash (libsodium's crypto_pwhash_str).
#include <QString>

namespace velurin {

// Turns only the letters "a" to "z" into upper case, as Velurin does with
// user names and passwords.
QString MaiusculasAZ(const QString &texto);

// A new hash of the password, for storing.
QString GerarHashSenha(const QString &senha);

// Whether a stored value is a hash (and not an older plain-text password).
bool EhHashSenha(const QString &armazenado);

// Checks a password against a stored hash, or against a plain-text password
// as older installations stored it.
bool ConferirSenha(const QString &armazenado, const QString &senha);

} // namespace velurin
