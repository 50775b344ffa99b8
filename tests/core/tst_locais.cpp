// Where Velurin's files live: a portable copy (Global.ini beside the
// program) against an installed program (XDG folders, /etc/velurin and the
// installed share folder), the configuration read key by key, the folders
// created for the user, and the autostart entry.
#include "ArquivoIni.h"
#include "Conexao.h"
#include "Locais.h"
#include "UConst.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace velurin;

namespace {

// Creates the parent folders and writes the bytes over any old content; a failed check is recorded
// in the running test.
void gravar(const QString &caminho, const QByteArray &dados)
{
    QVERIFY(QDir().mkpath(QFileInfo(caminho).absolutePath()));
    QFile f(caminho);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(caminho));
    QCOMPARE(f.write(dados), dados.size());
}

// Returns -1 when stat fails; otherwise the permission bits together with the setuid, setgid and
// sticky bits, so a 0700 folder gives 0700.
int modo(const QString &caminho)
{
    struct stat st {};
    if (::stat(QFile::encodeName(caminho).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Reads the Exec value of a desktop entry back into its arguments, as the
// freedesktop desktop entry format says a launcher does: the string escapes of
// the file format first, then the quoting of the command line.
QStringList argumentosExec(QString valor)
{
    // First pass: \s, \n, \t and \r become their characters and any other escaped character stands
    // for itself, so "\\\\" becomes "\\"; a backslash at the very end is kept.
    QString texto;
    for (qsizetype i = 0; i < valor.size(); ++i) {
        if (valor[i] == u'\\' && i + 1 < valor.size()) {
            const QChar c = valor[++i];
            texto += c == u's' ? QChar(u' ') : c == u'n' ? QChar(u'\n') : c == u't' ? QChar(u'\t')
                   : c == u'r' ? QChar(u'\r') : c;
        } else {
            texto += valor[i];
        }
    }
    // Second pass: spaces outside double quotes split arguments; inside quotes a backslash keeps
    // the next character and %% gives %.
    QStringList args;
    QString atual;
    // tem marks that an argument has begun, so a quoted empty string "" still adds an empty
    // argument while runs of spaces add none.
    bool aspas = false, tem = false;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto[i];
        if (aspas) {
            if (c == u'\\' && i + 1 < texto.size()) {
                atual += texto[++i];
            } else if (c == u'"') {
                aspas = false;
            } else if (c == u'%' && i + 1 < texto.size() && texto[i + 1] == u'%') {
                atual += c;
                ++i;
            } else {
                atual += c;
            }
        } else if (c == u'"') {
            aspas = tem = true;
        } else if (c == u' ') {
            if (tem)
                args << atual;
            atual.clear();
            tem = false;
        } else {
            atual += c;
            tem = true;
        }
    }
    // The last argument has no space after it and is added here. Example: "/opt/a\\\\b/velurin" in
    // quotes turns into /opt/a\\b/velurin after the first pass and /opt/a\b/velurin after the
    // second.
    if (tem)
        args << atual;
    return args;
}

// Value of the first line that starts with the key and '='; the text after '=' is returned
// untrimmed, and an empty string when no line matches.
QString valorEntrada(const QString &texto, const QString &chave)
{
    // Matching from the start of a line keeps "Exec" from finding the TryExec line.
    for (const QString &linha : texto.split(u'\n'))
        if (linha.startsWith(chave + u'='))
            return linha.mid(chave.size() + 1);
    return {};
}

} // namespace

class TstLocais : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portatilConformeGlobalIni_data();
    void portatilConformeGlobalIni();
    void configuracaoChavePorChave_data();
    void configuracaoChavePorChave();
    void portatilLeSoOArquivoDoPrograma();
    void variaveisXdg_data();
    void variaveisXdg();
    void padroesESons_data();
    void padroesESons();
    void somTocadoDaPastaInstalada();
    void conexaoDoProgramaInstalado();
    void historicosCriadosSoParaOUsuario();
    void historicosDaCopiaPortatil();
    void descreverNaoCriaNada();
    void textoSemBaseDados_data();
    void textoSemBaseDados();

    void autoinicioLigarEDesligar();
    void autoinicioDesligadoPeloDesktop();
    void autoinicioFalhas();
    void entradaAutoinicioCitaOCaminho_data();
    void entradaAutoinicioCitaOCaminho();
    void entradaAutoinicioValida();

private:
    // A fresh layout for each test: prefix/bin (the program's folder),
    // prefix/share/velurin, an /etc/velurin of its own and a home folder.
    std::unique_ptr<QTemporaryDir> m_raiz;
    // Each path ends with '/', so the tests append file names directly.
    QString m_bin, m_share, m_etc, m_casa;
    // The values of the three variables in kVariaveis before the test, by the same index.
    QByteArray m_ambiente[3];
    // Whether each variable was set at all, so cleanup restores an unset one as unset rather than
    // empty.
    bool m_tinha[3] = {};
};

