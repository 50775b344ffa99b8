// The program on a private database (scripts/setup-firebird.sh --privado),
// through the real server: it finds out the mode by itself, registers
// through the server's sign-up procedure, logs in with the user's own
// account (the server checks the password, as typed), changes the own
// password, runs sessions that exchange messages as their users, and an
// older workstation is told why it cannot enter.
//
// The database is VELURIN_PRIVADO_TEST_DATABASE (made by the test fixture);
// the rows and accounts of each test are set up and removed as SYSDBA.
#include "BancoTeste.h"
#include "Conexao.h"
#include "Senha.h"
#include "Sessao.h"
#include "VelurinMensagens.h"
#include "Win1252.h"
#include "db/Eventos.h"
#include "db/Firebird.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

using namespace velurin;
using namespace velurin::teste;

namespace {

// Path of the private test database: the environment variable when it is set and non-empty,
// otherwise a fixed default file in the local Firebird data directory. Direta, usarPrivado and the
// event listener all build on it, so every step of a test reaches the same file.
QString arquivoPrivado()
{
    const QString env = qEnvironmentVariable("VELURIN_PRIVADO_TEST_DATABASE");
    return env.isEmpty() ? QStringLiteral("/var/lib/firebird/3.0/data/velurin-privado-test.fdb") : env;
}


// A connection of its own to the private database, with the given account.
struct Direta
{
    db::Database banco;
    db::Transaction transacao;
    // The constructor only fills in parameters and links the database and transaction to each
    // other; it does not attach by itself. The WIN1252 client character set is what lets accented
    // names such as JOÃO travel to the server. ROLE is added only for a non-empty role.
    Direta(const QString &usuario, const QString &senha, const QString &papel = {})
    {
        // "wait" makes a statement that meets a locked row block until the lock is released,
        // instead of failing at once; read_committed with rec_version lets it see rows other
        // connections have already committed.
        transacao.params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("wait")};
        banco.params = {QStringLiteral("USER_NAME=") + usuario, QStringLiteral("PASSWORD=") + senha,
                        QStringLiteral("LC_CTYPE=WIN1252")};
        if (!papel.isEmpty())
            banco.params << QStringLiteral("ROLE=") + papel;
        // The "localhost:" prefix makes the attachment go through the running server over the
        // network, not an embedded engine.
        banco.databaseName = QStringLiteral("localhost:") + arquivoPrivado();
        banco.setDefaultTransaction(&transacao);
        transacao.setDatabase(&banco);
    }
};

// Statements as SYSDBA, each committed.
void admin(const QString &sql, const QVariantList &parametros = {})
{
    Direta d(QStringLiteral("SYSDBA"), senhaAdmin());
    db::Query q(&d.banco);
    q.setSql({sql});
    std::vector<QString> nomes;
    // Binds parameters in order. parseMarkers lists the :names in the order they appear, and the
    // i-th value is set as text on the i-th name. The loop stops at the shorter list, so a marker
    // with no value stays unbound and a surplus value is ignored.
    db::parseMarkers(sql, &nomes);
    for (size_t i = 0; i < nomes.size() && i < size_t(parametros.size()); ++i)
        q.paramByName(nomes[i]).setString(parametros[qsizetype(i)].toString());
    q.execSql();
    // Each call opens and closes its own SYSDBA attachment, so a statement never shares a
    // transaction with the next one.
    d.banco.close();
}

// Returns the first column of the first row as text, binding values as admin does. With no row it
// returns the marker "<nenhuma>", so comparing it with an expected value fails visibly rather than
// matching an empty string. Later rows are never read.
QString valorAdmin(const QString &sql, const QVariantList &parametros = {})
{
    Direta d(QStringLiteral("SYSDBA"), senhaAdmin());
    db::Query q(&d.banco);
    q.setSql({sql});
    std::vector<QString> nomes;
    db::parseMarkers(sql, &nomes);
    for (size_t i = 0; i < nomes.size() && i < size_t(parametros.size()); ++i)
        q.paramByName(nomes[i]).setString(parametros[qsizetype(i)].toString());
    q.open();
    const QString v = q.eof() ? QStringLiteral("<nenhuma>") : q.field(0).asString();
    q.close();
    d.banco.close();
    return v;
}

bool temConta(const QString &nome)
{
    // The match on SEC$USER_NAME is exact, so the name must be given in its stored form, e.g.
    // "NOVO" and not "novo"; the count comes back as text and only "1" counts as present.
    return valorAdmin(QStringLiteral("SELECT COUNT(*) FROM SEC$USERS WHERE SEC$USER_NAME = :N"), {nome}) == u"1";
}

