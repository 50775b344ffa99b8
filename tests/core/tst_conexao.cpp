// The connection objects (TMyConexao) against the local Firebird server:
// connecting, each way of failing with its text and its one notification,
// failed queries and commands, and what other connections see when.
#include "BancoTeste.h"
#include "Conexao.h"
#include "UConst.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace velurin;

namespace {

const QString kPrefixoConectar = QStringLiteral("Erro ao conectar: ");
const QString kPrefixoConsulta = QStringLiteral("Erro ao abrir a consulta: \r");
const QString kPrefixoComando = QStringLiteral("Erro ao executar o comando: \r");
const QString kBancoInvalido = QStringLiteral("Erro ao conectar: Base de dados inválida!");
// The server's answer to a refused login; after several refusals in a row
// from this machine it rejects the next ones outright for a while.
const QString kAutenticacao = QStringLiteral("password|connection rejected");

QString iniServidorFechado()
{
    return QStringLiteral("[Global]\nHostName=localhost/3099\nDatabase=%1\n").arg(teste::bancoTeste());
}

int contar(const QString &sql)
{
    return teste::consultar(sql).value(0).value(0).toInt();
}

QStringList usuarios()
{
    QStringList nomes;
    for (const QVariantList &l : teste::consultar(QStringLiteral("SELECT USUARIO FROM VELURIN_USER ORDER BY USUARIO")))
        nomes << l.value(0).toString();
    return nomes;
}

void comando(TMyConexao &c, const QString &sql)
{
    c.Query1()->setSql({sql});
    QVERIFY2(c.ExecutarComando(c.Query1()), qPrintable(c.MsgErro()));
}

// SELECT COUNT(*) ... through a connection object's second query.
int contarPor(TMyConexao &c, const QString &sql)
{
    c.Query2()->setSql({sql});
    c.AbrirConsulta(c.Query2());
    return c.Query2()->isEmpty() ? -1 : c.Query2()->field(0).asInteger();
}

} // namespace

class TstConexao : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void conectar();
    void falhaAoConectar_data();
    void falhaAoConectar();
    void falhaEmThreadDeTrabalho();

    void falhaDeConsultaOuComando_data();
    void falhaDeConsultaOuComando();
    void consultaSemConectar_data();
    void consultaSemConectar();
    void desconectar_data();
    void desconectar();

    void insercaoInvisivelAteDesconectar();
    void transacaoLeConfirmadas();
    void leituraNaoEsperaPorAlteracao();
};

