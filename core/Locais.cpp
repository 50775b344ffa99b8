/*
 * Works out where the program reads its configuration and keeps its files. A Global.ini beside the
 * executable makes a portable copy that keeps everything there; otherwise it uses /etc/velurin and
 * the per-user XDG folders. A configuration key is read from each file in order, and the last file
 * holding it wins. The program and system folders can be overridden through a mutex-guarded pair
 * of settings. The file also writes or removes the XDG autostart entry and builds the diagnostic
 * text shown to the user.
 */
#include "Locais.h"

#include "ArquivoIni.h"
#include "ArquivoSeguro.h"
#include "UConst.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace velurin {
namespace {

const QString kSecao = QStringLiteral("Global");
const QString kGlobalIni = QStringLiteral("Global.ini");

// An empty string means no override is set.
struct Seams {
    QMutex mutex;
    QString programa;
    QString sistema;
};

Seams &seams()
{
    static Seams s;
    return s;
}

// Returned folders end in a slash, so callers can append file names directly.
QString comBarra(QString pasta)
{
    if (!pasta.endsWith(u'/'))
        pasta += u'/';
    return pasta;
}

QString pastaPrograma()
{
    {
        QMutexLocker lock(&seams().mutex);
        if (!seams().programa.isEmpty())
            return seams().programa;
    }
    return CaminhoExe();
}

QString pastaSistema()
{
    {
        QMutexLocker lock(&seams().mutex);
        if (!seams().sistema.isEmpty())
            return seams().sistema;
    }
    return QStringLiteral("/etc/velurin/");
}

// $VARIAVEL when it holds an absolute path (the XDG base directory rules
// ignore relative ones), otherwise ~/padrao.
QString baseXdg(const char *variavel, const QString &padrao)
{
    // For example, a relative XDG_CONFIG_HOME such as "cfg" is ignored and ~/.config/ is used
    // instead.
    const QString valor = qEnvironmentVariable(variavel);
    if (!valor.isEmpty() && QDir::isAbsolutePath(valor))
        return comBarra(valor);
    return comBarra(QDir::homePath()) + padrao;
}

QString baseConfiguracao()
{
    return baseXdg("XDG_CONFIG_HOME", QStringLiteral(".config/"));
}

QString baseDados()
{
    return baseXdg("XDG_DATA_HOME", QStringLiteral(".local/share/"));
}

// Creates the folder and any missing parent with mode 0700, as the XDG base
// directory rules ask; folders that exist keep their mode.
QString pastaPrivada(const QString &pasta)
{
    // Builds each prefix starting from the root, so the path is treated as absolute. Existing
    // folders are fine; the first other mkdir failure stops the loop. The caller's path is
    // returned as given, not cleaned.
    const QString limpa = QDir::cleanPath(pasta);
    if (!QFileInfo(limpa).isDir()) {
        QString parcial;
        for (const QString &parte : limpa.split(u'/', Qt::SkipEmptyParts)) {
            parcial += u'/' + parte;
            const QByteArray nativo = QFile::encodeName(parcial);
            if (::mkdir(nativo.constData(), 0700) != 0 && errno != EEXIST)
                break;  // whoever writes into it reports the failure
        }
    }
    return pasta;
}

// The installed share folder: ../share/velurin from the executable's.
QString pastaCompartilhada()
{
    // For example, "/opt/velurin/bin/" gives "/opt/velurin/share/velurin/".
    return QDir::cleanPath(pastaPrograma() + QStringLiteral("../share/velurin")) + u'/';
}

QString pastaHistoricosSemCriar()
{
    // Used where the folder must not be created as a side effect, such as the description text.
    return Portatil() ? pastaPrograma() : baseDados() + QStringLiteral("velurin/");
}

// The Exec value of a desktop entry that starts `programa`: one argument in
// double quotes with ", `, $ and \ escaped, % doubled, then the string
// escape of the file format (a backslash becomes two).
QString argumentoExec(const QString &programa)
{
    // Trace: /opt/a$b becomes "/opt/a\$b" in the loop, and then "/opt/a\\$b" after the backslashes
    // are doubled.
    QString r = QStringLiteral("\"");
    for (const QChar c : programa) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            r += u'\\';
        if (c == u'%')
            r += u'%';
        r += c;
    }
    r += u'"';
    return r.replace(u'\\', QStringLiteral("\\\\"));
}