// Every user goes, with its account; the reserved names stay.
void limparPrivado()
{
    admin(QStringLiteral("DELETE FROM VELURIN_MENSAGENS"));
    QStringList contas;
    {
        Direta d(QStringLiteral("SYSDBA"), senhaAdmin());
        db::Query q(&d.banco);
        // The three reserved names are kept out of the list, so they survive every cleanup. TRIM
        // removes trailing blanks, so the quoted name in DROP USER is the exact stored one.
        q.setSql({QStringLiteral("SELECT TRIM(SEC$USER_NAME) FROM SEC$USERS "
                                 "WHERE SEC$USER_NAME NOT IN ('SYSDBA', 'VELURIN_REGISTRO', 'MALVOK')")});
        for (q.open(); !q.eof(); q.next())
            contas << q.field(0).asString();
        // The query and this attachment are closed before any DROP USER runs; each drop below
        // opens its own SYSDBA attachment through admin.
        q.close();
        d.banco.close();
    }
    for (const QString &c : contas)
        admin(QStringLiteral("DROP USER \"%1\"").arg(c));
    // Only rows in the two states ATIVO and REMOVIDO are deleted; rows in any other state stay for
    // the next test.
    admin(QStringLiteral("DELETE FROM VELURIN_USUARIOS WHERE SITUACAO IN ('ATIVO', 'REMOVIDO')"));
}

// The server's numbers of the connections of an account.
QList<qint64> conexoesDe(const QString &usuario)
{
    QList<qint64> ids;
    Direta d(QStringLiteral("SYSDBA"), senhaAdmin());
    db::Query q(&d.banco);
    // Filtered by user, so the SYSDBA attachment that runs this query is not counted.
    q.setSql({QStringLiteral("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$USER = :U")});
    q.paramByName(QStringLiteral("U")).setString(usuario);
    for (q.open(); !q.eof(); q.next())
        ids << q.field(0).asString().toLongLong();
    q.close();
    d.banco.close();
    return ids;
}

// A user registered through the program, as the login dialog does.
void registrar(const QString &nome, const QString &senha)
{
    TSessao s;
    const TResposta r = s.Cadastrar(nome, senha);
    // A failed check marks the test as failed and returns from this helper only; the calling test
    // then goes on to its next step.
    QVERIFY2(r.aceita(), qPrintable(TextoResultado(r)));
}

// An account and its row made as an administrator would (no rules on the
// name: a user kept from before).
void contaDireta(const QString &nome, const QString &senha)
{
    // The row is inserted before the account exists, and it skips the program's name rules. CREATE
    // USER quotes the name, so the account keeps exactly the case given, e.g. ANã with its
    // lower-case ã.
    admin(QStringLiteral("INSERT INTO VELURIN_USUARIOS (USUARIO, SITUACAO) VALUES (:N, 'ATIVO')"), {nome});
    Direta d(QStringLiteral("SYSDBA"), senhaAdmin());
    db::Query q(&d.banco);
    q.setSql({QStringLiteral("CREATE USER \"%1\" PASSWORD '%2'").arg(nome, senha)});
    q.execSql();
    d.banco.close();
}

} // namespace

// Every test starts from an emptied private database (init) with the program's INI pointing at it.
// Accounts are then made either through the program (registrar) or directly as SYSDBA
// (contaDireta).
class TstPrivado : public QObject
{
    Q_OBJECT