void TstConexao::initTestCase()
{
    QVERIFY(qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    teste::limparTabelas();
}

void TstConexao::init()
{
    teste::executarSql(QStringLiteral("DELETE FROM VELURIN_USER"));
    teste::usarBancoTeste();
    QGuiApplication::clipboard()->setText(QStringLiteral("antes do teste"));
}

void TstConexao::cleanup()
{
    teste::removerGlobalIni();
}

void TstConexao::conectar()
{
    TMyConexao c;
    QVERIFY(!c.Conectado());
    c.SetMsgErro(QStringLiteral("texto velho"));
    QVERIFY(c.Conectar());
    QVERIFY(c.Conectado());
    QCOMPARE(c.MsgErro(), QString());
    comando(c, QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('ZORVI')"));
    QCOMPARE(usuarios(), QStringList());

    // Connecting again closes the first connection, committing its work.
    QVERIFY(c.Conectar());
    QVERIFY(c.Conectado());
    QCOMPARE(usuarios(), QStringList{"ZORVI"});
    QCOMPARE(contarPor(c, QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER")), 1);
    c.Desconectar(true);
    QVERIFY(!c.Conectado());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("antes do teste"));
}

void TstConexao::falhaAoConectar_data()
{
    QTest::addColumn<QString>("ini");       // null: no Global.ini
    QTest::addColumn<QString>("trecho");    // pattern in the client's text
    QTest::addColumn<QString>("exato");     // how the text starts, when it is ours (it then names the files read)

    const QString banco = teste::bancoTeste();
    QTest::newRow("servidor inalcancavel") << iniServidorFechado() << "network request" << "";
    QTest::newRow("senha errada") << QStringLiteral("[Global]\nDatabase=%1\nPassword=errada\n").arg(banco)
                                  << kAutenticacao << "";
    QTest::newRow("usuario desconhecido")
        << QStringLiteral("[Global]\nDatabase=%1\nUsername=ninguem\n").arg(banco) << kAutenticacao << "";
    QTest::newRow("base inexistente")
        << "[Global]\nDatabase=/var/lib/firebird/3.0/data/velurin-nao-existe.fdb\n" << "velurin-nao-existe.fdb" << "";
    // Refused before any network attempt: the port is closed, yet the text
    // is ours and not the client's.
    QTest::newRow("Database vazio") << "[Global]\nHostName=localhost/3099\nDatabase=\n" << "" << kBancoInvalido;
    QTest::newRow("Database so espacos") << "[Global]\nHostName=localhost/3099\nDatabase=   \n" << "" << kBancoInvalido;
    QTest::newRow("sem Global.ini") << QString() << "" << kBancoInvalido;
}

void TstConexao::falhaAoConectar()
{
    QFETCH(QString, ini);
    QFETCH(QString, trecho);
    QFETCH(QString, exato);

    if (ini.isNull())
        teste::removerGlobalIni();
    else
        teste::escreverGlobalIni(ini);

    TMyConexao c;
    c.SetUsuario(QStringLiteral("ZORVI"));
    QVERIFY(!c.Conectar());
    QVERIFY(!c.Conectado());
    const QString msg = c.MsgErro();
    QVERIFY2(msg.startsWith(kPrefixoConectar), qPrintable(msg));
    QVERIFY2(msg.size() > kPrefixoConectar.size(), qPrintable(msg));
    if (!exato.isEmpty())
        QVERIFY2(msg.startsWith(exato) && msg.contains(QStringLiteral("Global.ini")), qPrintable(msg));
    else
        QVERIFY2(msg.contains(QRegularExpression(trecho, QRegularExpression::CaseInsensitiveOption)),
                 qPrintable(msg));
    // Telling the user (and the clipboard) is the caller's: the object
    // only keeps the text.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("antes do teste"));
    // A failed Conectar is no Desconectar(true).
    QCOMPARE(c.Usuario(), QStringLiteral("ZORVI"));
}

// The messaging thread's object is built on the UI thread and connects from
// its own: the failure stays in the object for its caller.
void TstConexao::falhaEmThreadDeTrabalho()
{
    teste::escreverGlobalIni(iniServidorFechado());
    TMyConexao c;
    bool resultado = true;
    std::unique_ptr<QThread> t(QThread::create([&] { resultado = c.Conectar(); }));
    t->start();
    QVERIFY(t->wait(60000));
    QVERIFY(!resultado);
    QVERIFY(c.MsgErro().startsWith(kPrefixoConectar));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("antes do teste"));
}

void TstConexao::falhaDeConsultaOuComando_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("consulta");
    QTest::addColumn<QString>("trecho");

    QTest::newRow("tabela desconhecida") << "SELECT * FROM VELURIN_NADA" << true << "VELURIN_NADA";
    QTest::newRow("consulta com erro de sintaxe") << "SELEC USUARIO FROM VELURIN_USER" << true << "SELEC";
    QTest::newRow("coluna desconhecida") << "SELECT NADA FROM VELURIN_USER" << true << "NADA";
    QTest::newRow("comando em tabela desconhecida") << "UPDATE VELURIN_NADA SET A = 1" << false << "VELURIN_NADA";
    QTest::newRow("coluna obrigatoria") << "INSERT INTO VELURIN_USER (SENHA) VALUES ('x')" << false << "USUARIO";
    QTest::newRow("nome repetido em outra caixa") << "INSERT INTO VELURIN_USER (USUARIO) VALUES ('antes')" << false
                                                  << "VELURIN_USER_NOME";
    QTest::newRow("texto longo demais") << "UPDATE VELURIN_USER SET ONLINE = 'ABCDEFGHIJK'" << false << "truncation";
}

// The error is reported once, with its prefix, and goes no further: the
// connection stays usable and the work before it is committed.
void TstConexao::falhaDeConsultaOuComando()
{
    QFETCH(QString, sql);
    QFETCH(bool, consulta);
    QFETCH(QString, trecho);

    TMyConexao c;
    QVERIFY(c.Conectar());
    comando(c, QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('ANTES')"));

    db::Query *q = c.Query2();
    q->setSql({sql});
    const QString prefixo = consulta ? kPrefixoConsulta : kPrefixoComando;
    if (consulta) {
        c.AbrirConsulta(q);
        QVERIFY(!q->active());
        QVERIFY(q->eof());
        QVERIFY(q->isEmpty());
    } else {
        QVERIFY(!c.ExecutarComando(q));
    }
    const QString msg = c.MsgErro();
    QVERIFY2(msg.startsWith(prefixo), qPrintable(msg));
    QVERIFY2(msg.size() > prefixo.size() && msg[prefixo.size()] != u'\n', qPrintable(msg));
    QVERIFY2(msg.contains(trecho, Qt::CaseInsensitive), qPrintable(msg));
    QVERIFY(c.Conectado());
    // Not a connection failure: nothing goes to the clipboard.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("antes do teste"));

    comando(c, QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('DEPOIS')"));
    c.Desconectar(true);
    QCOMPARE(usuarios(), (QStringList{"ANTES", "DEPOIS"}));
    QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER WHERE ONLINE IS NOT NULL")), 0);
}

void TstConexao::consultaSemConectar_data()
{
    QTest::addColumn<bool>("alcancavel");
    QTest::newRow("servidor disponivel") << true;
    QTest::newRow("servidor inalcancavel") << false;
}

// The queries connect by themselves; a failure then carries the query's
// prefix and no clipboard copy.
void TstConexao::consultaSemConectar()
{
    QFETCH(bool, alcancavel);

    if (!alcancavel)
        teste::escreverGlobalIni(iniServidorFechado());
    teste::executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('ZORVI')"));
    TMyConexao c;
    const int n = contarPor(c, QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER"));
    if (alcancavel) {
        QCOMPARE(n, 1);
        QCOMPARE(c.MsgErro(), QString());
    } else {
        QCOMPARE(n, -1);
        QVERIFY2(c.MsgErro().startsWith(kPrefixoConsulta), qPrintable(c.MsgErro()));
        QVERIFY2(c.MsgErro().contains(QStringLiteral("network request")), qPrintable(c.MsgErro()));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("antes do teste"));
    }
    c.Desconectar(true);
}

void TstConexao::desconectar_data()
{
    QTest::addColumn<bool>("conectar");
    QTest::addColumn<bool>("limpar");

    QTest::newRow("conectado, sem limpar") << true << false;
    QTest::newRow("conectado, limpando") << true << true;
    QTest::newRow("nunca conectado, sem limpar") << false << false;
    QTest::newRow("nunca conectado, limpando") << false << true;
}

void TstConexao::desconectar()
{
    QFETCH(bool, conectar);
    QFETCH(bool, limpar);

    TMyConexao c;
    c.SetUsuario(QStringLiteral("ZORVI"));
    if (conectar) {
        QVERIFY(c.Conectar());
        c.Query1()->setSql({QStringLiteral("SELECT USUARIO FROM VELURIN_USER")});
        c.AbrirConsulta(c.Query1());
        QVERIFY(c.Query1()->active());
    }
    c.Desconectar(limpar);
    c.Desconectar(limpar);
    QVERIFY(!c.Conectado());
    QVERIFY(!c.Query1()->active());
    QCOMPARE(c.Usuario(), limpar ? QString() : QStringLiteral("ZORVI"));
}

// A row written through one object is seen by another only once the first
// has disconnected; the other sees it then without reconnecting.
void TstConexao::insercaoInvisivelAteDesconectar()
{
    const QString quantos = QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER WHERE USUARIO = 'ZORVI'");
    TMyConexao a;
    TMyConexao b;
    QVERIFY(a.Conectar());
    QVERIFY(b.Conectar());
    QCOMPARE(contarPor(b, quantos), 0);

    comando(a, QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('ZORVI')"));
    QCOMPARE(contarPor(a, quantos), 1);
    QCOMPARE(contarPor(b, quantos), 0);
    QCOMPARE(contar(quantos), 0);

    a.Desconectar(true);
    QCOMPARE(contarPor(b, quantos), 1);
    QCOMPARE(contar(quantos), 1);
    b.Desconectar(true);
}

// Read committed: a row that another connection commits after our
// transaction began is seen by our next query in that same transaction.
void TstConexao::transacaoLeConfirmadas()
{
    TMyConexao c;
    QVERIFY(c.Conectar());
    db::Query *q = c.Query1();
    q->setSql({QStringLiteral("SELECT CURRENT_TRANSACTION T,"),
               QStringLiteral("(SELECT COUNT(*) FROM VELURIN_USER WHERE USUARIO = 'ZORVI') N FROM RDB$DATABASE")});
    c.AbrirConsulta(q);
    const int transacao = q->fieldByName(QStringLiteral("T")).asInteger();
    QCOMPARE(q->fieldByName(QStringLiteral("N")).asInteger(), 0);

    teste::executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('ZORVI')"));

    c.AbrirConsulta(q);
    QCOMPARE(q->fieldByName(QStringLiteral("T")).asInteger(), transacao);
    QCOMPARE(q->fieldByName(QStringLiteral("N")).asInteger(), 1);
    QCOMPARE(c.MsgErro(), QString());
    c.Desconectar(true);
}

// A read never waits for a row that another transaction is changing: it
// sees the last committed version.
void TstConexao::leituraNaoEsperaPorAlteracao()
{
    teste::executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, ONLINE) VALUES ('ZORVI', 'OFF')"));
    TMyConexao a;
    QVERIFY(a.Conectar());
    comando(a, QStringLiteral("UPDATE VELURIN_USER SET ONLINE = 'OK' WHERE USUARIO = 'ZORVI'"));

    TMyConexao b;
    QString lido;
    std::unique_ptr<QThread> t(QThread::create([&] {
        if (!b.Conectar())
            return;
        b.Query1()->setSql({QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ZORVI'")});
        b.AbrirConsulta(b.Query1());
        lido = b.Query1()->isEmpty() ? QStringLiteral("(vazio)") : b.Query1()->field(0).asString();
        b.Desconectar(true);
    }));
    t->start();
    const bool semEspera = t->wait(30000);
    a.Desconectar(true);   // ends a wait, should there be one
    QVERIFY(t->wait(60000));
    QVERIFY2(semEspera, "the read waited for the other transaction");
    QCOMPARE(lido, QStringLiteral("OFF"));
}

QTEST_MAIN(TstConexao)
#include "tst_conexao.moc"
