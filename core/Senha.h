#pragma once
// Passwords at rest: a salted argon2id hash (libsodium's crypto_pwhash_str).
#include <QString>

namespace velurin {

// Turns only the letters "a" to "z" into upper case, as Velurin does with
// passwords (and did with user names).
QString MaiusculasAZ(const QString &texto);

// Turns every letter of a user name into upper case, accented ones too
// ("joão" gives "JOÃO"), one character for one, as names are typed and
// registered. A letter whose upper case Windows-1252 (the database's code
// page) lacks stays as it is ("µ"), and so does "ß", which has no upper case
// of one character.
QString MaiusculasNome(const QString &texto);

// A new hash of the password, for storing.
QString GerarHashSenha(const QString &senha);

// Whether a stored value is a hash (and not an older plain-text password).
bool EhHashSenha(const QString &armazenado);

// Checks a password against a stored hash, or against a plain-text password
// as older installations stored it.
bool ConferirSenha(const QString &armazenado, const QString &senha);

} // namespace velurin