    void usarPrivado()
    {
        // Gives the program's global INI the local host and the private file, so TMyConexao and
        // TSessao objects created afterwards attach there.
        escreverGlobalIni(QStringLiteral("[Global]\nHostName=localhost\nDatabase=%1\n").arg(arquivoPrivado()));
    }

private slots:
    void initTestCase()
    {
        // The whole case is skipped, not failed, when the administrator password cannot be read.
        if (senhaAdmin().isEmpty())
            QSKIP("the SYSDBA password is readable by root only");
        usarPrivado();
        // The presence of the VELURIN_MENSAGENS table is what marks the database as the private
        // kind; any other count than "1" skips the case.
        if (valorAdmin(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'VELURIN_MENSAGENS'")) != u"1")
            QSKIP("the test database is not private");
    }
    void init()
    {
        // The INI is rewritten before each test because modo() leaves it pointing at the open
        // database.
        usarPrivado();
        limparPrivado();
    }
    // Removes the INI that usarPrivado and modo() wrote.
    void cleanupTestCase() { removerGlobalIni(); }

    // The name rules the program checks before any statement (the same as
    // the server's VELURIN_NOME_INVALIDO).
    void nomes_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<bool>("valido");
        QTest::newRow("simples") << "ALFA" << true;
        // Lower-case accented letters are allowed, as in "JOãO"; only the plain a-z row is
        // refused.
        QTest::newRow("acentos") << "JOÃO" << true;
        QTest::newRow("acento minusculo") << "JOãO" << true;
        QTest::newRow("espaco e sinais") << "ANA MARIA_2.0-X" << true;
        QTest::newRow("vazio") << "" << false;
        QTest::newRow("a-z") << "alfa" << false;
        QTest::newRow("aspas") << "A\" GRANT ADMIN ROLE" << false;
        QTest::newRow("apostrofo") << "D'ARC" << false;
        QTest::newRow("ponto e virgula") << "A;B" << false;
        QTest::newRow("controle") << "A\tB" << false;
        QTest::newRow("espaco nas pontas") << " ALFA" << false;
        // Twenty-one letters is over the length limit.
        QTest::newRow("longo") << "ABCDEFGHIJKLMNOPQRSTU" << false;
        QTest::newRow("fora do WIN1252") << "ΩMEGA" << false;
        // "$" is outside the allowed characters, so names shaped like system roles are refused.
        QTest::newRow("cifrao") << "RDB$ADMIN" << false;
    }
    // First compares the program's own check, where an empty reason means the name is valid. Then
    // it asks the server the same question, but only for names WIN1252 can carry: "ΩMEGA" stops
    // after the first compare. COALESCE turns the server's NULL into '', and RDB$DATABASE has one
    // row, so an empty answer means the name is valid.
    void nomes()
    {
        QFETCH(QString, nome);
        QFETCH(bool, valido);
        QCOMPARE(MotivoNomeInvalido(nome).isEmpty(), valido);
        // The server agrees (about what a WIN1252 connection can send it).
        if (!win1252::canEncode(nome))
            return;
        const QString servidor =
            valorAdmin(QStringLiteral("SELECT COALESCE(VELURIN_NOME_INVALIDO(:N), '') FROM RDB$DATABASE"), {nome});
        QCOMPARE(servidor.isEmpty(), valido);
    }

    // The program finds out by itself: an open database and a private one.
    void modo()
    {
        // The mode is read from a connection that uses the INI written by init, which is the
        // private file.
        TMyConexao privada;
        QCOMPARE(privada.Modo(), TModoBanco::Privado);
        // The public account asked for encryption, and got it.
        QCOMPARE(privada.Banco()->probe(QStringLiteral("SELECT RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') FROM RDB$DATABASE"))
                     .value(0),
                 QStringLiteral("TRUE"));
        privada.Desconectar(true);
        // Points the INI at the open test database. The next init points it back to the private
        // one.
        escreverGlobalIni(QStringLiteral("[Global]\nHostName=localhost\nDatabase=%1\n")
                              .arg(qEnvironmentVariable("VELURIN_ABERTO_TEST_DATABASE")));
        TMyConexao aberta;
        QCOMPARE(aberta.Modo(), TModoBanco::Aberto);
        aberta.Desconectar(true);
    }

    void cadastro_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<int>("resultado");
        QTest::addColumn<QString>("texto");
        // Stored names are in upper case, with accents kept: "maría" becomes MARÍA.
        QTest::addColumn<QString>("conta");     // the account that must exist afterwards ("" none)
        const int aceito = int(TResultado::Aceito), ja = int(TResultado::JaCadastrado), falhou = int(TResultado::Falhou);
        QTest::newRow("novo") << "novo" << "Segredo 1" << aceito << "" << "NOVO";
        QTest::newRow("acentuado") << "maría" << "x" << aceito << "" << "MARÍA";
        QTest::newRow("senha com aspas") << "ASPAS" << "a'b\"c" << aceito << "" << "ASPAS";
        QTest::newRow("tomado") << "ALFA" << "x" << ja << "Usuário já cadastrado!" << "";
        // A name differing only in case from the existing ALFA is still taken.
        QTest::newRow("tomado noutra caixa") << "alfa" << "x" << ja << "Usuário já cadastrado!" << "";
        // Here only the case of the accented letter differs: JOãO against the registered JOÃO.
        QTest::newRow("parecido so no acento") << "JOãO" << "x" << ja << "Usuário já cadastrado!" << "";
        QTest::newRow("SYSDBA") << "sysdba" << "x" << ja << "Usuário já cadastrado!" << "";
        QTest::newRow("conta publica") << "MALVOK" << "x" << ja << "Usuário já cadastrado!" << "";
        QTest::newRow("registrador") << "VELURIN_REGISTRO" << "x" << ja << "Usuário já cadastrado!" << "";
        // This name's row stays after its account is dropped (see cadastro), so the name remains
        // taken.
        QTest::newRow("removido") << "REMOVIDO" << "x" << ja << "Usuário já cadastrado!" << "";
        QTest::newRow("nome que injeta") << "A\" GRANT ADMIN ROLE" << "x" << falhou
                                         << "O nome só pode ter letras, algarismos, espaço, \"_\", \"-\" e \".\"." << "";
        QTest::newRow("senha vazia") << "VAZIA" << "" << falhou << "A senha está em branco." << "";
        QTest::newRow("senha com controle") << "CONTROLE" << "a\nb" << falhou << "A senha tem caracteres de controle." << "";
    }
    void cadastro()
    {
        QFETCH(QString, nome);
        QFETCH(QString, senha);
        QFETCH(int, resultado);
        QFETCH(QString, texto);
        QFETCH(QString, conta);
        // Fixture for every row: ALFA, JOÃO and REMOVIDO are registered. REMOVIDO is then marked
        // removed and its account dropped, so the name has a row but no server account.
        registrar(QStringLiteral("ALFA"), QStringLiteral("alfa-1"));
        registrar(QStringLiteral("JOÃO"), QStringLiteral("joão-1"));
        registrar(QStringLiteral("REMOVIDO"), QStringLiteral("r"));
        admin(QStringLiteral("UPDATE VELURIN_USUARIOS SET SITUACAO = 'REMOVIDO' WHERE USUARIO = 'REMOVIDO'"));
        admin(QStringLiteral("DROP USER REMOVIDO"));
        // Snapshot of all account names, used to show that a refused registration neither created
        // nor dropped any account.
        const QString contasAntes = valorAdmin(QStringLiteral("SELECT LIST(SEC$USER_NAME) FROM SEC$USERS"));

        TSessao s;
        const TResposta r = s.Cadastrar(nome, senha);
        QCOMPARE(int(r.resultado), resultado);
        QCOMPARE(TextoResultado(r), texto);
        if (conta.isEmpty()) {
            QCOMPARE(valorAdmin(QStringLiteral("SELECT LIST(SEC$USER_NAME) FROM SEC$USERS")), contasAntes);
            return;
        }
        // r.usuario holds the stored form, e.g. "NOVO" for "novo".
        QCOMPARE(r.usuario, conta);
        QVERIFY(temConta(conta));
        QCOMPARE(valorAdmin(QStringLiteral("SELECT SITUACAO FROM VELURIN_USUARIOS WHERE USUARIO = :N"), {conta}),
                 QStringLiteral("ATIVO"));
        // The password as typed is the account's.
        TSessao l;
        // A fresh session logs in with the name and password exactly as typed, including the
        // quotes in "a'b\"c".
        QVERIFY(l.Verificar(nome, senha).aceita());
    }

