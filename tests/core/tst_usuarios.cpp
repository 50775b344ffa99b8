// The user directory on the real server: listing, registering and login.
#include "BancoTeste.h"
#include "Conexao.h"
#include "Senha.h"

#include <QtTest>

using namespace velurin;
using namespace velurin::teste;

// Runs against the test database: initTestCase selects it, and init empties the tables before each
// test.
class TstUsuarios : public QObject
{
    Q_OBJECT

    static QString senhaGravada(const QString &usuario)
    {
        const auto linhas = consultar(QStringLiteral("SELECT SENHA FROM VELURIN_USER WHERE USUARIO = :U"), {usuario});
        // Returns the first column of the first row, or an empty string when the user has no row.
        return linhas.isEmpty() ? QString() : linhas.first().first().toString();
    }

    static void cadastrar(const QString &usuario, const QString &senha)
    {
        // Registers with no logged-in user argument, which is the case the duplicate-name test
        // refuses for existing names.
        TMyConexao c;
        QVERIFY(c.Conectar());
        c.CadastrarUsuarios(usuario, senha);
        c.Desconectar(true);
    }

private slots:
    void initTestCase() { usarBancoTeste(); }
    void init() { limparTabelas(); }

    void carregarSemUsuarioNaoConsulta()
    {
        // No name: nothing is read, so even an unreachable server is fine.
        escreverGlobalIni(QStringLiteral("[Global]\nHostName=localhost/3099\nDatabase=/nada.fdb\n"));
        TMyConexao c;
        // With no user name set, no command is issued (Comandos() is 0), so the unreachable host
        // in Global.ini is never contacted.
        c.CarregarUsuarios();
        QCOMPARE(c.UserList().Count(), 0);
        QCOMPARE(c.Comandos(), 0);
        // Writes the test configuration back; init does not rewrite Global.ini, so later tests
        // would otherwise keep the broken host.
        usarBancoTeste();
    }

    void carregarDeixaDeForaOProprio()
    {
        // "zorvi" is stored in lower case, yet setting "ZORVI" leaves it out, so the exclusion
        // ignores case.
        for (const char *nome : {"zorvi", "Beta", "GAMA"})
            executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES (:U, 'X')"), {QString::fromLatin1(nome)});
        TMyConexao c;
        QVERIFY(c.Conectar());
        c.SetUsuario(QStringLiteral("ZORVI"));
        // The list is filled without an explicit CarregarUsuarios call, and every entry starts as
        // "OFF".
        TUserList &lista = c.UserList();
        QStringList nomes;
        for (const auto &u : lista) {
            nomes << u->Usuario;
            QCOMPARE(u->Status, QStringLiteral("OFF"));
        }
        // The order in which the server returns rows is not assumed.
        nomes.sort();
        QCOMPARE(nomes, (QStringList{QStringLiteral("Beta"), QStringLiteral("GAMA")}));
        QCOMPARE(&c.UserList(), &lista);    // the same list object every time
        c.Desconectar(true);
    }

    void cadastroGravaHashDaMaiuscula()
    {
        cadastrar(QStringLiteral("novo"), QStringLiteral("segredo1"));
        const auto linhas = consultar(QStringLiteral("SELECT USUARIO, SENHA FROM VELURIN_USER"));
        QCOMPARE(linhas.size(), 1);
        // The name is stored in upper case, and the password is stored as a hash of its upper
        // case, never as clear text.
        QCOMPARE(linhas[0][0].toString(), QStringLiteral("NOVO"));
        const QString senha = linhas[0][1].toString();
        QVERIFY2(EhHashSenha(senha), qPrintable(senha));
        QVERIFY(!senha.contains(QStringLiteral("SEGREDO1")));
        QVERIFY(ConferirSenha(senha, QStringLiteral("SEGREDO1")));

    }

    void cadastroDeNomeExistente_data()
    {
        QTest::addColumn<QString>("logado");
        QTest::addColumn<bool>("aceito");
        QTest::newRow("ninguem logado") << QString() << false;
        QTest::newRow("outro usuario logado") << QStringLiteral("ANA") << false;
        // Only the same name in another case counts as the logged-in user changing their own
        // password.
        QTest::newRow("o proprio, noutra caixa") << QStringLiteral("Novo") << true;
    }

    // Nobody takes over an account by registering its name again: only the
    // user logged in on this workstation changes its own password so.
    void cadastroDeNomeExistente()
    {
        QFETCH(QString, logado);
        QFETCH(bool, aceito);
        cadastrar(QStringLiteral("novo"), QStringLiteral("segredo1"));
        cadastrar(QStringLiteral("ANA"), QStringLiteral("a"));
        TMyConexao c;
        QVERIFY(c.Conectar());
        QCOMPARE(c.CadastrarUsuarios(QStringLiteral("NoVo"), QStringLiteral("outra"), logado), aceito);
        QCOMPARE(c.MsgErro(), aceito ? QString() : QStringLiteral("Usuário já cadastrado!"));
        c.Desconectar(true);
        const QString senha = senhaGravada(QStringLiteral("NOVO"));
        // When accepted, the hash now matches OUTRA and no longer SEGREDO1; when refused, the old
        // hash stays.
        QCOMPARE(ConferirSenha(senha, QStringLiteral("OUTRA")), aceito);
        QCOMPARE(ConferirSenha(senha, QStringLiteral("SEGREDO1")), !aceito);
        // Re-registering never adds a row, whether it is accepted or not.
        QCOMPARE(consultar(QStringLiteral("SELECT USUARIO FROM VELURIN_USER")).size(), 2);
    }