// Same order as m_ambiente and m_tinha.
static const char *const kVariaveis[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};

void TstLocais::init()
{
    // A new root per test, deleted in cleanup, so no file from one test is seen by the next.
    m_raiz = std::make_unique<QTemporaryDir>();
    QVERIFY(m_raiz->isValid());
    const QString r = m_raiz->path();
    m_bin = r + QStringLiteral("/usr/bin/");
    m_share = r + QStringLiteral("/usr/share/velurin/");
    m_etc = r + QStringLiteral("/etc/velurin/");
    m_casa = r + QStringLiteral("/casa/");
    // Only bin and the home folder are made; share and etc are left absent so each test decides
    // whether they exist.
    QVERIFY(QDir().mkpath(m_bin));
    QVERIFY(QDir().mkpath(m_casa));
    for (int i = 0; i < 3; ++i) {
        m_tinha[i] = qEnvironmentVariableIsSet(kVariaveis[i]);
        m_ambiente[i] = qgetenv(kVariaveis[i]);
    }
    // HOME points into the root and both XDG variables are unset, so every default user folder
    // falls under m_casa.
    qputenv("HOME", QFile::encodeName(m_casa));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    // The code under test takes the temporary bin and etc folders as the program's and the
    // system's folders.
    DefinirPastaPrograma(m_bin);
    DefinirPastaSistema(m_etc);
}

void TstLocais::cleanup()
{
    // The overrides and the sound observer are cleared first, so no later test sees this one's
    // folders or callback.
    DefinirPastaPrograma({});
    DefinirPastaSistema({});
    DefinirObservadorSom({});
    for (int i = 0; i < 3; ++i) {
        if (m_tinha[i])
            qputenv(kVariaveis[i], m_ambiente[i]);
        else
            qunsetenv(kVariaveis[i]);
    }
    // Deleting the root last removes every file the test made.
    m_raiz.reset();
}

void TstLocais::portatilConformeGlobalIni_data()
{
    QTest::addColumn<QString>("noPrograma");   // what lies beside the executable
    QTest::addColumn<bool>("portatil");
    QTest::newRow("Global.ini") << "Global.ini" << true;
    QTest::newRow("nada") << "" << false;
    QTest::newRow("só Defaults.ini") << "Defaults.ini" << false;
    // A folder named Global.ini is not the file, so it does not make the copy portable.
    QTest::newRow("pasta chamada Global.ini") << "Global.ini/" << false;
    // Names are matched as the file system does: exactly.
    QTest::newRow("global.ini minúsculo") << "global.ini" << false;
}