    // Two registrations of one name at the same moment (the second typed
    // with its accented letter in the other case): one account.
    void cadastroAoMesmoTempo()
    {
        // Each thread uses a TMyConexao of its own. The counter is atomic because both threads may
        // increment it.
        std::atomic<int> aceitos{0};
        auto tentar = [&aceitos](const QString &nome) {
            TMyConexao c;
            if (c.Conectar() && c.CadastrarUsuarios(nome, QStringLiteral("x")))
                ++aceitos;
            // Errors on disconnect are swallowed: an exception leaving a std::thread function
            // would call std::terminate and end the whole test run.
            try {
                c.Desconectar(true);
            } catch (const db::Error &) {
            }
        };
        std::thread a(tentar, QStringLiteral("MARIÃ"));
        std::thread b(tentar, QStringLiteral("MARIã"));
        a.join();
        b.join();
        // "MARIÃ" and "MARIã" are one name once upper-cased, so exactly one attempt may win. That
        // means one row and one account, whichever thread it was.
        QCOMPARE(aceitos.load(), 1);
        QCOMPARE(valorAdmin(QStringLiteral("SELECT COUNT(*) FROM VELURIN_USUARIOS WHERE UPPER(USUARIO) = UPPER('MARIÃ')")),
                 QStringLiteral("1"));
        QCOMPARE(valorAdmin(QStringLiteral("SELECT COUNT(*) FROM SEC$USERS WHERE SEC$USER_NAME STARTING WITH 'MARI'")),
                 QStringLiteral("1"));
    }

