// Reading Global.ini: how a connection object takes its coordinates from the
// file beside the executable, and that what it reads does reach the server.
#include "BancoTeste.h"
#include "Conexao.h"
#include "UConst.h"

#include <QFile>
#include <QStringEncoder>
#include <QtTest>

using namespace velurin;

namespace {

// Sees what the connection object made of the file.
class Sonda : public TMyConexaoBase
{
public:
    // Exposes what construction filled in from Global.ini, so each row checks the parsed values
    // without ever connecting.
    QString usuario() const { return FUsername; }
    QString senha() const { return FPassword; }
    // Holds the host and the database joined by a colon; leitura expects exactly that join, for
    // example "localhost:" when no Database key is read.
    QString nomeBanco() const { return Connection->databaseName; }
    QStringList parametros() const { return Connection->params; }
    QStringList parametrosTransacao() const { return Transaction->params; }
};

// Writes the bytes unchanged, so rows can carry a byte order mark, a legacy encoding or invalid
// bytes; Truncate leaves an empty file for an empty array, as the "arquivo vazio" row needs.
void escreverBytes(const QByteArray &bytes)
{
    QFile f(CaminhoExe() + QStringLiteral("Global.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// WriteBom puts the byte order mark before the little-endian units, and the reader must find the
// encoding from it.
QByteArray utf16(const QString &texto)
{
    QStringEncoder enc(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return enc.encode(texto);
}

} // namespace

class TstConfiguracao : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void leitura_data();
    void leitura();
    void parametrosDaConexao();
    void conectaComOQueLeu_data();
    void conectaComOQueLeu();
};

// Without this file, every row that expects the built-in account would fail for a reason unrelated
// to Global.ini.
void TstConfiguracao::initTestCase()
{
    // The built-in account comes from Defaults.ini beside the executable.
    QVERIFY(QFile::exists(CaminhoExe() + QStringLiteral("Defaults.ini")));
}

// Removes the file after each row so that no row, and no later test, reads what an earlier one
// wrote.
void TstConfiguracao::cleanup()
{
    teste::removerGlobalIni();
}

void TstConfiguracao::leitura_data()
{
    QTest::addColumn<bool>("existe");
    QTest::addColumn<QByteArray>("conteudo");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QString>("senha");

    // The three long values show a 2047-character cap: 2047 characters are kept whole, 3000 are
    // cut to 2047, and 2047 characters plus "z" (2048 in all) lose the "z".
    const QString longo2047(2047, u'x');
    const QString longo3000(3000, u'y');

    // With no usable file, the host falls back to localhost, the database to empty and the account
    // to the one from Defaults.ini.
    QTest::newRow("sem arquivo") << false << QByteArray() << "localhost" << "" << "malvok" << "kepwaz";
    QTest::newRow("arquivo vazio") << true << QByteArray() << "localhost" << "" << "malvok" << "kepwaz";
    QTest::newRow("secao vazia") << true << QByteArray("[Global]\n") << "localhost" << "" << "malvok" << "kepwaz";
    QTest::newRow("so Database") << true << QByteArray("[Global]\nDatabase=/d/v.fdb\n") << "localhost"
                                 << "/d/v.fdb" << "malvok" << "kepwaz";
    QTest::newRow("todas as chaves")
        << true << QByteArray("[Global]\nHostName=servidor\nDatabase=/d/v.fdb\nUsername=fulano\nPassword=Segredo\n")
        << "servidor" << "/d/v.fdb" << "fulano" << "Segredo";
    QTest::newRow("outra secao")
        << true << QByteArray("[Outra]\nHostName=servidor\nDatabase=/d/v.fdb\n") << "localhost" << "" << "malvok"
        << "kepwaz";
    QTest::newRow("caixa trocada")
        << true << QByteArray("[gLOBAL]\nhostNAME=Servidor\nDATABASE=/D/V.fdb\nusername=Fulano\nPASSWORD=SeGrEdO\n")
        << "Servidor" << "/D/V.fdb" << "Fulano" << "SeGrEdO";
    QTest::newRow("espacos em volta")
        << true << QByteArray("  [Global]  \n  HostName  =  servidor  \n\tDatabase\t=\t/d/v v.fdb\t\n")
        << "servidor" << "/d/v v.fdb" << "malvok" << "kepwaz";
    // A value wrapped in a matching pair of double or single quotes loses the quotes; a lone
    // opening quote stays part of the value.
    QTest::newRow("aspas")
        << true << QByteArray("[Global]\nDatabase=\"/d/v v.fdb\"\nPassword='a b'\nUsername=\"meia\n")
        << "localhost" << "/d/v v.fdb" << "\"meia" << "a b";
    // A key that is present but empty gives an empty value, not the default account.
    QTest::newRow("valor vazio nao e o padrao")
        << true << QByteArray("[Global]\nUsername=\nPassword=\n") << "localhost" << "" << "" << "";
    // Only the first "=" splits key from value, and ";" inside a value does not start a comment.
    QTest::newRow("igual e ponto e virgula no valor")
        << true << QByteArray("[Global]\nPassword=a=b;c\n") << "localhost" << "" << "malvok" << "a=b;c";
    QTest::newRow("fim de linha windows")
        << true << QByteArray("[Global]\r\nHostName=servidor\r\nDatabase=/d/v.fdb\r\n") << "servidor" << "/d/v.fdb"
        << "malvok" << "kepwaz";
    // Keys before any section, lines without "=", an empty key, comment lines and binary bytes are
    // all skipped. A header without its closing bracket does not open Global, or the first
    // Database would be "/secao/quebrada". "[]" ends Global, so the Username after it is ignored.
    QTest::newRow("linhas de lixo")
        << true
        << QByteArray("HostName=antes-de-secao\nlixo sem igual\n=sem chave\n[Global\nDatabase=/secao/quebrada\n"
                      "[Global]\n; Database=/comentario\n# HostName=comentario\n\x01\x02\xFF\xFE\n"
                      "Database=/d/v.fdb\n[]\nUsername=sem-nome\n")
        << "localhost" << "/d/v.fdb" << "malvok" << "kepwaz";
    // The first occurrence wins, even over a later repeated [Global] section.
    QTest::newRow("primeira chave vale")
        << true << QByteArray("[Global]\nDatabase=/a.fdb\nDatabase=/b.fdb\n[Global]\nDatabase=/c.fdb\n")
        << "localhost" << "/a.fdb" << "malvok" << "kepwaz";
    QTest::newRow("valores longos")
        << true
        << QStringLiteral("[Global]\nHostName=%1\nDatabase=%2\nUsername=%3z\n").arg(longo2047, longo3000, longo2047)
               .toUtf8()
        << longo2047 << longo3000.left(2047) << longo2047 << "kepwaz";
    // These four rows encode the same kind of text in four ways, and each expects the same decoded
    // characters.
    QTest::newRow("utf-8 com bom")
        << true << QByteArray("\xEF\xBB\xBF[Global]\nDatabase=/d/a\xC3\xA7\xC3\xA3o.fdb\n") << "localhost"
        << "/d/ação.fdb" << "malvok" << "kepwaz";
    QTest::newRow("utf-8 sem bom") << true << QByteArray("[Global]\nPassword=a\xC3\xA7\xC3\xA3o\xE2\x82\xAC\n")
                                   << "localhost" << "" << "malvok" << "ação€";
    QTest::newRow("windows-1252") << true << QByteArray("[Global]\nPassword=a\xE7\xE3o\x80\n") << "localhost" << ""
                                  << "malvok" << "ação€";
    QTest::newRow("utf-16 com bom") << true << utf16(QStringLiteral("[Global]\r\nPassword=ação€\r\n"))
                                    << "localhost" << "" << "malvok" << "ação€";
}

// Building the object is enough to read the file; nothing here touches the server.
void TstConfiguracao::leitura()
{
    QFETCH(bool, existe);
    QFETCH(QByteArray, conteudo);
    QFETCH(QString, host);
    QFETCH(QString, database);
    QFETCH(QString, usuario);
    QFETCH(QString, senha);

    if (existe)
        escreverBytes(conteudo);
    else
        teste::removerGlobalIni();

    Sonda c;
    QCOMPARE(c.HostName(), host);
    QCOMPARE(c.Database(), database);
    QCOMPARE(c.usuario(), usuario);
    QCOMPARE(c.senha(), senha);
    QCOMPARE(c.nomeBanco(), host + u':' + database);
}

// The connection is set up in construction, exactly as read.
void TstConfiguracao::parametrosDaConexao()
{
    // Keeps the port suffix in the host, the drive-letter colon in the database and the "=" inside
    // the password.
    escreverBytes("[Global]\nHostName=servidor/3051\nDatabase=C:/Dados/V.FDB\nUsername=fulano\nPassword=p=w\n");
    Sonda c;
    QCOMPARE(c.nomeBanco(), QStringLiteral("servidor/3051:C:/Dados/V.FDB"));
    // The connection parameters are user, password and a fixed character set, in this order, with
    // the password passed whole.
    QCOMPARE(c.parametros(), (QStringList{QStringLiteral("USER_NAME=fulano"), QStringLiteral("PASSWORD=p=w"),
                                          QStringLiteral("LC_CTYPE=WIN1252")}));
    // These transaction settings (read committed, record versions, wait on locks) are what the
    // visibility tests in tst_conexao depend on.
    QCOMPARE(c.parametrosTransacao(),
             (QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("wait")}));
}

void TstConfiguracao::conectaComOQueLeu_data()
{
    // Each row must log in as the built-in account; %1 is replaced by the test database path
    // before writing.
    QTest::addColumn<QString>("conteudo");   // %1: the test database

    QTest::newRow("so Database, conta padrao") << "[Global]\nDatabase=%1\n";
    QTest::newRow("caixa trocada") << "[GLOBAL]\nhostname=LOCALHOST\ndataBASE=%1\nUSERNAME=MALVOK\npassword=kepwaz\n";
    // Junk lines, a broken header, a decoy Database before the real section and spaces around "="
    // and around the quoted value must still yield the test database.
    QTest::newRow("lixo e fim de linha windows")
        << "lixo\r\n[Global\r\nDatabase=/nao/e/esta\r\n[Global]\r\n;x=y\r\nDatabase = \"%1\" \r\n=\r\n";
    QTest::newRow("utf-8 com bom") << "\uFEFF[Global]\nHostName=127.0.0.1\nDatabase=%1\n";
}

void TstConfiguracao::conectaComOQueLeu()
{
    QFETCH(QString, conteudo);

    teste::escreverGlobalIni(conteudo.arg(teste::bancoTeste()));
    TMyConexao c;
    QVERIFY2(c.Conectar(), qPrintable(c.MsgErro()));
    c.Query1()->setSql({QStringLiteral("SELECT CURRENT_USER FROM RDB$DATABASE")});
    c.AbrirConsulta(c.Query1());
    QCOMPARE(c.MsgErro(), QString());
    // Trimmed and upper-cased so that padding or case in the server's answer does not matter.
    QCOMPARE(c.Query1()->field(0).asString().trimmed().toUpper(), QStringLiteral("MALVOK"));
    c.Desconectar(true);
}

QTEST_MAIN(TstConfiguracao)
#include "tst_configuracao.moc"