void TstLocais::portatilConformeGlobalIni()
{
    QFETCH(QString, noPrograma);
    QFETCH(bool, portatil);
    // A trailing '/' in the row means a folder is made instead of a file.
    if (noPrograma.endsWith(u'/'))
        QVERIFY(QDir().mkpath(m_bin + noPrograma));
    else if (!noPrograma.isEmpty())
        gravar(m_bin + noPrograma, "[Global]\n");
    QCOMPARE(Portatil(), portatil);
    // Portable: only the file beside the program. Installed: the system file, then the user's, in
    // the order they are read.
    const QStringList esperado = portatil ? QStringList{m_bin + QStringLiteral("Global.ini")}
                                          : QStringList{m_etc + QStringLiteral("Global.ini"),
                                                        m_casa + QStringLiteral(".config/velurin/Global.ini")};
    QCOMPARE(ArquivosConfiguracao(), esperado);
}

void TstLocais::configuracaoChavePorChave_data()
{
    QTest::addColumn<QByteArray>("sistema");    // /etc/velurin/Global.ini, "-" for none
    QTest::addColumn<QByteArray>("usuario");    // ~/.config/velurin/Global.ini, "-" for none
    QTest::addColumn<QString>("chave");
    QTest::addColumn<QString>("esperado");      // with the default "padrão"

    QTest::newRow("nenhum arquivo") << QByteArray("-") << QByteArray("-") << "HostName" << "padrão";
    QTest::newRow("só o do sistema") << QByteArray("[Global]\nHostName=servidor\n") << QByteArray("-")
                                     << "HostName" << "servidor";
    QTest::newRow("só o do usuário") << QByteArray("-") << QByteArray("[Global]\nHostName=meu\n") << "HostName"
                                     << "meu";
    QTest::newRow("o do usuário vence") << QByteArray("[Global]\nHostName=servidor\n")
                                        << QByteArray("[Global]\nHostName=meu\n") << "HostName" << "meu";
    QTest::newRow("chave só no sistema continua valendo")
        << QByteArray("[Global]\nHostName=servidor\nDatabase=/srv/v.fdb\n") << QByteArray("[Global]\nHostName=meu\n")
        << "Database" << "/srv/v.fdb";
    // An empty value in the user's file still overrides the system's.
    QTest::newRow("vazio no usuário também vence") << QByteArray("[Global]\nPassword=segredo\n")
                                                   << QByteArray("[Global]\nPassword=\n") << "Password" << "";
    // Section and key names match in any case, and spaces around the value are dropped: " meu "
    // gives "meu".
    QTest::newRow("maiúsculas e minúsculas nos nomes")
        << QByteArray("[global]\nhostname=servidor\n") << QByteArray("[GLOBAL]\nHOSTNAME = meu \n") << "HostName"
        << "meu";
    // A key under another section of the user's file is ignored, so the system's value holds.
    QTest::newRow("outra seção do usuário não conta") << QByteArray("[Global]\nHostName=servidor\n")
                                                      << QByteArray("[Outra]\nHostName=meu\n") << "HostName"
                                                      << "servidor";
    // Within one file the first occurrence of a key wins.
    QTest::newRow("a primeira ocorrência no arquivo") << QByteArray("-")
                                                      << QByteArray("[Global]\nHostName=a\nHostName=b\n")
                                                      << "HostName" << "a";
    // The surrounding double quotes are removed, while the space inside stays.
    QTest::newRow("aspas em volta saem") << QByteArray("-") << QByteArray("[Global]\nDatabase=\"/d/v v.fdb\"\n")
                                         << "Database" << "/d/v v.fdb";
}

void TstLocais::configuracaoChavePorChave()
{
    QFETCH(QByteArray, sistema);
    QFETCH(QByteArray, usuario);
    QFETCH(QString, chave);
    QFETCH(QString, esperado);
    if (sistema != "-")
        gravar(m_etc + QStringLiteral("Global.ini"), sistema);
    if (usuario != "-")
        gravar(m_casa + QStringLiteral(".config/velurin/Global.ini"), usuario);
    // No Global.ini beside the program, so these rows run as an installed program.
    QVERIFY(!Portatil());
    QCOMPARE(LerConfiguracao(chave, QStringLiteral("padrão")), esperado);
}