    void login_data()
    {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<int>("resultado");
        // armazenado is the expected r.usuario: the stored name on acceptance, otherwise empty.
        QTest::addColumn<QString>("armazenado");
        const int aceito = int(TResultado::Aceito), nao = int(TResultado::NaoCadastrado),
                  senha = int(TResultado::SenhaNaoConfere);
        QTest::newRow("certa") << "ALFA" << "Alfa-Senha1" << aceito << "ALFA";
        QTest::newRow("nome em minusculas") << "alfa" << "Alfa-Senha1" << aceito << "ALFA";
        // Passwords are compared exactly as typed, so a change of case alone is refused.
        QTest::newRow("senha noutra caixa") << "ALFA" << "alfa-senha1" << senha << "";
        QTest::newRow("senha em maiusculas") << "ALFA" << "ALFA-SENHA1" << senha << "";
        QTest::newRow("senha errada") << "ALFA" << "outra" << senha << "";
        QTest::newRow("senha vazia") << "ALFA" << "" << senha << "";
        QTest::newRow("desconhecido") << "NINGUEM" << "x" << nao << "";
        // A name that breaks the rules answers NaoCadastrado, not a name-rule error.
        QTest::newRow("nome invalido") << "A\"B" << "x" << nao << "";
        QTest::newRow("acentuado") << "joão" << "joão-Senha" << aceito << "JOÃO";
        // "anã" finds the account kept as ANã, and the answer carries that stored form.
        QTest::newRow("guardado noutra caixa") << "anã" << "ana-Senha" << aceito << "ANã";
        QTest::newRow("guardado noutra caixa, senha errada") << "anã" << "ANA-SENHA" << senha << "";
        // The reserved and removed names answer NaoCadastrado even with the password that
        // estacaoAntigaRecusada attaches with.
        QTest::newRow("conta publica") << "MALVOK" << "kepwaz" << nao << "";
        QTest::newRow("registrador") << "VELURIN_REGISTRO" << "x" << nao << "";
        QTest::newRow("removido") << "REMOVIDO" << "r" << nao << "";
    }
    void login()
    {
        QFETCH(QString, usuario);
        QFETCH(QString, senha);
        QFETCH(int, resultado);
        QFETCH(QString, armazenado);
        registrar(QStringLiteral("ALFA"), QStringLiteral("Alfa-Senha1"));
        // Registered in lower case, so its stored name is JOÃO, as the "acentuado" row expects.
        registrar(QStringLiteral("joão"), QStringLiteral("joão-Senha"));
        // Kept from before with a lower-case accented letter.
        contaDireta(QStringLiteral("ANã"), QStringLiteral("ana-Senha"));
        registrar(QStringLiteral("REMOVIDO"), QStringLiteral("r"));
        admin(QStringLiteral("UPDATE VELURIN_USUARIOS SET SITUACAO = 'REMOVIDO' WHERE USUARIO = 'REMOVIDO'"));
        admin(QStringLiteral("DROP USER REMOVIDO"));

        TSessao s;
        const TResposta r = s.Verificar(usuario, senha);
        QCOMPARE(int(r.resultado), resultado);
        QCOMPARE(r.usuario, armazenado);
        if (resultado == int(TResultado::SenhaNaoConfere))
            QCOMPARE(TextoResultado(r), QStringLiteral("Senha não confere!"));
        if (resultado == int(TResultado::NaoCadastrado))
            QCOMPARE(TextoResultado(r), QStringLiteral("Usuário não Cadastrado!"));
    }

    // SYSDBA holds an account but is no Velurin user.
    void sysdbaNaoEntra()
    {
        TSessao s;
        // The real SYSDBA password is used, so the refusal comes from the account not being a
        // Velurin user, not from a wrong password.
        QCOMPARE(int(s.Verificar(QStringLiteral("SYSDBA"), senhaAdmin()).resultado), int(TResultado::NaoCadastrado));
    }

    // A login attaches as the user, encrypted, with the Velurin role.
    void loginComAPropriaConta()
    {
        registrar(QStringLiteral("ALFA"), QStringLiteral("Alfa-Senha1"));
        TMyConexao c;
        QVERIFY(c.ConectarUsuarios(QStringLiteral("ALFA"), QStringLiteral("Alfa-Senha1")));
        const QStringList linha = c.Banco()->probe(
            QStringLiteral("SELECT CURRENT_USER, CURRENT_ROLE, RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') FROM RDB$DATABASE"));
        QCOMPARE(linha, (QStringList{QStringLiteral("ALFA"), QStringLiteral("VELURIN"), QStringLiteral("TRUE")}));
        // The parameter list itself must demand wire encryption, not only get it by chance.
        QVERIFY(c.Banco()->params.contains(QStringLiteral("CONFIG=WireCrypt = Required")));
        c.Desconectar(true);
        // The session's connections need the password its login gave: none
        // kept, none attached.
        TMyConexao outra(QStringLiteral("ALFA"));
        QVERIFY(!outra.Conectar());
        QVERIFY2(outra.MsgErro().contains(QStringLiteral("não está guardada")), qPrintable(outra.MsgErro()));
    }

    // An older workstation (the account of Defaults.ini, no role) is refused
    // at the door with a text that says why; it shows what it receives as
    // UTF-8.
    void estacaoAntigaRecusada()
    {
        // A lower-case user name with no role, as the older workstation attaches.
        Direta d(QStringLiteral("malvok"), QStringLiteral("kepwaz"));
        try {
            d.banco.connect();
            // Reaching this line means the attachment succeeded; the expected path is the
            // db::Error below.
            QFAIL("attached");
        } catch (const db::Error &erro) {
            // The accented texts are compared as decoded strings, so the server's message must
            // arrive correctly decoded, not only arrive.
            QVERIFY2(erro.message().contains(QStringLiteral("Este banco de dados do Velurin é privado")), qPrintable(erro.message()));
            QVERIFY2(erro.message().contains(QStringLiteral("Instale nesta estação o Velurin novo")), qPrintable(erro.message()));
        }
    }