bool temControle(const QString &texto)
{
    // Control characters cannot appear in a one-line entry value, so EntradaAutoinicio refuses
    // them.
    for (const QChar c : texto)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

bool falha(QString *erro, const QString &texto)
{
    if (erro)
        *erro = texto;
    return false;
}

// The key of section "Global" in one file; nothing when the file does not
// hold it.
std::optional<QString> lerChave(const QString &arquivo, const QString &chave)
{
    // The two defaults differ, so the answers match only when the value comes from the file. For a
    // missing key, the first answer is "a" and the second "b".
    const ArquivoIni ini(arquivo);
    // Asked with two different defaults, a key that the file holds answers
    // the same both times.
    const QString a = ini.ler(kSecao, chave, QStringLiteral("a"));
    if (a == ini.ler(kSecao, chave, QStringLiteral("b")))
        return a;
    return std::nullopt;
}

} // namespace

bool Portatil()
{
    // Checked again on every call, with no caching.
    return QFileInfo(pastaPrograma() + kGlobalIni).isFile();
}

QStringList ArquivosConfiguracao()
{
    if (Portatil())
        return {pastaPrograma() + kGlobalIni};
    // The system file comes first and the user file second, so a key in the user file wins.
    return {pastaSistema() + kGlobalIni, PastaConfiguracaoUsuario() + kGlobalIni};
}

QString LerConfiguracao(const QString &chave, const QString &padrao)
{
    // padrao is kept only when no file holds the key; a key present with an empty value still
    // overrides it.
    QString valor = padrao;
    for (const QString &arquivo : ArquivosConfiguracao())
        if (const auto v = lerChave(arquivo, chave))
            valor = *v;
    return valor;
}

QString ArquivoPadroes()
{
    const QString instalado = pastaCompartilhada() + QStringLiteral("Defaults.ini");
    // Outside portable mode the installed Defaults.ini is preferred; otherwise the one beside the
    // program is used.
    if (!Portatil() && QFileInfo(instalado).isFile())
        return instalado;
    return pastaPrograma() + QStringLiteral("Defaults.ini");
}

QString PastaSons()
{
    const QString instalada = pastaCompartilhada();
    if (!Portatil() && QFileInfo(instalada).isDir())
        return instalada;
    return pastaPrograma();
}

QString PastaHistoricos()
{
    // In portable mode the program folder is returned without being created.
    return Portatil() ? pastaPrograma() : pastaPrivada(pastaHistoricosSemCriar());
}

QString PastaDados()
{
    return pastaPrivada(baseDados() + QStringLiteral("velurin/"));
}

QString PastaConfiguracaoUsuario()
{
    return baseConfiguracao() + QStringLiteral("velurin/");
}

QString CriarPastaPrivada(const QString &pasta)
{
    return pastaPrivada(pasta);
}

QString ArquivoLembrados()
{
    return PastaConfiguracaoUsuario() + QStringLiteral("lembrados.ini");
}

QString ArquivoLembradosAntigo()
{
    return baseConfiguracao() + QStringLiteral("malvok/registro.ini");
}

QString ArquivoAutoinicio()
{
    return baseConfiguracao() + QStringLiteral("autostart/velurin.desktop");
}

bool AutoinicioAtivo()
{
    const QString arquivo = ArquivoAutoinicio();
    if (!QFileInfo(arquivo).isFile())
        return false;
    const ArquivoIni entrada(arquivo);
    // A Hidden value of "true" marks the entry as disabled; any other value counts as active.
    return entrada.ler(QStringLiteral("Desktop Entry"), QStringLiteral("Hidden")) != QLatin1String("true");
}