void TstLocais::portatilLeSoOArquivoDoPrograma()
{
    gravar(m_etc + QStringLiteral("Global.ini"), "[Global]\nHostName=servidor\nDatabase=/etc.fdb\n");
    gravar(m_casa + QStringLiteral(".config/velurin/Global.ini"), "[Global]\nUsername=eu\n");
    gravar(m_bin + QStringLiteral("Global.ini"), "[Global]\nDatabase=/portatil.fdb\n");
    // The portable file's Database is used.
    QCOMPARE(LerConfiguracao(QStringLiteral("Database")), QStringLiteral("/portatil.fdb"));
    // HostName and Username exist only in the system and user files, which a portable copy
    // ignores, so the defaults come back.
    QCOMPARE(LerConfiguracao(QStringLiteral("HostName"), QStringLiteral("localhost")), QStringLiteral("localhost"));
    QCOMPARE(LerConfiguracao(QStringLiteral("Username"), QStringLiteral("malvok")), QStringLiteral("malvok"));
}

void TstLocais::variaveisXdg_data()
{
    // Values that start with '/' are placed under the temporary root by definir; the others are
    // set as they are, relative.
    QTest::addColumn<QString>("configHome");    // relative to the temporary root; "" unset
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("config");        // expected, relative to the root
    QTest::addColumn<QString>("dados");

    QTest::newRow("padrões") << "" << "" << "casa/.config/velurin/" << "casa/.local/share/velurin/";
    QTest::newRow("definidas") << "/cfg" << "/dados" << "cfg/velurin/" << "dados/velurin/";
    // The XDG base directory rules ignore relative paths.
    QTest::newRow("relativas ignoradas") << "cfg" << "dados" << "casa/.config/velurin/"
                                         << "casa/.local/share/velurin/";
    QTest::newRow("barra no fim") << "/cfg/" << "/dados/" << "cfg/velurin/" << "dados/velurin/";
}

void TstLocais::variaveisXdg()
{
    QFETCH(QString, configHome);
    QFETCH(QString, dataHome);
    QFETCH(QString, config);
    QFETCH(QString, dados);
    // r ends with '/' to join the relative expected paths.
    const QString r = m_raiz->path() + u'/';
    const auto definir = [&](const char *nome, const QString &valor) {
        if (valor.isEmpty())
            qunsetenv(nome);
        else
            qputenv(nome, QFile::encodeName(valor.startsWith(u'/') ? m_raiz->path() + valor : valor));
    };
    definir("XDG_CONFIG_HOME", configHome);
    definir("XDG_DATA_HOME", dataHome);
    QCOMPARE(PastaConfiguracaoUsuario(), r + config);
    QCOMPARE(ArquivosConfiguracao().last(), r + config + QStringLiteral("Global.ini"));
    QCOMPARE(PastaDados(), r + dados);
    QCOMPARE(PastaHistoricos(), r + dados);
    // After these calls the data folder exists on disk.
    QVERIFY(QFileInfo(r + dados).isDir());
    // chopped(8) drops "velurin/" (8 characters): "casa/.config/velurin/" becomes "casa/.config/",
    // plus "autostart/velurin.desktop".
    QCOMPARE(ArquivoAutoinicio(), r + config.chopped(8) + QStringLiteral("autostart/velurin.desktop"));
    QCOMPARE(ArquivoLembrados(), r + config + QStringLiteral("lembrados.ini"));
    // Same parent configuration folder with a subfolder and registro.ini.
    QCOMPARE(ArquivoLembradosAntigo(), r + config.chopped(8) + QStringLiteral("malvok/registro.ini"));
}

