#pragma once
// Reads a configuration file the way Windows reads a profile (INI) file:
// "[Section]" headers and "Key=Value" lines; section and key names match
// without regard to case; the first section and key of a name win; spaces
// around names and values are dropped and a value in matching quotes loses
// them; a value holds at most 2047 characters; a missing file, section or
// key gives the default. Lines that are neither are ignored.
#include <QHash>
#include <QString>

namespace velurin {

class ArquivoIni
{
public:
    static constexpr int CapacidadeValor = 2047;

    explicit ArquivoIni(const QString &caminho);
    QString ler(const QString &secao, const QString &chave, const QString &padrao = {}) const;
    bool existe() const { return m_existe; }

private:
    bool m_existe = false;
    QHash<QString, QHash<QString, QString>> m_secoes;
};

} // namespace velurin
