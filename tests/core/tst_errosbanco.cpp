// Database failures told in Portuguese: each kind from the client's codes,
// with the server, the database and the server's own text; the same against
// the local server (a missing database, a closed port); and the check of
// the connection in effect that velurin-peer --onde prints.
#include "BancoTeste.h"
#include "Conexao.h"
#include "ErrosBanco.h"
#include "Locais.h"
#include "UConst.h"

#include <QTemporaryDir>
#include <QtTest>

#include <ibase.h>

using namespace velurin;

// Lets TipoErroBanco be the type of a QTest data column.
Q_DECLARE_METATYPE(velurin::TipoErroBanco)

namespace {

// The port suffix is part of the server name, and descrever requires the server name and the
// database path to appear verbatim in the text.
const QString kServidor = QStringLiteral("servidor-escritorio/3050");
const QString kBanco = QStringLiteral("/srv/dados/velurin.fdb");
// A path on the local server that the servidorLocal and verificarConexao rows rely on not
// existing.
const QString kBancoInexistente = QStringLiteral("/var/lib/firebird/3.0/data/velurin-nao-existe.fdb");

} // namespace

class TstErrosBanco : public QObject
{
    Q_OBJECT

    // The configuration files of an installed program are the test's own.
    QTemporaryDir m_pastas;

private slots:
    // Points both DefinirPastaSistema and XDG_CONFIG_HOME inside the temporary directory, so the
    // configuration folders consulted are the test's own rather than the machine's.
    void initTestCase()
    {
        QVERIFY(m_pastas.isValid());
        DefinirPastaSistema(m_pastas.filePath(QStringLiteral("etc")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_pastas.filePath(QStringLiteral("config"))));
    }
    void cleanup() { teste::removerGlobalIni(); }

    void descrever_data();
    void descrever();
    void servidorLocal_data();
    void servidorLocal();
    void verificarConexao_data();
    void verificarConexao();
};

void TstErrosBanco::descrever_data()
{
    // The client's status codes, primary first; descrever converts them to the std::vector<long>
    // that db::Error takes.
    QTest::addColumn<QList<qlonglong>>("codigos");
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<TipoErroBanco>("tipo");
    QTest::addColumn<QString>("trecho");   // what the text says happened

    using T = TipoErroBanco;
    // The second code refines the first: with isc_network_error, a connect or lookup failure means
    // the server is unreachable, while a read failure in "leitura interrompida" means the
    // connection dropped.
    QTest::newRow("servidor desligado")
        << QList<qlonglong>{isc_network_error, isc_net_connect_err}
        << "Unable to complete network request to host \"servidor-escritorio\". - Failed to establish a connection."
        << T::ServidorInacessivel << "não responde";
    QTest::newRow("nome desconhecido")
        << QList<qlonglong>{isc_network_error, isc_net_lookup_err}
        << "Unable to complete network request to host \"servidor-escritorio\". - Failed to locate host machine."
        << T::ServidorInacessivel << "não foi encontrado na rede";
    QTest::newRow("tentativa interrompida") << QList<qlonglong>{isc_network_error} << "Connection aborted"
                                            << T::ServidorInacessivel << "não responde";
    // An open failure is classed as a missing database, but a read failure in the next row falls
    // to Outro.
    QTest::newRow("arquivo inexistente")
        << QList<qlonglong>{isc_io_error, isc_io_open_err}
        << "I/O error during \"open\" operation for file \"/srv/dados/velurin.fdb\" - Error while trying to open "
           "file - No such file or directory"
        << T::BaseNaoEncontrada << "não foi encontrada";
    QTest::newRow("leitura de uma pasta")
        << QList<qlonglong>{isc_io_error, isc_io_read_err}
        << "I/O error during \"read\" operation for file \"/srv/dados\" - Error while trying to read from file"
        << T::Outro << "";
    QTest::newRow("senha errada")
        << QList<qlonglong>{isc_login}
        << "Your user name and password are not defined. Ask your database administrator to set up a Firebird "
           "login."
        << T::AcessoRecusado << "recusou o acesso";
    QTest::newRow("sem permissao") << QList<qlonglong>{isc_no_priv}
                                   << "no permission for read-write access to database /srv/dados/velurin.fdb"
                                   << T::AcessoRecusado << "recusou o acesso";
    QTest::newRow("leitura interrompida")
        << QList<qlonglong>{isc_network_error, isc_net_read_err}
        << "Unable to complete network request to host \"servidor-escritorio\". - Error reading data from the "
           "connection."
        << T::ConexaoPerdida << "caiu";
    // isc_att_shutdown alone means the connection dropped; followed by isc_shutdown in the next
    // row, it means the database itself is shut down.
    QTest::newRow("conexao encerrada pelo servidor") << QList<qlonglong>{isc_att_shutdown} << "connection shutdown"
                                                     << T::ConexaoPerdida << "caiu";
    QTest::newRow("base desligada")
        << QList<qlonglong>{isc_att_shutdown, isc_shutdown}
        << "connection shutdown - database /srv/dados/velurin.fdb shutdown"
        << T::BaseDesligada << "está desligada";
    QTest::newRow("desligamento em curso")
        << QList<qlonglong>{isc_shutinprog} << "database /srv/dados/velurin.fdb shutdown in progress"
        << T::BaseDesligada << "está sendo desligada";
    QTest::newRow("conflito de atualizacao")
        << QList<qlonglong>{isc_update_conflict} << "update conflicts with concurrent update" << T::Outro << "";
    // With no codes at all, as for the program's own message, the result is Outro.
    QTest::newRow("texto do programa") << QList<qlonglong>{} << "Base de dados inválida!" << T::Outro << "";
}