    // The own password changes with ALTER CURRENT USER while the session
    // runs; the session's thread reconnects with the new one.
    void trocaDaPropriaSenha()
    {
        registrar(QStringLiteral("ALFA"), QStringLiteral("velha-1"));
        registrar(QStringLiteral("BETA"), QStringLiteral("beta-1"));
        TSessao s;
        // A short cycle pause, so the session's thread runs its loop often enough for the waits
        // below.
        s.DefinirPausaCiclo(200);
        // The lower-case "alfa" is accepted, and Iniciar is then given the stored name.
        QVERIFY(s.Verificar(QStringLiteral("alfa"), QStringLiteral("velha-1")).aceita());
        QString erro;
        QVERIFY2(s.Iniciar(QStringLiteral("ALFA"), nullptr, &erro), qPrintable(erro));
        QList<TEstadoConexao> estados;
        connect(&s, &TSessao::estadoConexao, this, [&](const TEstadoConexao &e) { estados << e; });
        // Waits until the latest state reported shows the session's thread connected, up to 10
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!estados.isEmpty() && estados.last().Conectado, 10000);

        // Another's name is no password change.
        QCOMPARE(int(s.Cadastrar(QStringLiteral("BETA"), QStringLiteral("minha")).resultado), int(TResultado::JaCadastrado));
        // Cadastrar with the session's own name, in any case, changes the password of the
        // logged-in user instead of registering.
        const TResposta r = s.Cadastrar(QStringLiteral("alfa"), QStringLiteral("Nova-Senha 2"));
        QVERIFY2(r.aceita(), qPrintable(TextoResultado(r)));
        TSessao outra;
        // A separate session confirms on the server that the old password stopped working and the
        // new one works.
        QCOMPARE(int(outra.Verificar(QStringLiteral("ALFA"), QStringLiteral("velha-1")).resultado), int(TResultado::SenhaNaoConfere));
        QVERIFY(outra.Verificar(QStringLiteral("ALFA"), QStringLiteral("Nova-Senha 2")).aceita());

