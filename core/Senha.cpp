/*
 * Upper-cases names and passwords, and hashes and checks passwords with libsodium, starting the
 * library before each hashing or checking call. ConferirSenha compares the two strings directly
 * when the stored value has no recognised hash prefix, so plain-text values still match.
 */
#include "Senha.h"

#include "Win1252.h"

#include <sodium.h>

#include <stdexcept>

namespace velurin {
namespace {

void iniciarSodium()
{
    // The static local runs sodium_init only once per process and keeps its result, so a failed
    // start throws on every later call too.
    static const int rc = sodium_init();
    if (rc < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

QString MaiusculasAZ(const QString &texto)
{
    QString r = texto;
    for (QChar &c : r)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return r;
}

QString MaiusculasNome(const QString &texto)
{
    QString r = texto;
    for (QChar &c : r) {
        const QChar maiuscula = c.toUpper();
        // The case is changed only when the upper-case character differs and is itself encodable,
        // so the string keeps its length.
        if (maiuscula != c && win1252::canEncode(QStringView(&maiuscula, 1)))
            c = maiuscula;
    }
    return r;
}

QString GerarHashSenha(const QString &senha)
{
    iniciarSodium();
    const QByteArray bytes = senha.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, bytes.constData(), quint64(bytes.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    // crypto_pwhash_str writes a NUL-terminated ASCII string, so fromLatin1 stops at that NUL.
    return QString::fromLatin1(hash);
}

bool EhHashSenha(const QString &armazenado)
{
    // Hashes made with argon2i are recognised as well, and crypto_pwhash_str_verify checks them.
    return armazenado.startsWith(QLatin1String(crypto_pwhash_STRPREFIX))
           || armazenado.startsWith(QLatin1String("$argon2i$"));
}

bool ConferirSenha(const QString &armazenado, const QString &senha)
{
    if (!EhHashSenha(armazenado))
        return armazenado == senha;
    iniciarSodium();
    const QByteArray hash = armazenado.toLatin1();
    const QByteArray bytes = senha.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), bytes.constData(), quint64(bytes.size())) == 0;
}

} // namespace velurin