// Classifies first, then describes. For Outro the text must be the message unchanged; otherwise it
// is our sentence, then " Detalhe: ", then the server's message.
void TstErrosBanco::descrever()
{
    QFETCH(QList<qlonglong>, codigos);
    QFETCH(QString, mensagem);
    QFETCH(TipoErroBanco, tipo);
    QFETCH(QString, trecho);

    const db::Error erro(mensagem, std::vector<long>(codigos.begin(), codigos.end()));
    QCOMPARE(int(ClassificarErroBanco(erro)), int(tipo));
    const QString texto = DescreverErroBanco(erro, kServidor, kBanco);
    if (tipo == TipoErroBanco::Outro) {
        QCOMPARE(texto, mensagem);
        return;
    }
    // Ours first, the server's own text last.
    const QString detalhe = QStringLiteral(" Detalhe: ") + mensagem;
    QVERIFY2(texto.endsWith(detalhe), qPrintable(texto));
    // Cutting the detail leaves only our sentence, so the checks below cannot be satisfied by
    // words in the server's text.
    const QString nosso = texto.chopped(detalhe.size());
    QVERIFY2(nosso.contains(trecho), qPrintable(texto));
    QVERIFY2(nosso.contains(kServidor) && nosso.contains(kBanco), qPrintable(texto));
    // And what to do: something to check, or to wait for.
    QVERIFY2(nosso.contains(QStringLiteral("Verifique")) || nosso.contains(QStringLiteral("Espere")),
             qPrintable(texto));
}

// The expected start is the described text that follows the connect prefix, so it also confirms
// that Conectar wraps DescreverErroBanco's output.
void TstErrosBanco::servidorLocal_data()
{
    QTest::addColumn<QString>("servidor");
    QTest::addColumn<QString>("banco");
    QTest::addColumn<QString>("inicio");   // the text after "Erro ao conectar: "
    QTest::addColumn<QString>("detalhe");  // a piece of the client's text

    QTest::newRow("base inexistente")
        << "127.0.0.1" << kBancoInexistente
        << QStringLiteral("A base de dados %1 não foi encontrada no servidor 127.0.0.1,").arg(kBancoInexistente)
        << "I/O error during \"open\"";
    QTest::newRow("porta fechada") << "127.0.0.1/3999" << kBanco
                                   << QStringLiteral("O servidor 127.0.0.1/3999 não responde (base de dados %1).")
                                          .arg(kBanco)
                                   << "Unable to complete network request";
}