void TstLocais::padroesESons_data()
{
    QTest::addColumn<bool>("portatil");
    QTest::addColumn<bool>("instalados");    // share/velurin exists with Defaults.ini and the cues
    QTest::addColumn<bool>("daInstalacao");  // expected: from share/velurin, else beside the program

    // Installed when share/velurin holds the files and there is no Global.ini beside the program.
    QTest::newRow("instalado") << false << true << true;
    // A portable copy takes both from beside the program even when a share folder exists.
    QTest::newRow("portátil com pasta share ao lado") << true << true << false;
    // With neither marker, both fall back to the program's folder.
    QTest::newRow("sem Global.ini e sem share") << false << false << false;
}

void TstLocais::padroesESons()
{
    QFETCH(bool, portatil);
    QFETCH(bool, instalados);
    QFETCH(bool, daInstalacao);
    if (portatil)
        gravar(m_bin + QStringLiteral("Global.ini"), "[Global]\n");
    if (instalados) {
        gravar(m_share + QStringLiteral("Defaults.ini"), "[Global]\nUsername=instalado\n");
        gravar(m_share + QStringLiteral("OK.wav"), "RIFF");
    }
    const QString pasta = daInstalacao ? m_share : m_bin;
    // The defaults file and the sounds are looked up in the same folder.
    QCOMPARE(ArquivoPadroes(), pasta + QStringLiteral("Defaults.ini"));
    QCOMPARE(PastaSons(), pasta);
}

void TstLocais::somTocadoDaPastaInstalada()
{
    // A real cue (the test runs beside a copy of them).
    QVERIFY(QDir().mkpath(m_share));
    // The cue is copied from beside the test executable, so CaminhoExe() is expected to end with
    // '/'.
    QVERIFY(QFile::copy(CaminhoExe() + QStringLiteral("OK.wav"), m_share + QStringLiteral("OK.wav")));
    QStringList tocados;
    // The observer records the path of each sound played; an empty path stands for the beep.
    DefinirObservadorSom([&](const QString &caminho) { tocados << caminho; });
    TocarSom(1);    // OK.wav, installed
    TocarSom(2);    // Aviso.wav: not there, a beep
    // OK.wav came from share, and the missing cue gave a beep.
    QCOMPARE(tocados, (QStringList{m_share + QStringLiteral("OK.wav"), QString()}));
}

void TstLocais::conexaoDoProgramaInstalado()
{
    // The connection object takes the server from the two Global.ini files
    // and the account from the installed Defaults.ini.
    gravar(m_share + QStringLiteral("Defaults.ini"), "[Global]\nUsername=conta\nPassword=segredo\n");
    gravar(m_etc + QStringLiteral("Global.ini"), "[Global]\nHostName=servidor\nDatabase=/srv/velurin.fdb\n");
    gravar(m_casa + QStringLiteral(".config/velurin/Global.ini"), "[Global]\nDatabase=/srv/meu.fdb\n");
    const TMyConexao conexao;
    QCOMPARE(conexao.HostName(), QStringLiteral("servidor"));
    QCOMPARE(conexao.Database(), QStringLiteral("/srv/meu.fdb"));
    // The parameters are checked by contains and printed on failure.
    const QStringList params = conexao.Banco()->params;
    QVERIFY2(params.contains(QStringLiteral("USER_NAME=conta")) && params.contains(QStringLiteral("PASSWORD=segredo")),
             qPrintable(params.join(u' ')));
}