        // The thread's connection goes; it comes back as ALFA, which only
        // the new password can do.
        const QList<qint64> antes = conexoesDe(QStringLiteral("ALFA"));
        QVERIFY(!antes.isEmpty());
        // The newest of ALFA's current attachments; any number above it can only be a reconnection
        // after the abort.
        const qint64 ultima = *std::max_element(antes.begin(), antes.end());
        s.Thread()->Abortar();
        auto voltou = [&] {
            const QList<qint64> agora = conexoesDe(QStringLiteral("ALFA"));
            return std::any_of(agora.begin(), agora.end(), [&](qint64 id) { return id > ultima; });
        };
        // A new attachment as ALFA can only be made with the new password, since the old one is
        // refused (see the check above).
        QTRY_VERIFY_WITH_TIMEOUT(voltou(), 15000);
        QVERIFY(estados.last().Conectado);
        std::optional<TFimSessao> fim;
        // Connected before Encerrar is called, so the signal that Encerrar leads to cannot be
        // missed.
        connect(&s, &TSessao::encerrada, this, [&](const TFimSessao &f) { fim = f; });
        s.Encerrar(3000);
        QTRY_VERIFY_WITH_TIMEOUT(fim.has_value(), 6000);
        QVERIFY(fim->completo());
        // Ending the session leaves the user's ONLINE column at OFF.
        QCOMPARE(valorAdmin(QStringLiteral("SELECT ONLINE FROM VELURIN_USUARIOS WHERE USUARIO = 'ALFA'")), QStringLiteral("OFF"));
    }

    // A password the administrator gave: the login says so, the server
    // takes no message until the user chose its own, and then the queued
    // one goes.
    void senhaProvisoria()
    {
        registrar(QStringLiteral("ALFA"), QStringLiteral("dada-1"));
        registrar(QStringLiteral("BETA"), QStringLiteral("beta-1"));
        // The administrator marks ALFA's password as provisional directly in the row.
        admin(QStringLiteral("UPDATE VELURIN_USUARIOS SET TROCAR_SENHA = 1 WHERE USUARIO = 'ALFA'"));
        TSessao s;
        s.DefinirPausaCiclo(200);
        const TResposta r = s.Verificar(QStringLiteral("ALFA"), QStringLiteral("dada-1"));
        QVERIFY(r.aceita());
        QVERIFY(r.trocarSenha);
        QVERIFY(TextoSenhaProvisoria(r.usuario).contains(QStringLiteral("escolha uma senha sua")));
        QString erro;
        QVERIFY2(s.Iniciar(QStringLiteral("ALFA"), nullptr, &erro), qPrintable(erro));
        QStringList erros;
        // Only notifications flagged as errors are collected.
        connect(&s, &TSessao::notificacao, this, [&](const QString &t, bool e) {
            if (e)
                erros << t;
        });
        QVERIFY(s.Enviar(QStringLiteral("BETA"), QStringLiteral("MSG"), QStringLiteral("esperou")));
        QTRY_VERIFY_WITH_TIMEOUT(erros.join(u'\n').contains(QStringLiteral("escolha uma senha sua")), 10000);
        // While the password is provisional, the queued message is stored nowhere: zero rows.
        QCOMPARE(valorAdmin(QStringLiteral("SELECT COUNT(*) FROM VELURIN_MENSAGENS")), QStringLiteral("0"));
        QVERIFY(s.Cadastrar(QStringLiteral("ALFA"), QStringLiteral("minha-2")).aceita());
        // Choosing a password clears the flag on the server, and the queued message then reaches
        // the table within 10 seconds.
        QCOMPARE(valorAdmin(QStringLiteral("SELECT TROCAR_SENHA FROM VELURIN_USUARIOS WHERE USUARIO = 'ALFA'")), QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(valorAdmin(QStringLiteral("SELECT MENSAGEM FROM VELURIN_MENSAGENS")), QStringLiteral("esperou"), 10000);
        TSessao outra;
        const TResposta depois = outra.Verificar(QStringLiteral("ALFA"), QStringLiteral("minha-2"));
        QVERIFY(depois.aceita());
        // A later login no longer asks for a password change.
        QVERIFY(!depois.trocarSenha);
        std::optional<TFimSessao> fim;
        connect(&s, &TSessao::encerrada, this, [&](const TFimSessao &f) { fim = f; });
        s.Encerrar(3000);
        QTRY_VERIFY_WITH_TIMEOUT(fim.has_value(), 6000);
    }

    // Two sessions of this process, each as its own user: a message and an
    // attention call go, woken by events, and the presence shows.
    void duasSessoesConversam()
    {
        registrar(QStringLiteral("ALFA"), QStringLiteral("alfa-1"));
        registrar(QStringLiteral("BETA"), QStringLiteral("beta-1"));
        TSessao a, b;
        for (TSessao *s : {&a, &b})
            s->DefinirPausaCiclo(300);
        QVERIFY(a.Verificar(QStringLiteral("ALFA"), QStringLiteral("alfa-1")).aceita());
        QStringList outros;
        QString erro;
        QVERIFY2(a.Iniciar(QStringLiteral("ALFA"), &outros, &erro), qPrintable(erro));
        // The list of other users holds BETA only; ALFA itself is not in it.
        QCOMPARE(outros, QStringList{QStringLiteral("BETA")});
        QVERIFY(b.Verificar(QStringLiteral("BETA"), QStringLiteral("beta-1")).aceita());
        QVERIFY2(b.Iniciar(QStringLiteral("BETA"), nullptr, &erro), qPrintable(erro));
        bool eventos = false;
        // Only the latest state's Eventos flag is kept, so the wait below holds once B is woken by
        // events.
        connect(&b, &TSessao::estadoConexao, this, [&](const TEstadoConexao &e) { eventos = e.Eventos; });
        QStringList recebidas;
        // Plain messages and attention calls arrive through separate signals: MSG on
        // mensagemRecebida and AVS on avisoRecebido.
        connect(&b, &TSessao::mensagemRecebida, this, [&](const TMsgRecebida &m) { recebidas << m.Origem + u':' + m.Msg; });
        QStringList avisos;
        connect(&b, &TSessao::avisoRecebido, this, [&](const TMsgRecebida &m) { avisos << m.Origem; });
        QStringList presencas;
        connect(&a, &TSessao::presencaMudou, this, [&](const TUserStatus &u) { presencas << u.Usuario + u' ' + u.Status; });
        QTRY_VERIFY_WITH_TIMEOUT(eventos, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(presencas.contains(QStringLiteral("BETA OK")), 10000);
        QVERIFY(a.Enviar(QStringLiteral("BETA"), QStringLiteral("MSG"), QStringLiteral("olá, Beta")));
        QVERIFY(a.Enviar(QStringLiteral("BETA"), QStringLiteral("AVS"), QStringLiteral("Aviso...")));
        QTRY_COMPARE_WITH_TIMEOUT(recebidas, QStringList{QStringLiteral("ALFA:olá, Beta")}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(avisos, QStringList{QStringLiteral("ALFA")}, 10000);
        // Both rows from ALFA end with FLAG 'OK' once delivered, hence a count of 2.
        QCOMPARE(valorAdmin(QStringLiteral("SELECT COUNT(*) FROM VELURIN_MENSAGENS WHERE ORIGEM = 'ALFA' AND FLAG = 'OK'")),
                 QStringLiteral("2"));
        int fins = 0;
        for (TSessao *s : {&a, &b}) {
            // A complete end adds 1 and any other end adds 100. So 2 is reached only when both
            // ends are complete; one incomplete end gives 101 and the compare never succeeds.
            connect(s, &TSessao::encerrada, this, [&](const TFimSessao &f) { fins += f.completo() ? 1 : 100; });
            s->Encerrar(3000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(fins, 2, 8000);
    }

    // An "OFF" to another user is refused unless the sender is an
    // administrator: the refused one stays in nobody's table.
    void offSoDoAdministrador()
    {
        registrar(QStringLiteral("ALFA"), QStringLiteral("alfa-1"));
        registrar(QStringLiteral("BETA"), QStringLiteral("beta-1"));
        TMyConexao c;
        // ALFA attaches with its own account, so the server judges the insert as coming from ALFA.
        QVERIFY(c.ConectarUsuarios(QStringLiteral("ALFA"), QStringLiteral("alfa-1")));
        db::Query *q = c.Query1();
        const QString inserir = QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                                               "VALUES ('ALFA', 'BETA', 'OFF', '', CURRENT_DATE, CURRENT_TIME, 'NO')");
        q->setSql({inserir});
        try {
            q->execSql();
            QFAIL("an OFF to another went through");
        } catch (const db::Error &erro) {
            QVERIFY2(erro.message().contains(QStringLiteral("Só um administrador encerra o programa de outro usuário.")),
                     qPrintable(erro.message()));
        }
        // Rolls back the failed statement's transaction before trying again.
        c.Transacao()->rollback();
        // Made an administrator from a separate SYSDBA attachment; because the transactions are
        // read-committed, ALFA's next statement sees the change.
        admin(QStringLiteral("UPDATE VELURIN_USUARIOS SET ADMINISTRADOR = 1 WHERE USUARIO = 'ALFA'"));
        q->setSql({inserir});
        q->execSql();
        c.Transacao()->commit();
        c.Desconectar(true);
        // The row is written through VELURIN_MSG and counted in VELURIN_MENSAGENS. A count of 1
        // means the refused attempt left no row and only the administrator's insert remains.
        QCOMPARE(valorAdmin(QStringLiteral("SELECT COUNT(*) FROM VELURIN_MENSAGENS WHERE COMANDO = 'OFF'")), QStringLiteral("1"));
    }

    // What the server cannot hide: any user may listen to another's event
    // and learns when that user gets a message (not from whom, nor what).
    void eventoDeOutroRevelaQuando()
    {
        registrar(QStringLiteral("ALFA"), QStringLiteral("alfa-1"));
        registrar(QStringLiteral("BETA"), QStringLiteral("beta-1"));
        registrar(QStringLiteral("MALA"), QStringLiteral("mala-1"));
        // Atomic, since the listener's callback updates the counters while the test's waits read
        // them.
        std::atomic<int> postados{0}, prontos{0};
        // MALA listens, with its own account and the Velurin role, to the event named after BETA.
        db::EventListener ouvinte({QStringLiteral("USER_NAME=MALA"), QStringLiteral("PASSWORD=mala-1"),
                                   QStringLiteral("LC_CTYPE=WIN1252"), QStringLiteral("ROLE=VELURIN")},
                                  QStringLiteral("localhost:") + arquivoPrivado(), QByteArrayLiteral("VELURIN_MSG_BETA"),
                                  [&](db::EventListener::Kind k, const QString &) {
                                      if (k == db::EventListener::Kind::Posted)
                                          ++postados;
                                      if (k == db::EventListener::Kind::Ready)
                                          ++prontos;
                                  });
        ouvinte.start();
        // The insert waits until the listener reports Ready, so the event posted by the commit
        // below cannot go unseen.
        QTRY_VERIFY_WITH_TIMEOUT(prontos > 0, 10000);
        TMyConexao c;
        QVERIFY(c.ConectarUsuarios(QStringLiteral("ALFA"), QStringLiteral("alfa-1")));
        db::Query *q = c.Query1();
        q->setSql({QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                                  "VALUES ('ALFA', 'BETA', 'MSG', 'oi', CURRENT_DATE, CURRENT_TIME, 'NO')")});
        q->execSql();
        // The event is posted when the insert is committed.
        c.Transacao()->commit();
        c.Desconectar(true);
        QTRY_VERIFY_WITH_TIMEOUT(postados > 0, 10000);
        ouvinte.stop();
        // ...but it reads nothing of it.
        TMyConexao m;
        QVERIFY(m.ConectarUsuarios(QStringLiteral("MALA"), QStringLiteral("mala-1")));
        // Through VELURIN_MSG, MALA sees none of the message sent to BETA: a count of "0".
        QCOMPARE(m.Banco()->probe(QStringLiteral("SELECT COUNT(*) FROM VELURIN_MSG")).value(0), QStringLiteral("0"));
        m.Desconectar(true);
    }
};

// Runs the tests without a GUI application. The moc include is needed because the class with
// Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TstPrivado)
#include "tst_privado.moc"
