/*
 * Decodes the file's bytes by byte-order mark, then as UTF-8, then as Windows-1252, and parses the
 * text once, in the constructor, into a hash of sections keyed by lower-cased name, each a hash of
 * lower-cased keys. Each line is trimmed; a header line picks the section that the key lines after
 * it go into, and a key line is kept only while a section is picked. ler then only looks names up.
 */
#include "ArquivoIni.h"

#include "Win1252.h"

#include <QFile>
#include <QStringDecoder>

namespace velurin {
namespace {

// UTF-8 or UTF-16 with a byte-order mark, UTF-8 when it decodes cleanly,
// otherwise the Windows code page the file was most likely written in.
QString decodificar(const QByteArray &bytes)
{
    if (auto enc = QStringConverter::encodingForData(bytes)) {
        QStringDecoder dec(*enc, QStringDecoder::Flag::ConvertInitialBom);
        QString texto = dec.decode(bytes);
        // The mark can still be present after decoding; it is dropped so that a first line such as
        // "[Geral]" still starts with '['.
        if (texto.startsWith(QChar(0xFEFF)))
            texto.remove(0, 1);
        return texto;
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString texto = utf8.decode(bytes);
    // hasError is set by any invalid sequence, so a single stray byte sends the whole file to the
    // code-page decoder.
    return utf8.hasError() ? win1252::decode(bytes) : texto;
}

} // namespace

ArquivoIni::ArquivoIni(const QString &caminho)
{
    QFile arquivo(caminho);
    // An unopened file leaves existe() false and an empty table, so every ler returns its default.
    if (!arquivo.open(QIODevice::ReadOnly))
        return;
    m_existe = true;
    const QString texto = decodificar(arquivo.readAll());
    QHash<QString, QString> *secao = nullptr;
    for (QStringView linha : QStringView(texto).split(u'\n')) {
        linha = linha.trimmed();
        if (linha.startsWith(u'[')) {
            const qsizetype fim = linha.indexOf(u']');
            // A header with no ']' picks no section, so the key lines after it are dropped until
            // the next valid header.
            if (fim < 0) {
                secao = nullptr;
                continue;
            }
            const QString nome = linha.mid(1, fim - 1).trimmed().toString().toLower();
            // A repeated section name gets nullptr: its keys are skipped and the first section of
            // that name keeps its values.
            secao = m_secoes.contains(nome) ? nullptr : &m_secoes[nome];
            continue;
        }
        const qsizetype igual = linha.indexOf(u'=');
        // Lines before any header, lines without '=' and lines starting with '=' (igual is 0) are
        // skipped.
        if (!secao || igual <= 0)
            continue;
        const QString chave = linha.left(igual).trimmed().toString().toLower();
        QString valor = linha.mid(igual + 1).trimmed().toString();
        // Example: Nome = "a b" keeps a b; a value that is only one quote, or whose quotes differ,
        // is kept as it is.
        if (valor.size() >= 2 && (valor.front() == u'"' || valor.front() == u'\'') && valor.back() == valor.front())
            valor = valor.mid(1, valor.size() - 2);
        // The first key of a name wins; the value is cut to CapacidadeValor characters.
        if (!secao->contains(chave))
            secao->insert(chave, valor.left(CapacidadeValor));
    }
}

QString ArquivoIni::ler(const QString &secao, const QString &chave, const QString &padrao) const
{
    const auto s = m_secoes.constFind(secao.toLower());
    if (s == m_secoes.cend())
        return padrao;
    const auto v = s->constFind(chave.toLower());
    return v == s->cend() ? padrao : *v;
}

} // namespace velurin