QString EntradaAutoinicio(const QString &programa)
{
    // An empty result tells DefinirAutoinicio to refuse the path.
    if (programa.isEmpty() || temControle(programa))
        return {};
    QString tryExec = programa;
    // TryExec takes the path unquoted; only the file format's backslash escape applies.
    tryExec.replace(u'\\', QStringLiteral("\\\\"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velurin\n"
                          "Comment=Mensageiro instantâneo da rede local\n"
                          "Exec=%1\n"
                          "TryExec=%2\n"
                          "Icon=velurin\n"
                          "Terminal=false\n"
                          "Categories=Network;InstantMessaging;Chat;\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(argumentoExec(programa), tryExec);
}

bool DefinirAutoinicio(bool ativo, QString *erro)
{
    const QString arquivo = ArquivoAutoinicio();
    if (!ativo) {
        QFile f(arquivo);
        // A file that is already absent counts as success.
        if (f.exists() && !f.remove())
            return falha(erro, f.errorString());
        return true;
    }
    const QString programa = QCoreApplication::applicationFilePath();
    const QString texto = EntradaAutoinicio(programa);
    if (texto.isEmpty())
        return falha(erro, QStringLiteral("O caminho do programa não cabe numa entrada de início automático: ")
                               + programa.simplified());
    // Creates a missing autostart folder with mode 0700. A failure to create it surfaces when
    // GravarArquivo writes the file.
    pastaPrivada(QFileInfo(arquivo).absolutePath());
    return GravarArquivo(arquivo, texto.toUtf8(), erro);
}

QString DescreverLocais()
{
    const auto estado = [](const QString &caminho) {
        return QFileInfo::exists(caminho) ? caminho : caminho + QStringLiteral(" (não existe)");
    };
    QStringList linhas;
    if (Portatil())
        linhas << QStringLiteral("Cópia portátil: há um Global.ini em ") + pastaPrograma();
    else
        linhas << QStringLiteral("Instalado (sem Global.ini em %1)").arg(pastaPrograma());
    linhas << QStringLiteral("Configuração, nesta ordem (seção [Global]; cada chave vale como no último arquivo que a tiver):");
    for (const QString &a : ArquivosConfiguracao())
        linhas << QStringLiteral("  ") + estado(a);
    linhas << QStringLiteral("Padrões (conta do banco de dados): ") + estado(ArquivoPadroes());
    linhas << QStringLiteral("Sons: ") + estado(PastaSons());
    // The non-creating paths keep this description from creating folders, here and in the data
    // line below.
    linhas << QStringLiteral("Históricos das conversas: ") + estado(pastaHistoricosSemCriar());
    linhas << QStringLiteral("Dados do usuário (fila de saída): ") + estado(baseDados() + QStringLiteral("velurin/"));
    linhas << QStringLiteral("Preferências do usuário: ") + estado(PastaConfiguracaoUsuario());
    linhas << QStringLiteral("Último nome de login: ") + estado(ArquivoLembrados());
    linhas << QStringLiteral("Início com a sessão: ") + ArquivoAutoinicio()
                  + (AutoinicioAtivo() ? QStringLiteral(" (ativo)") : QStringLiteral(" (inativo)"));
    return linhas.join(u'\n');
}

QString TextoSemBaseDados()
{
    const QString chave = QStringLiteral("Database");
    const QStringList arquivos = ArquivosConfiguracao();
    // The heading's wording depends on whether one file or several are read.
    QStringList linhas{QStringLiteral("Base de dados inválida! A chave Database da seção [Global] não tem valor ")
                       + (arquivos.size() > 1 ? QStringLiteral("nos arquivos de configuração (lidos nesta ordem; "
                                                               "vale o último que tiver a chave):")
                                              : QStringLiteral("no arquivo de configuração:"))};
    for (const QString &arquivo : arquivos) {
        QString estado;
        // Each file ends up in one of four states: missing, key empty, key with a value, or key
        // absent.
        if (!QFileInfo::exists(arquivo))
            estado = QStringLiteral("não existe");
        else if (const auto valor = lerChave(arquivo, chave))
            estado = valor->isEmpty() ? QStringLiteral("Database vazia") : QStringLiteral("Database=") + *valor;
        else
            estado = QStringLiteral("sem a chave Database");
        linhas << QStringLiteral("  %1 (%2)").arg(arquivo, estado);
    }
    return linhas.join(u'\n');
}

void DefinirPastaPrograma(const QString &pasta)
{
    QMutexLocker lock(&seams().mutex);
    // An empty path clears the override; any other path gets a trailing slash.
    seams().programa = pasta.isEmpty() ? QString() : comBarra(pasta);
}

void DefinirPastaSistema(const QString &pasta)
{
    QMutexLocker lock(&seams().mutex);
    seams().sistema = pasta.isEmpty() ? QString() : comBarra(pasta);
}

} // namespace velurin