void TstLocais::historicosCriadosSoParaOUsuario()
{
    // Neither ~/.local nor ~/.local/share exists yet: all are made 0700.
    const QString pasta = PastaHistoricos();
    // The folder is under HOME's .local/share because both XDG variables are unset.
    QCOMPARE(pasta, m_casa + QStringLiteral(".local/share/velurin/"));
    QVERIFY(QFileInfo(pasta).isDir());
    // Each level the call had to create, three here, gets mode 0700.
    QCOMPARE(modo(pasta), 0700);
    QCOMPARE(modo(m_casa + QStringLiteral(".local/share")), 0700);
    QCOMPARE(modo(m_casa + QStringLiteral(".local")), 0700);
    // A history written there keeps the name it always had.
    gravar(pasta + QStringLiteral("Conversa-BETO.vlq"), "x");

    // A folder that exists keeps the mode its owner gave it.
    QVERIFY(QFile::setPermissions(pasta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    // A second call creates nothing and leaves the 0750 set above and the file inside as they are.
    QCOMPARE(PastaHistoricos(), pasta);
    QCOMPARE(modo(pasta), 0750);
    QVERIFY(QFile::exists(pasta + QStringLiteral("Conversa-BETO.vlq")));
}

void TstLocais::historicosDaCopiaPortatil()
{
    gravar(m_bin + QStringLiteral("Global.ini"), "[Global]\n");
    // A portable copy keeps its histories beside the program.
    QCOMPARE(PastaHistoricos(), m_bin);
    // The user's data folder (the outgoing queue) follows the conventions
    // all the same; the histories' one is not made.
    QCOMPARE(PastaDados(), m_casa + QStringLiteral(".local/share/velurin/"));
    // The data folder exists but holds nothing, since the histories went beside the program.
    QCOMPARE(QDir(m_casa + QStringLiteral(".local/share/velurin")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
}

void TstLocais::descreverNaoCriaNada()
{
    gravar(m_etc + QStringLiteral("Global.ini"), "[Global]\n");
    // DescreverLocais lists one path per line with two spaces in front and marks absent files with
    // "(não existe)".
    const QString texto = DescreverLocais();
    const QStringList linhas = texto.split(u'\n');
    // The two configuration files in the order they are read.
    const qsizetype sistema = linhas.indexOf(QStringLiteral("  ") + m_etc + QStringLiteral("Global.ini"));
    const qsizetype usuario = linhas.indexOf(QStringLiteral("  ") + m_casa
                                             + QStringLiteral(".config/velurin/Global.ini (não existe)"));
    // The system line comes after at least one other line, and the user line comes right after it.
    QVERIFY2(sistema > 0 && usuario == sistema + 1, qPrintable(texto));
    QVERIFY2(texto.contains(m_casa + QStringLiteral(".local/share/velurin/")), qPrintable(texto));
    QVERIFY2(texto.contains(QStringLiteral("autostart/velurin.desktop (inativo)")), qPrintable(texto));
    QVERIFY2(linhas.contains(QStringLiteral("Último nome de login: ") + m_casa
                             + QStringLiteral(".config/velurin/lembrados.ini (não existe)")),
             qPrintable(texto));
    // Hidden entries are included, so a stray .config or .local would show; describing must have
    // made none.
    QCOMPARE(QDir(m_casa).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());

    // From here the copy is portable.
    gravar(m_bin + QStringLiteral("Global.ini"), "[Global]\n");
    const QString portatil = DescreverLocais();
    // The portable file appears on a line of its own, the system folder not at all, and the
    // histories point at the program's folder.
    QVERIFY2(portatil.contains(QStringLiteral("\n  ") + m_bin + QStringLiteral("Global.ini\n")), qPrintable(portatil));
    QVERIFY2(!portatil.contains(m_etc), qPrintable(portatil));
    QVERIFY2(portatil.contains(QStringLiteral("Históricos das conversas: ") + m_bin + u'\n'), qPrintable(portatil));
}

void TstLocais::textoSemBaseDados_data()
{
    QTest::addColumn<QByteArray>("sistema");     // /etc/velurin/Global.ini, "-" for none
    QTest::addColumn<QByteArray>("usuario");     // ~/.config/velurin/Global.ini, "-" for none
    QTest::addColumn<QStringList>("estados");    // what each file gives, in the order read

    // Each state is the text that follows a file's path in parentheses.
    QTest::newRow("nenhum arquivo") << QByteArray("-") << QByteArray("-")
                                    << QStringList{"não existe", "não existe"};
    QTest::newRow("sem a chave") << QByteArray("[Global]\nHostName=servidor\n") << QByteArray("[Outra]\nDatabase=/x\n")
                                 << QStringList{"sem a chave Database", "sem a chave Database"};
    QTest::newRow("vazia no usuário vence a do sistema")
        << QByteArray("[Global]\nDatabase=/srv/v.fdb\n") << QByteArray("[Global]\nDatabase=  \n")
        << QStringList{"Database=/srv/v.fdb", "Database vazia"};
}

// What a connection object without a database says: which files were read
// and what each gave for the key.
void TstLocais::textoSemBaseDados()
{
    QFETCH(QByteArray, sistema);
    QFETCH(QByteArray, usuario);
    QFETCH(QStringList, estados);
    if (sistema != "-")
        gravar(m_etc + QStringLiteral("Global.ini"), sistema);
    if (usuario != "-")
        gravar(m_casa + QStringLiteral(".config/velurin/Global.ini"), usuario);

    const QString texto = TextoSemBaseDados();
    QStringList linhas = texto.split(u'\n');
    // The first line is the heading; taking it leaves exactly the two file lines.
    QVERIFY2(linhas.takeFirst().startsWith(QStringLiteral("Base de dados inválida! A chave Database ")),
             qPrintable(texto));
    QCOMPARE(linhas, (QStringList{QStringLiteral("  %1Global.ini (%2)").arg(m_etc, estados[0]),
                                  QStringLiteral("  %1.config/velurin/Global.ini (%2)").arg(m_casa, estados[1])}));
    // A connection object built where no Database is usable gives the same text as its error.
    const TMyConexao conexao;
    QCOMPARE(conexao.MsgErro(), texto);
}

void TstLocais::autoinicioLigarEDesligar()
{
    const QString arquivo = m_casa + QStringLiteral(".config/autostart/velurin.desktop");
    // The entry lives under HOME's .config/autostart, because XDG_CONFIG_HOME is unset.
    QCOMPARE(ArquivoAutoinicio(), arquivo);
    QVERIFY(!AutoinicioAtivo());
    QString erro;
    QVERIFY2(DefinirAutoinicio(true, &erro), qPrintable(erro));
    QVERIFY(AutoinicioAtivo());
    // The autostart folder made for the entry gets mode 0700.
    QCOMPARE(modo(m_casa + QStringLiteral(".config/autostart")), 0700);
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString texto = QString::fromUtf8(f.readAll());
    f.close();
    // The file holds exactly what EntradaAutoinicio builds for the test's own executable.
    QCOMPARE(texto, EntradaAutoinicio(QCoreApplication::applicationFilePath()));
    // Read back as a launcher would, Exec gives that path as one argument.
    QCOMPARE(argumentosExec(valorEntrada(texto, QStringLiteral("Exec"))),
             QStringList{QCoreApplication::applicationFilePath()});
    // Twice on: the same entry; off removes it; off again is no error.
    QVERIFY(DefinirAutoinicio(true, &erro));
    QVERIFY(AutoinicioAtivo());
    QVERIFY2(DefinirAutoinicio(false, &erro), qPrintable(erro));
    QVERIFY(!QFile::exists(arquivo));
    QVERIFY(!AutoinicioAtivo());
    // Switching off an entry already gone still succeeds.
    QVERIFY(DefinirAutoinicio(false, &erro));
}

void TstLocais::autoinicioDesligadoPeloDesktop()
{
    const QString arquivo = m_casa + QStringLiteral(".config/autostart/velurin.desktop");
    // Called without an error pointer.
    QVERIFY(DefinirAutoinicio(true));
    // A desktop's start-up settings turn an entry off with Hidden=true.
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::Append));
    // An appended Hidden=true is enough for AutoinicioAtivo to report the entry as off.
    f.write("Hidden=true\n");
    f.close();
    QVERIFY(!AutoinicioAtivo());
    // Switching it on again writes our entry over it.
    QVERIFY(DefinirAutoinicio(true));
    QVERIFY(AutoinicioAtivo());
}

void TstLocais::autoinicioFalhas()
{
    // A file where the autostart folder should be: nothing can be written.
    gravar(m_casa + QStringLiteral(".config/autostart"), "não é uma pasta");
    QString erro;
    QVERIFY(!DefinirAutoinicio(true, &erro));
    QVERIFY(!erro.isEmpty());
    QVERIFY(!AutoinicioAtivo());
    // Removed so the second case starts without that file.
    QVERIFY(QFile::remove(m_casa + QStringLiteral(".config/autostart")));

    // A folder in the entry's place cannot be removed: said, not hidden.
    QVERIFY(QDir().mkpath(m_casa + QStringLiteral(".config/autostart/velurin.desktop/x")));
    erro.clear();
    QVERIFY(!DefinirAutoinicio(false, &erro));
    QVERIFY(!erro.isEmpty());
}

void TstLocais::entradaAutoinicioCitaOCaminho_data()
{
    QTest::addColumn<QString>("programa");
    QTest::newRow("simples") << "/usr/bin/velurin";
    // Paths holding characters that both escaping steps of argumentosExec must restore.
    QTest::newRow("espaços") << "/opt/Meus Programas/Velurin/velurin";
    QTest::newRow("aspas, crase, cifrão") << "/opt/a\"b`c$d/velurin";
    QTest::newRow("barra invertida") << "/opt/a\\b/velurin";
    // The " %u" is part of the path and must come back as text, not as a field code.
    QTest::newRow("por cento") << "/opt/100%/velurin %u";
    QTest::newRow("acentos") << "/home/joão/Área de Trabalho/velurin";
    QTest::newRow("aspas simples e ponto e vírgula") << "/opt/o'k;x/velurin";
}

void TstLocais::entradaAutoinicioCitaOCaminho()
{
    QFETCH(QString, programa);
    const QString texto = EntradaAutoinicio(programa);
    QCOMPARE(argumentosExec(valorEntrada(texto, QStringLiteral("Exec"))), QStringList{programa});
    QString tryExec = valorEntrada(texto, QStringLiteral("TryExec"));
    // TryExec holds the path with only backslashes doubled; undoing that gives the path back.
    QCOMPARE(tryExec.replace(QStringLiteral("\\\\"), QStringLiteral("\\")), programa);
    // The entry always has 10 line ends, so no tested path adds or splits a line.
    QCOMPARE(texto.count(u'\n'), 10);
}

void TstLocais::entradaAutoinicioValida()
{
    // A line break in the path would end the entry's line early.
    QCOMPARE(EntradaAutoinicio(QStringLiteral("/opt/a\nExec=/bin/sh/velurin")), QString());
    QCOMPARE(EntradaAutoinicio(QStringLiteral("/opt/a\tb")), QString());
    QCOMPARE(EntradaAutoinicio(QString()), QString());

    // The desktop's own checker accepts the entry, where it is installed.
    const QString validar = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // Skipped, not failed, when the validator is missing.
    if (validar.isEmpty())
        QSKIP("desktop-file-validate (desktop-file-utils) is not installed");
    const QString arquivo = m_raiz->path() + QStringLiteral("/velurin.desktop");
    // The path mixes spaces, double quotes, '$' and '%' to exercise every quoting rule at once.
    gravar(arquivo, EntradaAutoinicio(QStringLiteral("/opt/Meus \"Programas\"/$x/100%/velurin")).toUtf8());
    QProcess p;
    p.start(validar, {arquivo});
    // Up to 30000 ms for the validator to finish.
    QVERIFY(p.waitForFinished(30000));
    const QString saida = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // A pass needs exit code 0 and no output at all, so warnings fail the test too.
    QVERIFY2(p.exitCode() == 0 && saida.trimmed().isEmpty(), qPrintable(saida));
}

QTEST_GUILESS_MAIN(TstLocais)
#include "tst_locais.moc"