// What the login window shows when the connection fails.
void TstErrosBanco::servidorLocal()
{
    QFETCH(QString, servidor);
    QFETCH(QString, banco);
    QFETCH(QString, inicio);
    QFETCH(QString, detalhe);

    // No Username or Password is written, so the login uses the built-in account and the failure
    // comes from the host or the path.
    teste::escreverGlobalIni(QStringLiteral("[Global]\nHostName=%1\nDatabase=%2\n").arg(servidor, banco));
    TMyConexao c;
    QVERIFY(!c.Conectar());
    const QString msg = c.MsgErro();
    QVERIFY2(msg.startsWith(QStringLiteral("Erro ao conectar: ") + inicio), qPrintable(msg));
    const qsizetype d = msg.indexOf(QStringLiteral(" Detalhe: "));
    // The client's words must come after " Detalhe: ", never before it.
    QVERIFY2(d > 0 && msg.indexOf(detalhe) > d, qPrintable(msg));
}

// VerificarConexao reports the server line and the database line first; a third line, the failure
// text, appears only when something fails.
void TstErrosBanco::verificarConexao_data()
{
    QTest::addColumn<QString>("ini");          // null: no Global.ini
    QTest::addColumn<QStringList>("linhas");   // the first two lines
    QTest::addColumn<QString>("texto");        // the start of the third, "" when there is none

    const auto ini = [](const QString &servidor, const QString &banco) {
        return QStringLiteral("[Global]\nHostName=%1\nDatabase=%2\n").arg(servidor, banco);
    };
    QTest::newRow("base aberta") << ini(QStringLiteral("localhost"), teste::bancoTeste())
                                 << QStringList{QStringLiteral("Servidor: localhost (responde)"),
                                                QStringLiteral("Base de dados: %1 (aberta)").arg(teste::bancoTeste())}
                                 << "";
    QTest::newRow("base inexistente")
        << ini(QStringLiteral("127.0.0.1"), kBancoInexistente)
        << QStringList{QStringLiteral("Servidor: 127.0.0.1 (responde)"),
                       QStringLiteral("Base de dados: %1 (não abre)").arg(kBancoInexistente)}
        << QStringLiteral("A base de dados %1 não foi encontrada").arg(kBancoInexistente);
    QTest::newRow("porta fechada") << ini(QStringLiteral("127.0.0.1/3999"), kBanco)
                                   << QStringList{QStringLiteral("Servidor: 127.0.0.1/3999 (não responde)"),
                                                  QStringLiteral("Base de dados: %1 (não verificada)").arg(kBanco)}
                                   << "O servidor 127.0.0.1/3999 não responde";
    // Without a database the server is not even tried, so a closed port still reads "não
    // verificado".
    QTest::newRow("sem Database")
        << "[Global]\nHostName=127.0.0.1/3999\n"
        << QStringList{"Servidor: 127.0.0.1/3999 (não verificado)", "Base de dados: (nenhuma)"}
        << "Base de dados inválida!";
    QTest::newRow("sem Global.ini") << QString()
                                    << QStringList{"Servidor: localhost (não verificado)", "Base de dados: (nenhuma)"}
                                    << "Base de dados inválida!";
}

void TstErrosBanco::verificarConexao()
{
    QFETCH(QString, ini);
    QFETCH(QStringList, linhas);
    QFETCH(QString, texto);

    if (ini.isNull())
        teste::removerGlobalIni();
    else
        teste::escreverGlobalIni(ini);
    const QString resultado = VerificarConexao();
    const QStringList obtidas = resultado.split(u'\n');
    // Only the first two lines are compared exactly; the third is checked by its start, because
    // the client's detail varies.
    QCOMPARE(obtidas.mid(0, 2), linhas);
    if (texto.isEmpty()) {
        QCOMPARE(obtidas.size(), 2);
        return;
    }
    QVERIFY2(obtidas.size() > 2 && obtidas[2].startsWith(texto), qPrintable(resultado));
    // Without a database the text goes on with the files that were read.
    if (linhas[1].endsWith(QStringLiteral("(nenhuma)")))
        QCOMPARE(obtidas.mid(2).join(u'\n'), TextoSemBaseDados());
}

QTEST_MAIN(TstErrosBanco)
#include "tst_errosbanco.moc"
