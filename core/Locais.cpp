#include "Locais.h"

#include "ArquivoIni.h"
#include "UConst.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace velurin {
namespace {

const QString kSecao = QStringLiteral("Global");

QString comBarra(QString pasta)
{
    if (!pasta.endsWith(u'/'))
        pasta += u'/';
    return pasta;
}

QString baseXdg(const char *variavel, const QString &padrao)
{
    const QString valor = qEnvironmentVariable(variavel);
    // The specification ignores relative paths.
    if (!valor.isEmpty() && QDir::isAbsolutePath(valor))
        return comBarra(valor);
    return comBarra(QDir::homePath()) + padrao;
}

// Creates the folder (and its parents) when missing; the folder itself is
// made readable by the user only.
QString pastaPrivada(const QString &pasta)
{
    QDir().mkpath(pasta);
    ::chmod(QFile::encodeName(pasta).constData(), 0700);
    return pasta;
}

// The installed share folder, when the program runs from an installation.
QString pastaCompartilhada()
{
    return QDir::cleanPath(CaminhoExe() + QStringLiteral("../share/velurin")) + u'/';
}

} // namespace

bool Portatil()
{
    return QFileInfo::exists(CaminhoExe() + QStringLiteral("Global.ini"));
}

QStringList ArquivosConfiguracao()
{
    if (Portatil())
        return {CaminhoExe() + QStringLiteral("Global.ini")};
    return {QStringLiteral("/etc/velurin/Global.ini"), PastaConfiguracaoUsuario() + QStringLiteral("Global.ini")};
}

QString LerConfiguracao(const QString &chave, const QString &padrao)
{
    QString valor = padrao;
    for (const QString &arquivo : ArquivosConfiguracao()) {
        const ArquivoIni ini(arquivo);
        // A marker that no real value holds tells "absent" from "empty".
        static const QString ausente = QStringLiteral("\x01");
        const QString lido = ini.ler(kSecao, chave, ausente);
        if (lido != ausente)
            valor = lido;
    }
    return valor;
}

QString ArquivoPadroes()
{
    const QString instalado = pastaCompartilhada() + QStringLiteral("Defaults.ini");
    if (!Portatil() && QFileInfo::exists(instalado))
        return instalado;
    return CaminhoExe() + QStringLiteral("Defaults.ini");
}

QString PastaSons()
{
    const QString instalada = pastaCompartilhada();
    if (!Portatil() && QFileInfo::exists(instalada + QStringLiteral("OK.wav")))
        return instalada;
    return CaminhoExe();
}

QString PastaHistoricos()
{
    if (Portatil())
        return CaminhoExe();
    return pastaPrivada(PastaDados());
}

QString PastaDados()
{
    return pastaPrivada(baseXdg("XDG_DATA_HOME", QStringLiteral(".local/share/")) + QStringLiteral("velurin/"));
}

QString PastaConfiguracaoUsuario()
{
    return baseXdg("XDG_CONFIG_HOME", QStringLiteral(".config/")) + QStringLiteral("velurin/");
}

bool AutoinicioAtivo()
{
    return QFileInfo::exists(baseXdg("XDG_CONFIG_HOME", QStringLiteral(".config/"))
                             + QStringLiteral("autostart/velurin.desktop"));
}

bool DefinirAutoinicio(bool, QString *erro)
{
    if (erro)
        *erro = QStringLiteral("não disponível");
    return false;
}

QString DescreverLocais()
{
    QStringList linhas;
    for (const QString &a : ArquivosConfiguracao())
        linhas << QStringLiteral("configuração: ") + a;
    linhas << QStringLiteral("padrões: ") + ArquivoPadroes();
    linhas << QStringLiteral("sons: ") + PastaSons();
    linhas << QStringLiteral("históricos: ") + PastaHistoricos();
    linhas << QStringLiteral("dados: ") + PastaDados();
    return linhas.join(u'\n');
}

} // namespace velurin
