// Several addressees, delivered marks and away/busy, through velurin-peer
// workstations on the real server: one text to several people is one
// ordinary row per addressee (read as such by a workstation that only
// polls and, on an open database, by an older program's plain SQL), marked
// with all of them; the sender hears when each was taken, with events and
// without; a line naming somebody who is not registered is refused whole;
// the state travels beside the presence, which stays "OK".
#include "BancoTeste.h"
#include "EstacaoTeste.h"
#include "Mensagens.h"

#include <QtTest>

#include <map>
#include <memory>

using namespace velurin;
using namespace velurin::teste;

namespace {

bool cadastrar(const QStringList &nomes) { return cadastrarEstacoes(nomes); }
std::unique_ptr<EstacaoTeste> iniciar(const QString &nome, const QStringList &args = {})
{
    return iniciarEstacao(nome, args);
}

} // namespace

class TstVarios : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { usarBancoTeste(); }
    void init() { limparTabelas(); }

    // One text to five: three running (one of them only polls), one
    // offline, and on an open database one older program that reads the
    // table by plain SQL. Each gets it once, as an ordinary message; the
    // sender is told each delivery, the offline one's at its login.
    void umTextoACinco()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA"), QStringLiteral("DB"), QStringLiteral("DC"),
                           QStringLiteral("DD")}));
        const bool antiga = !bancoPrivado();
        if (antiga)
            cadastrarNoBanco(QStringLiteral("VELHA"), QStringLiteral("x"), QStringLiteral("OK"));
        auto rem = iniciar(QStringLiteral("REM"));
        auto da = iniciar(QStringLiteral("DA"));
        auto db = iniciar(QStringLiteral("DB"), {QStringLiteral("--sem-eventos")});
        auto dc = iniciar(QStringLiteral("DC"));
        for (auto *e : {rem.get(), da.get(), db.get(), dc.get()})
            QVERIFY2(e->aguardar("PRONTO"), e->saida());

        const QString lista = antiga ? QStringLiteral("DA,DB,DC,DD,VELHA") : QStringLiteral("DA,DB,DC,DD");
        rem->comando(QStringLiteral("MSG ") + lista + QStringLiteral(" reunião às 15h"));
        for (auto *e : {da.get(), db.get(), dc.get()})
            QVERIFY2(e->aguardar("MSG REM reunião às 15h"), e->saida());
        for (const char *d : {"ENTREGUE DA 1", "ENTREGUE DB 1", "ENTREGUE DC 1"})
            QVERIFY2(rem->aguardar(d), rem->saida());
        QCOMPARE(rem->linhas("FILA").size(), antiga ? 5 : 4);

        // One row per addressee, each marked with all of them.
        const auto linhasMsg = consultar(QStringLiteral("SELECT DESTINO, PARA, FLAG FROM VELURIN_MSG "
                                                        "WHERE ORIGEM = 'REM' AND MENSAGEM = :M ORDER BY DESTINO"),
                                         {QStringLiteral("reunião às 15h")});
        QCOMPARE(linhasMsg.size(), antiga ? 5 : 4);
        for (const QVariantList &l : linhasMsg)
            QCOMPARE(l.at(1).toString(), lista);

        if (antiga) {
            // An older program: its own select and acknowledgement, no PARA.
            EstacaoSql velha;
            const auto pendentes = consultar(QStringLiteral("SELECT ID, ORIGEM, MENSAGEM FROM VELURIN_MSG "
                                                            "WHERE DESTINO = 'VELHA' AND FLAG = 'NO'"));
            QCOMPARE(pendentes.size(), 1);
            QCOMPARE(pendentes.at(0).at(2).toString(), QStringLiteral("reunião às 15h"));
            velha.executar(QStringLiteral("UPDATE VELURIN_MSG SET FLAG = 'OK' WHERE ID = :I"), {pendentes.at(0).at(0).toInt()});
            QVERIFY2(rem->aguardar("ENTREGUE VELHA 1"), rem->saida());
        }

        // DD was offline: not delivered until it logs in.
        QVERIFY(!rem->linhas("ENTREGUE").join(u'|').contains(QStringLiteral("DD")));
        auto dd = iniciar(QStringLiteral("DD"));
        QVERIFY2(dd->aguardar("MSG REM reunião às 15h"), dd->saida());
        QVERIFY2(rem->aguardar("ENTREGUE DD 1"), rem->saida());

        // Once each: nothing shown twice.
        for (auto *e : {da.get(), db.get(), dc.get(), dd.get()})
            QCOMPARE(e->linhas("MSG REM").size(), 1);
        for (auto *e : {rem.get(), da.get(), db.get(), dc.get(), dd.get()})
            QVERIFY(e->encerrar());
    }

    // The k-th message to a user in this run: counted per addressee, marked
    // in order, with events and by polling alone; a delivered row reused
    // for the next message is marked before it is reused.
    void entregueNaOrdem_data()
    {
        QTest::addColumn<bool>("eventos");
        QTest::newRow("com eventos") << true;
        QTest::newRow("sem eventos") << false;
    }
    void entregueNaOrdem()
    {
        QFETCH(bool, eventos);
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        const QStringList semEventos = eventos ? QStringList() : QStringList{QStringLiteral("--sem-eventos")};
        auto rem = iniciar(QStringLiteral("REM"), semEventos);
        auto da = iniciar(QStringLiteral("DA"), semEventos);
        QVERIFY(rem->aguardar("PRONTO") && da->aguardar("PRONTO"));
        for (int i = 1; i <= 3; ++i) {
            rem->comando(QStringLiteral("MSG DA m%1").arg(i));
            QVERIFY2(da->aguardar(QStringLiteral("MSG REM m%1").arg(i).toUtf8()), da->saida());
            QVERIFY2(rem->aguardar(QStringLiteral("ENTREGUE DA %1").arg(i).toUtf8()), rem->saida());
        }
        QCOMPARE(rem->linhas("ENTREGUE"),
                 (QStringList{QStringLiteral("ENTREGUE DA 1"), QStringLiteral("ENTREGUE DA 2"), QStringLiteral("ENTREGUE DA 3")}));
        // The rows were reused: fewer rows than messages.
        QVERIFY(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE ORIGEM = 'REM'")) < 3);
        QVERIFY(rem->encerrar() && da->encerrar());
    }

    // Refused whole: no row, an ERRO naming whom; to everyone registered.
    void destinatariosDesconhecidosETodos()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA"), QStringLiteral("DB")}));
        auto rem = iniciar(QStringLiteral("REM"));
        auto da = iniciar(QStringLiteral("DA"));
        QVERIFY(rem->aguardar("PRONTO") && da->aguardar("PRONTO"));
        rem->comando(QStringLiteral("MSG DA,NINGUEM oi"));
        QVERIFY2(rem->aguardar("ERRO"), rem->saida());
        QVERIFY2(rem->linhas("ERRO").join(u'|').contains(QStringLiteral("NINGUEM")), rem->saida());
        rem->comando(QStringLiteral("MSG FANTASMA oi"));
        QTRY_COMPARE_WITH_TIMEOUT(rem->linhas("ERRO").size(), 2, 10000);
        QVERIFY(rem->linhas("ERRO").last().contains(QStringLiteral("FANTASMA")));
        QCOMPARE(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE ORIGEM = 'REM'")), 0);

        rem->comando(QStringLiteral("TODOS aviso geral"));
        QVERIFY2(da->aguardar("MSG REM aviso geral"), da->saida());
        QTRY_COMPARE_WITH_TIMEOUT(linhas(QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE ORIGEM = 'REM' AND PARA = '*'")),
                                  2, 10000);
        QCOMPARE(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE DESTINO = 'DB'")), QStringLiteral("NO"));
        QVERIFY(rem->encerrar() && da->encerrar());
    }

    // Away and busy reach the others; the presence stays "OK", so older
    // workstations keep showing the user online.
    void estados()
    {
        QVERIFY(cadastrar({QStringLiteral("EA"), QStringLiteral("EB")}));
        auto a = iniciar(QStringLiteral("EA"));
        auto b = iniciar(QStringLiteral("EB"));
        QVERIFY(a->aguardar("PRONTO") && b->aguardar("PRONTO"));
        for (const QString &e : {estado::Ausente, estado::Ocupado, estado::Disponivel}) {
            a->comando(QStringLiteral("ESTADO ") + e.toLower());
            QVERIFY2(b->aguardar(("ESTADO EA " + e).toUtf8()), b->saida());
            QCOMPARE(valor(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'EA'")), QStringLiteral("OK"));
        }
        a->comando(QStringLiteral("ESTADO DORMINDO"));
        QVERIFY(a->aguardar("ERRO comando desconhecido"));
        QVERIFY(a->encerrar() && b->encerrar());
    }

    // A database made before these columns: a message to several and the
    // states are refused with a line that says why, once told at login;
    // single messages go on as before.
    void bancoNaoAtualizado()
    {
        if (bancoPrivado())
            QSKIP("the columns are taken away from the open test database only (tst_varios_banco_antigo)");
        if (!podeAdministrar())
            QSKIP("the SYSDBA password is not readable here");
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA"), QStringLiteral("DB")}));
        executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_MSG DROP PARA"));
        executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_USER DROP ESTADO"));
        auto restaurar = qScopeGuard([] {
            executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_MSG ADD PARA VARCHAR(250)"));
            executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_USER ADD ESTADO VARCHAR(10)"));
        });
        auto rem = iniciar(QStringLiteral("REM"));
        auto da = iniciar(QStringLiteral("DA"));
        QVERIFY(rem->aguardar("PRONTO") && da->aguardar("PRONTO"));
        QVERIFY2(rem->aguardar("AVISO O banco de dados não foi atualizado"), rem->saida());
        rem->comando(QStringLiteral("MSG DA,DB oi"));
        QVERIFY2(rem->aguardar("ERRO o banco de dados não foi atualizado"), rem->saida());
        rem->comando(QStringLiteral("ESTADO AUSENTE"));
        QTRY_COMPARE_WITH_TIMEOUT(rem->linhas("ERRO").size(), 2, 10000);
        rem->comando(QStringLiteral("MSG DA só para você"));
        QVERIFY2(da->aguardar("MSG REM só para você"), da->saida());
        QVERIFY2(rem->aguardar("ENTREGUE DA 1"), rem->saida());
        QCOMPARE(rem->linhas("AVISO O banco").size(), 1);
        QVERIFY(rem->encerrar() && da->encerrar());
    }
};

QTEST_GUILESS_MAIN(TstVarios)
#include "tst_varios.moc"