    void login_data()
    {
        QTest::addColumn<QString>("usuario");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<bool>("aceito");
        QTest::addColumn<QString>("erro");
        QTest::newRow("certa") << "ZORVI" << "ABC123" << true << "";
        QTest::newRow("nome noutra caixa") << "zorvi" << "ABC123" << true << "";
        // The password "abc123" was stored from its upper case, so the lower-case entry is
        // accepted too.
        QTest::newRow("senha em minusculas como cadastrada") << "ZORVI" << "abc123" << true << "";
        QTest::newRow("senha errada") << "ZORVI" << "abc124" << false << "Senha não confere!";
        // An empty password gets the same message as a wrong one, while an unknown name gets its
        // own.
        QTest::newRow("senha vazia") << "ZORVI" << "" << false << "Senha não confere!";
        QTest::newRow("desconhecido") << "NINGUEM" << "ABC123" << false << "Usuário não Cadastrado!";
        QTest::newRow("acento em minuscula") << "josé" << "x" << true << "";
        QTest::newRow("acento noutra caixa") << "JOSé" << "x" << true << "";
        QTest::newRow("acento em maiuscula") << "JOSÉ" << "x" << true << "";
    }

    void login()
    {
        QFETCH(QString, usuario);
        QFETCH(QString, senha);
        QFETCH(bool, aceito);
        QFETCH(QString, erro);
        cadastrar(QStringLiteral("ZORVI"), QStringLiteral("abc123"));
        // Registered with every letter in upper case, the accented ones too.
        cadastrar(QStringLiteral("josé"), QStringLiteral("x"));
        TMyConexao c;
        QVERIFY(c.Conectar());
        QCOMPARE(c.ConectarUsuarios(usuario, senha), aceito);
        // The session goes on under the name as stored.
        const QString cadastrado = usuario.startsWith(QStringLiteral("JOS"), Qt::CaseInsensitive) ? QStringLiteral("JOSÉ")
                                                                                                  : QStringLiteral("ZORVI");
        QCOMPARE(c.Usuario(), aceito ? cadastrado : QString());
        QCOMPARE(c.MsgErro(), erro);
        c.Desconectar(true);
    }

    void senhaAntigaEmTextoPuro()
    {
        // As older installations stored it: the upper case in the clear.
        executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES ('ANTIGO', 'VELHA1')"));
        {
            TMyConexao c;
            QVERIFY(c.Conectar());
            // A wrong password against a clear-text row is refused.
            QVERIFY(!c.ConectarUsuarios(QStringLiteral("ANTIGO"), QStringLiteral("VELHA2")));
            c.Desconectar(true);
        }
        QCOMPARE(senhaGravada(QStringLiteral("ANTIGO")), QStringLiteral("VELHA1"));  // a refusal changes nothing
        {
            TMyConexao c;
            QVERIFY(c.Conectar());
            // The clear-text "VELHA1" accepts the lower-case entry, and a successful login
            // replaces it with a hash.
            QVERIFY(c.ConectarUsuarios(QStringLiteral("ANTIGO"), QStringLiteral("velha1")));
            c.Desconectar(true);
        }
        const QString agora = senhaGravada(QStringLiteral("ANTIGO"));
        QVERIFY2(EhHashSenha(agora), qPrintable(agora));
        TMyConexao c;
        QVERIFY(c.Conectar());
        // Login still works once the stored value is a hash.
        QVERIFY(c.ConectarUsuarios(QStringLiteral("ANTIGO"), QStringLiteral("VELHA1")));
        c.Desconectar(true);
    }

    void cadastroComServidorForaFalha()
    {
        // Only the host is unreachable, since the database path is the real test one.
        escreverGlobalIni(QStringLiteral("[Global]\nHostName=localhost/3099\nDatabase=%1\n").arg(bancoTeste()));
        TMyConexao c;
        QVERIFY(!c.Conectar());
        // Registration after a failed connection returns false with an "Erro ao " message.
        QVERIFY(!c.CadastrarUsuarios(QStringLiteral("X"), QStringLiteral("Y")));
        QVERIFY2(c.MsgErro().startsWith(QStringLiteral("Erro ao ")), qPrintable(c.MsgErro()));
        // The configuration is restored first so that the check reads the real database, which
        // must still have no users.
        usarBancoTeste();
        QVERIFY(consultar(QStringLiteral("SELECT USUARIO FROM VELURIN_USER")).isEmpty());
    }

    void nomeDuplicadoAoMesmoTempo()
    {
        // The unique key on the upper case refuses the second of two
        // registrations that both counted 0.
        executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES ('DUPLO', 'X')"));
        // executarSql reports the refused insert as a db::Error exception.
        QVERIFY_THROWS_EXCEPTION(db::Error,
            executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES ('duplo', 'Y')")));
    }
};

// No GUI application object is needed, unlike tst_uconst's clipboard test.
QTEST_GUILESS_MAIN(TstUsuarios)
#include "tst_usuarios.moc"
