// The database layer (db::Database, db::Transaction, db::Query) against the
// local Firebird server and the test database.
#include "BancoTeste.h"
#include "db/Firebird.h"

#include <QAtomicInteger>
#include <QThread>
#include <QtTest>

#include <memory>
#include <optional>

using namespace velurin;

namespace {

// One connection set up as the connection objects set theirs up.
struct Conexao
{
    // The connection; its default transaction is transacao, linked both ways in the constructor,
    // so closing it also ends that transaction (fecharConfirma shows the close commits).
    db::Database banco;
    // Its parameters are set in the constructor; it is not active until the first statement runs,
    // as fecharConfirma checks.
    db::Transaction transacao;
    // One query bound to banco and reused by each test, which replaces its SQL with setSql or
    // addSql before every open or execSql.
    db::Query q;

    // By default read committed with record versions and waiting on locked rows;
    // conflitoDeAtualizacao passes a list that ends in nowait to get the other behaviour.
    explicit Conexao(const QStringList &parametros = {QStringLiteral("read_committed"),
                                                       QStringLiteral("rec_version"), QStringLiteral("wait")})
    {
        // The transaction parameters are set before anything can start the transaction.
        transacao.params = parametros;
        // A fixed account with the WIN1252 character set, so every text sent or read is converted
        // to and from that set; the value tests depend on this.
        banco.params = {QStringLiteral("USER_NAME=malvok"), QStringLiteral("PASSWORD=kepwaz"),
                        QStringLiteral("LC_CTYPE=WIN1252")};
        // The "localhost:" prefix makes the path from teste::bancoTeste() a path on the server
        // reached through localhost.
        banco.databaseName = QStringLiteral("localhost:") + teste::bancoTeste();
        // Both links are needed: the database gets a default transaction, and the transaction and
        // the query get their database.
        banco.setDefaultTransaction(&transacao);
        transacao.setDatabase(&banco);
        q.setDatabase(&banco);
    }

    // Runs a statement; the error it raised, if any.
    std::optional<db::Error> executar(const QString &sql)
    {
        // setSql takes the statement as a list of lines; here a single line.
        q.setSql({sql});
        try {
            q.execSql();
        } catch (const db::Error &e) {
            // The error is returned by value, so callers can compare the result with std::nullopt
            // or read its message after the query has moved on.
            return e;
        }
        return std::nullopt;
    }
};

// Reads through teste::consultar, apart from any Conexao, so it sees only committed rows; each
// MENSAGEM in ID order followed by '|'. One committed row "um" gives "um|", and an empty table
// gives an empty string.
QString mensagens()
{
    QString s;
    for (const QVariantList &l : teste::consultar(QStringLiteral("SELECT MENSAGEM FROM VELURIN_MSG ORDER BY ID")))
        s += l.value(0).toString() + u'|';
    return s;
}

} // namespace

class TstFirebird : public QObject
{
    Q_OBJECT

private slots:
    // Bytes go to the server as a BLOB and come back whole: empty, one
    // segment, across segment borders, megabytes with every byte value;
    // NULL stays NULL.
    void blobIdaEVolta_data()
    {
        QTest::addColumn<QByteArray>("dados");
        // Three mebibytes plus 7 bytes, each byte derived from its index, so a truncated, shifted
        // or reordered copy would not compare equal.
        QByteArray grande(3 * 1024 * 1024 + 7, Qt::Uninitialized);
        for (qsizetype i = 0; i < grande.size(); ++i)
            grande[i] = char((i * 131 + i / 7) & 0xFF);
        QTest::newRow("vazio") << QByteArray("");
        // A single zero byte must travel as data, not as the end of a string.
        QTest::newRow("um byte zero") << QByteArray(1, '\0');
        // 65535 bytes fill exactly one segment.
        QTest::newRow("um segmento") << QByteArray(65535, 'x');
        // 65536 + 17 = 65553 bytes need a first full segment and a second one of 18 bytes.
        QTest::newRow("dois segmentos") << QByteArray(65536 + 17, '\xFF');
        QTest::newRow("tres megabytes") << grande;
    }
    void blobIdaEVolta()
    {
        QFETCH(QByteArray, dados);
        Conexao c;
        // B is sent and read back, while B2 is only measured on the server, so N shows whether the
        // server got every byte apart from the way back.
        c.q.setSql({QStringLiteral("SELECT CAST(:B AS BLOB SUB_TYPE BINARY) B, OCTET_LENGTH(CAST(:B2 AS BLOB SUB_TYPE BINARY)) N"),
                    QStringLiteral("FROM RDB$DATABASE")});
        c.q.paramByName(QStringLiteral("B")).setBytes(dados);
        c.q.paramByName(QStringLiteral("B2")).setBytes(dados);
        c.q.open();
        // The length is checked first, telling a short upload from a bad read of the BLOB.
        QCOMPARE(c.q.fieldByName(QStringLiteral("N")).asInteger(), int(dados.size()));
        QVERIFY(!c.q.fieldByName(QStringLiteral("B")).isNull());
        QCOMPARE(c.q.fieldByName(QStringLiteral("B")).asBytes(), dados);
        c.q.close();
        // A NULL BLOB must read as null, not as empty bytes.
        c.q.setSql({QStringLiteral("SELECT CAST(NULL AS BLOB SUB_TYPE BINARY) B FROM RDB$DATABASE")});
        c.q.open();
        QVERIFY(c.q.fieldByName(QStringLiteral("B")).isNull());
        c.q.close();
        // Commits the transaction started by the first open.
        c.transacao.commit();
    }

    // INSERT ... RETURNING stands on its one row (no cursor), run as a
    // command as well; 64-bit integers and OCTETS texts come back whole.
    void umaLinhaSemCursor()
    {
        Conexao c;
        c.q.setSql({QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, FLAG)"),
                    QStringLiteral("VALUES ('TST_RET', 'TST_RET', 'MSG', 'x', 'OK') RETURNING ID, ORIGEM")});
        // RETURNING yields a single row that open must expose even without a cursor behind it.
        c.q.open();
        QVERIFY(!c.q.eof());
        const int id = c.q.fieldByName(QStringLiteral("ID")).asInteger();
        QVERIFY(id > 0);
        QCOMPARE(c.q.fieldByName(QStringLiteral("ORIGEM")).asString(), QStringLiteral("TST_RET"));
        // Moving past the only row reaches eof.
        c.q.next();
        QVERIFY(c.q.eof());
        // The same INSERT run as a command inserts a second row; the count below expects 2 rows
        // with ID at or above the first one.
        c.q.execSql();
        c.q.setSql({QStringLiteral("SELECT COUNT(*) N FROM VELURIN_MSG WHERE ORIGEM = 'TST_RET' AND ID >= :ID")});
        c.q.paramByName(QStringLiteral("ID")).setInteger(id);
        c.q.open();
        QCOMPARE(c.q.fieldByName(QStringLiteral("N")).asInteger(), 2);
        c.q.close();
        // The rollback discards both inserted rows; the same connection goes on with the next
        // statement.
        c.transacao.rollback();

        // A name kept in UTF-8 (as a file's is) read back as its bytes,
        // also where the connection's WIN1252 could not carry it.
        c.q.setSql({QStringLiteral("EXECUTE BLOCK (E BIGINT = :N, U VARCHAR(40) CHARACTER SET UTF8 = :T)"),
                    QStringLiteral("RETURNS (N BIGINT, T VARCHAR(160) CHARACTER SET OCTETS,"),
                    QStringLiteral("  H VARCHAR(160) CHARACTER SET OCTETS) AS"),
                    QStringLiteral("BEGIN N = E; T = CAST(U AS VARCHAR(160) CHARACTER SET OCTETS);"),
                    QStringLiteral("  H = CAST(U || _UTF8 ' ' || CAST(x'E69687' AS VARCHAR(3) CHARACTER SET UTF8)"),
                    QStringLiteral("      AS VARCHAR(160) CHARACTER SET OCTETS); SUSPEND; END")});
        // 5000000000 is above 2147483647, the 32-bit maximum, so only a 64-bit path returns it
        // unchanged.
        c.q.paramByName(QStringLiteral("N")).setInt64(Q_INT64_C(5000000000));
        // The text goes in through a UTF8 parameter; T casts it to OCTETS, so the bytes come back
        // unconverted by the WIN1252 connection.
        c.q.paramByName(QStringLiteral("T")).setString(QStringLiteral("ação.pdf"));
        c.q.open();
        QCOMPARE(c.q.fieldByName(QStringLiteral("N")).asInt64(), Q_INT64_C(5000000000));
        // OCTETS columns are read as raw bytes and decoded as UTF-8 here; asString would pass them
        // through the connection's character set.
        QCOMPARE(QString::fromUtf8(c.q.fieldByName(QStringLiteral("T")).asBytes()), QStringLiteral("ação.pdf"));
        // H adds a character given as hex UTF-8 bytes, which WIN1252 has no code for; it can only
        // come back as bytes.
        QCOMPARE(QString::fromUtf8(c.q.fieldByName(QStringLiteral("H")).asBytes()), QStringLiteral("ação.pdf 文"));
        c.q.close();
        c.transacao.commit();
    }

    // initTestCase runs once before all slots, init before each one.
    void initTestCase();
    void init();

    void marcadores_data();
    void marcadores();
    void parametrosPorNome();

    void textoIdaEVolta_data();
    void textoIdaEVolta();
    void literalNoTextoDoComando();
    void valorRecusado_data();
    void valorRecusado();
    void dataHoraIdaEVolta_data();
    void dataHoraIdaEVolta();

    void consultaFechadaOuFalha_data();
    void consultaFechadaOuFalha();
    void campos();
    void selectComoComando();

    void fecharConfirma();
    void conflitoDeAtualizacao_data();
    void conflitoDeAtualizacao();
};

void TstFirebird::initTestCase()
{
    // Empties the test tables once before the first slot.
    teste::limparTabelas();
}

void TstFirebird::init()
{
    // Each slot starts with both tables empty, so counts such as COUNT(*) = 1 or ONLINE = 'A' hold
    // whatever ran before.
    teste::executarSql(QStringLiteral("DELETE FROM VELURIN_MSG"));
    teste::executarSql(QStringLiteral("DELETE FROM VELURIN_USER"));
}

void TstFirebird::marcadores_data()
{
    // sql is the text given, nativo the text expected with each marker replaced by '?', nomes the
    // marker names in order, upper-cased.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("nativo");
    QTest::addColumn<QStringList>("nomes");

    QTest::newRow("simples") << "SELECT * FROM T WHERE A = :A" << "SELECT * FROM T WHERE A = ?" << QStringList{"A"};
    // A lower-case name holding '_' and '$' and glued to '=' is still a marker; its name is
    // upper-cased to USUARIO_1$.
    QTest::newRow("minusculas e colado") << "WHERE A=:usuario_1$" << "WHERE A=?" << QStringList{"USUARIO_1$"};
    // :X and :x are the same name but two markers, so the name is listed twice.
    QTest::newRow("nome repetido") << "WHERE A = :X OR B = :x" << "WHERE A = ? OR B = ?" << QStringList{"X", "X"};
    // Text inside single quotes, including doubled quotes as in 'it''s :X', is never scanned for
    // markers.
    QTest::newRow("entre aspas simples") << "WHERE A = ':X' AND B = :Y" << "WHERE A = ':X' AND B = ?"
                                         << QStringList{"Y"};
    QTest::newRow("aspas dobradas no literal") << "WHERE A = 'it''s :X' AND B = :Y"
                                               << "WHERE A = 'it''s :X' AND B = ?" << QStringList{"Y"};
    // A colon inside a double-quoted identifier is not a marker.
    QTest::newRow("identificador entre aspas") << "SELECT \"A:B\" FROM T" << "SELECT \"A:B\" FROM T" << QStringList{};
    // Markers inside line and block comments stay as written, and only the marker after them is
    // replaced.
    QTest::newRow("comentario de linha") << "SELECT 1 -- :X\nFROM T WHERE A = :Y"
                                         << "SELECT 1 -- :X\nFROM T WHERE A = ?" << QStringList{"Y"};
    QTest::newRow("comentario de bloco") << "/* :X */ SELECT :Y FROM T" << "/* :X */ SELECT ? FROM T"
                                         << QStringList{"Y"};
    // A colon followed by a digit, as in A:1, or inside a literal such as '10:30', is no marker.
    QTest::newRow("hora e digito") << "SELECT '10:30', A:1 FROM T" << "SELECT '10:30', A:1 FROM T" << QStringList{};
    // A marker that ends the text is still recognised.
    QTest::newRow("no fim") << "UPDATE T SET A = :FIM" << "UPDATE T SET A = ?" << QStringList{"FIM"};
}

void TstFirebird::marcadores()
{
    QFETCH(QString, sql);
    QFETCH(QString, nativo);
    QFETCH(QStringList, nomes);

    std::vector<QString> achados;
    // parseMarkers returns the native text and fills achados with the names it replaced.
    QCOMPARE(db::parseMarkers(sql, &achados), nativo);
    QCOMPARE(QStringList(achados.begin(), achados.end()), nomes);
}

void TstFirebird::parametrosPorNome()
{
    Conexao c;
    // :Usuario and :usuario name the same parameter, so one value fills both USUARIO and ONLINE.
    c.q.setSql({QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA, ONLINE)"),
                QStringLiteral("VALUES (:Usuario, :SENHA, :usuario)")});
    c.q.paramByName(QStringLiteral("USUARIO")).setString(QStringLiteral("ZORVI"));
    // Parameter names are looked up without regard to case: "senha" finds :SENHA.
    c.q.paramByName(QStringLiteral("senha")).setString(QStringLiteral("s"));
    // An unknown name throws instead of returning a dummy parameter.
    QVERIFY_THROWS_EXCEPTION(db::Error, c.q.paramByName(QStringLiteral("NAO_HA")));
    c.q.execSql();

    // One value serves every marker of the same name, whatever its case.
    c.q.setSql({QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER"),
                QStringLiteral("WHERE USUARIO = :nome AND ONLINE = :NOME AND SENHA = :s")});
    c.q.paramByName(QStringLiteral("Nome")).setString(QStringLiteral("ZORVI"));
    c.q.paramByName(QStringLiteral("S")).setString(QStringLiteral("s"));
    c.q.open();
    // 1 because the row inserted above, visible in its own transaction, has USUARIO and ONLINE
    // equal and SENHA 's'.
    QCOMPARE(c.q.field(0).asInteger(), 1);

    // A marker left unbound is NULL.
    c.q.setSql({QStringLiteral("SELECT CAST(:LIVRE AS VARCHAR(10)) FROM RDB$DATABASE")});
    c.q.open();
    QVERIFY(c.q.field(0).isNull());
    // A NULL field read as text gives an empty string.
    QCOMPARE(c.q.field(0).asString(), QString());
}

void TstFirebird::textoIdaEVolta_data()
{
    QTest::addColumn<QString>("texto");

    // The 27 characters listed for the 0x80 to 0x9F row; each must round-trip through WIN1252 as
    // one character.
    QString faixaAlta;
    for (char16_t c : {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
                       0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
                       0x0153, 0x017E, 0x0178})
        faixaAlta += QChar(c);
    // The 96 characters from U+00A0 to U+00FF.
    QString latin1;
    for (int c = 0xA0; c <= 0xFF; ++c)
        latin1 += QChar(c);

    QTest::newRow("vazio") << QString("");
    QTest::newRow("ascii") << QStringLiteral("Olá? não: ascii only 123");
    QTest::newRow("0x80 a 0x9F") << faixaAlta;
    QTest::newRow("0xA0 a 0xFF") << latin1;
    QTest::newRow("espacos nas pontas") << QStringLiteral("  meio  ");
    QTest::newRow("aspas e dois pontos") << QStringLiteral("it's \"x\" :NOME -- /*");
    QTest::newRow("quebras de linha") << QStringLiteral("um\r\ndois\rtres\n");
    // 8000 characters fill MENSAGEM VARCHAR(8000) exactly; the limit counts characters, not UTF-8
    // bytes.
    QTest::newRow("8000 caracteres acentuados") << QString(8000, u'ç');
}

void TstFirebird::textoIdaEVolta()
{
    QFETCH(QString, texto);

    Conexao c;
    c.q.setSql({QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, FLAG)"),
                QStringLiteral("VALUES ('A', 'B', 'MSG', :M, 'NO')")});
    c.q.paramByName(QStringLiteral("M")).setString(texto);
    c.q.execSql();
    // Closing commits, so the second connection reads the row from the server, not from this
    // connection's own work.
    c.banco.close();

    Conexao l;
    l.q.setSql({QStringLiteral("SELECT MENSAGEM, CHAR_LENGTH(MENSAGEM) N FROM VELURIN_MSG")});
    l.q.open();
    QVERIFY(!l.q.isEmpty());
    QVERIFY(!l.q.fieldByName(QStringLiteral("MENSAGEM")).isNull());
    QCOMPARE(l.q.fieldByName(QStringLiteral("MENSAGEM")).asString(), texto);
    // CHAR_LENGTH on the server must equal the QString length: no character was split or dropped
    // on the way in.
    QCOMPARE(l.q.fieldByName(QStringLiteral("N")).asInteger(), int(texto.size()));

    // And found again by a parameter of the same text.
    l.q.setSql({QStringLiteral("SELECT COUNT(*) FROM VELURIN_MSG WHERE MENSAGEM = :M")});
    l.q.paramByName(QStringLiteral("M")).setString(texto);
    l.q.open();
    // Finding the row by an equal parameter shows a value is encoded the same way in both
    // directions.
    QCOMPARE(l.q.field(0).asInteger(), 1);
}

// Statement text travels in the connection's character set like the values.
void TstFirebird::literalNoTextoDoComando()
{
    const QString texto = QStringLiteral("Ação € Œ ÿ");
    Conexao c;
    // The text is spliced into the SQL literal with arg; it holds no single quote, so no escaping
    // is needed.
    QCOMPARE(c.executar(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, FLAG) "
                                       "VALUES ('A', 'B', 'MSG', '%1', 'NO')").arg(texto)),
             std::nullopt);
    c.q.setSql({QStringLiteral("SELECT MENSAGEM, CHAR_LENGTH(MENSAGEM) FROM VELURIN_MSG")});
    c.q.open();
    QCOMPARE(c.q.field(0).asString(), texto);
    QCOMPARE(c.q.field(1).asInteger(), int(texto.size()));
}

void TstFirebird::valorRecusado_data()
{
    QTest::addColumn<QString>("coluna");
    QTest::addColumn<QString>("valor");
    QTest::addColumn<bool>("recusado");

    // 20 characters of 'ç' fit VARCHAR(20), since the limit is in characters of the WIN1252
    // column.
    QTest::newRow("20 caracteres cabem") << "ORIGEM" << QString(20, u'ç') << false;
    // One character over the 20 of ORIGEM.
    QTest::newRow("21 caracteres") << "ORIGEM" << QString(21, u'a') << true;
    QTest::newRow("8001 caracteres") << "MENSAGEM" << QString(8001, u'a') << true;
    // Ł has no code in WIN1252, so the conversion is refused.
    QTest::newRow("fora do win1252") << "ORIGEM" << QStringLiteral("Łukasz") << true;
    QTest::newRow("simbolo no texto") << "MENSAGEM" << QStringLiteral("ok ✓") << true;
    // A character outside the basic plane, two UTF-16 units in a QString.
    QTest::newRow("fora do plano basico") << "MENSAGEM" << QStringLiteral("\U0001F600") << true;
    // Longer than a parameter can carry (32 KB) on the way to the server.
    QTest::newRow("40000 caracteres") << "MENSAGEM" << QString(40000, u'a') << true;
    // 17000 characters are also more than the 8000 MENSAGEM holds.
    QTest::newRow("17000 acentuados") << "MENSAGEM" << QString(17000, u'ç') << true;
}

// The program's texts go to VARCHAR columns of a WIN1252 database:
// ORIGEM VARCHAR(20), MENSAGEM VARCHAR(8000).
void TstFirebird::valorRecusado()
{
    QFETCH(QString, coluna);
    QFETCH(QString, valor);
    QFETCH(bool, recusado);

    Conexao c;
    // ANTES is inserted first in the same transaction, to show a refused value does not undo
    // earlier work.
    QCOMPARE(c.executar(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('ANTES')")), std::nullopt);
    // The column not under test gets 'x', so the INSERT fills both ORIGEM and MENSAGEM whichever
    // row runs.
    const QString outra = coluna == u"ORIGEM" ? QStringLiteral("MENSAGEM") : QStringLiteral("ORIGEM");
    c.q.setSql({QStringLiteral("INSERT INTO VELURIN_MSG (%1, %2, DESTINO, COMANDO, FLAG)").arg(coluna, outra),
                QStringLiteral("VALUES (:V, 'x', 'B', 'MSG', 'NO')")});
    c.q.paramByName(QStringLiteral("V")).setString(valor);
    std::optional<db::Error> erro;
    try {
        c.q.execSql();
    } catch (const db::Error &e) {
        erro = e;
    }
    // Only the rows marked recusado may throw; the others must insert.
    QCOMPARE(erro.has_value(), recusado);
    if (erro) {
        // A refused value must be told apart from an update conflict; the message is printed if it
        // is not.
        QVERIFY2(erro->isValueRefused(), qPrintable(erro->message()));
        QVERIFY(!erro->isUpdateConflict());
        QVERIFY(!erro->message().isEmpty());
    }
    // The refusal ends nothing: the transaction goes on and commits.
    QCOMPARE(c.executar(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('DEPOIS')")), std::nullopt);
    // Closing commits; teste::consultar then reads from outside: ANTES and DEPOIS make 2 users,
    // and the message table has 1 row only when nothing was refused.
    c.banco.close();
    QCOMPARE(teste::consultar(QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER")).value(0).value(0).toInt(), 2);
    QCOMPARE(teste::consultar(QStringLiteral("SELECT COUNT(*) FROM VELURIN_MSG")).value(0).value(0).toInt(),
             recusado ? 0 : 1);
}

void TstFirebird::dataHoraIdaEVolta_data()
{
    QTest::addColumn<QDate>("data");
    QTest::addColumn<QTime>("hora");

    QTest::newRow("comum") << QDate(2024, 5, 17) << QTime(14, 3, 27, 250);
    // 1899-12-30 is the day that, per the comment below, a time alone is read on.
    QTest::newRow("dia zero e meia-noite") << QDate(1899, 12, 30) << QTime(0, 0);
    QTest::newRow("bissexto, ultimo milissegundo") << QDate(2000, 2, 29) << QTime(23, 59, 59, 999);
    // Row named as lying before the server's base date.
    QTest::newRow("antes da base do servidor") << QDate(1600, 3, 1) << QTime(12, 0);
    // The last day with 1 ms set, the top of the range.
    QTest::newRow("ultimo dia") << QDate(9999, 12, 31) << QTime(0, 0, 0, 1);
}

void TstFirebird::dataHoraIdaEVolta()
{
    QFETCH(QDate, data);
    QFETCH(QTime, hora);

    Conexao c;
    c.q.setSql({QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, FLAG, DATA, HORAS)"),
                QStringLiteral("VALUES ('A', 'B', 'MSG', 'NO', :DATA, :HORAS)")});
    c.q.paramByName(QStringLiteral("DATA")).setDate(data);
    c.q.paramByName(QStringLiteral("HORAS")).setTime(hora);
    c.q.execSql();
    c.q.setSql({QStringLiteral("SELECT DATA, HORAS, EXTRACT(YEAR FROM DATA) A, EXTRACT(MILLISECOND FROM HORAS) MS"),
                QStringLiteral("FROM VELURIN_MSG")});
    c.q.open();
    // A DATE column read as date-time gives that day at midnight.
    QCOMPARE(c.q.fieldByName(QStringLiteral("DATA")).asDateTime(), QDateTime(data, QTime(0, 0)));
    // A time alone reads as that time on day zero.
    QCOMPARE(c.q.fieldByName(QStringLiteral("HORAS")).asDateTime(), QDateTime(QDate(1899, 12, 30), hora));
    // The server stored the same day and time, not a shifted one.
    QCOMPARE(c.q.fieldByName(QStringLiteral("A")).asInteger(), data.year());
    // The millisecond part is read as text, converted to double and rounded, so a decimal result
    // such as 250.0 compares with 250.
    QCOMPARE(qRound(c.q.fieldByName(QStringLiteral("MS")).asString().toDouble()), hora.msec());
}

void TstFirebird::consultaFechadaOuFalha_data()
{
    QTest::addColumn<QString>("caso");

    // Each row ends the query a different way; the checks after the switch must hold in all of
    // them.
    QTest::newRow("nunca aberta") << "nunca";
    QTest::newRow("fechada depois de aberta") << "fechada";
    QTest::newRow("texto trocado depois de aberta") << "trocada";
    QTest::newRow("tabela desconhecida") << "falha";
    QTest::newRow("conexao encerrada") << "desconectada";
}

void TstFirebird::consultaFechadaOuFalha()
{
    QFETCH(QString, caso);

    Conexao c;
    // The table gets one row so that eof after open really means the query is closed, not that it
    // found nothing.
    QVERIFY(!c.executar(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('ZORVI')")));
    c.q.setSql({QStringLiteral("SELECT USUARIO FROM VELURIN_USER")});
    if (caso != u"nunca") {
        // Every case but "nunca" opens the query and sees the row before ending it.
        c.q.open();
        QVERIFY(!c.q.eof());
    }
    if (caso == u"fechada") {
        c.q.close();
    } else if (caso == u"trocada") {
        // Changing the text of an open query through addSql must close it.
        c.q.addSql(QStringLiteral("WHERE USUARIO <> ''"));
    } else if (caso == u"desconectada") {
        // Closing the connection must close the query too.
        c.banco.close();
    } else if (caso == u"falha") {
        // A statement naming a missing table; open must throw with the table named in the message.
        c.q.setSql({QStringLiteral("SELECT USUARIO FROM VELURIN_NADA")});
        try {
            c.q.open();
            QFAIL("an unknown table opened");
        } catch (const db::Error &e) {
            QVERIFY2(e.message().contains(QStringLiteral("VELURIN_NADA")), qPrintable(e.message()));
        }
    }

    // The shared checks: closed, at eof and empty, next is a no-op and any field access throws.
    QVERIFY(!c.q.active());
    QVERIFY(c.q.eof());
    QVERIFY(c.q.isEmpty());
    c.q.next();
    QVERIFY(c.q.eof());
    QVERIFY_THROWS_EXCEPTION(db::Error, c.q.fieldByName(QStringLiteral("USUARIO")));
    QVERIFY_THROWS_EXCEPTION(db::Error, c.q.field(0));
}

void TstFirebird::campos()
{
    Conexao c;
    QVERIFY(!c.executar(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES ('ZORVI', 'x')")));
    QVERIFY(!c.executar(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA) VALUES ('MALVOK', NULL)")));
    // COUNT(*) OVER () puts the total row count, 2, on every row; ORDER BY USUARIO fixes which row
    // comes first.
    c.q.setSql({QStringLiteral("SELECT USUARIO, SENHA, COUNT(*) OVER () QTDE FROM VELURIN_USER ORDER BY USUARIO")});
    c.q.open();
    QVERIFY(!c.q.isEmpty());
    // Field names are matched without regard to case.
    QCOMPARE(c.q.fieldByName(QStringLiteral("usuario")).asString(), QStringLiteral("MALVOK"));
    QVERIFY(c.q.fieldByName(QStringLiteral("Senha")).isNull());
    QCOMPARE(c.q.fieldByName(QStringLiteral("qtde")).asInteger(), 2);
    QVERIFY_THROWS_EXCEPTION(db::Error, c.q.fieldByName(QStringLiteral("NAO_HA")));
    // A text field that holds no number throws when read as an integer.
    QVERIFY_THROWS_EXCEPTION(db::Error, c.q.fieldByName(QStringLiteral("USUARIO"))
                                            .asInteger());   // a name is no number
    c.q.next();
    QVERIFY(!c.q.eof());
    QCOMPARE(c.q.fieldByName(QStringLiteral("USUARIO")).asString(), QStringLiteral("ZORVI"));
    c.q.next();
    QVERIFY(c.q.eof());
    // After next past the last row, eof is true while isEmpty stays false: the query had rows.
    QVERIFY(!c.q.isEmpty());   // at its end, but not empty
}

// A select run as a command leaves the query closed.
void TstFirebird::selectComoComando()
{
    Conexao c;
    QVERIFY(!c.executar(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO) VALUES ('ZORVI')")));
    // Running a SELECT through execSql raises no error.
    QVERIFY(!c.executar(QStringLiteral("SELECT USUARIO FROM VELURIN_USER")));
    QVERIFY(!c.q.active());
    QVERIFY(c.q.eof());
    // The same statement opens normally afterwards.
    c.q.open();
    QCOMPARE(c.q.fieldByName(QStringLiteral("USUARIO")).asString(), QStringLiteral("ZORVI"));
}

// Closing commits; the work is visible to others only then.
void TstFirebird::fecharConfirma()
{
    Conexao c;
    // The transaction starts only with the first statement.
    QVERIFY(!c.transacao.active());
    QVERIFY(!c.executar(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, FLAG) "
                                       "VALUES ('A', 'B', 'MSG', 'um', 'NO')")));
    QVERIFY(c.banco.connected());
    QVERIFY(c.transacao.active());
    // mensagens reads through its own connection under read committed, so the uncommitted row is
    // not there yet.
    QCOMPARE(mensagens(), QString());
    c.banco.close();
    QVERIFY(!c.banco.connected());
    QVERIFY(!c.transacao.active());
    // After the close the row is committed and visible.
    QCOMPARE(mensagens(), QStringLiteral("um|"));
    c.banco.close();   // harmless when closed
}

void TstFirebird::conflitoDeAtualizacao_data()
{
    QTest::addColumn<bool>("espera");

    QTest::newRow("transacao que espera (a do programa)") << true;
    QTest::newRow("transacao sem espera") << false;
}

// Two connections change the same row: the second one gets an update
// conflict once the first commits (or at once, when it does not wait).
void TstFirebird::conflitoDeAtualizacao()
{
    QFETCH(bool, espera);

    // Inserted and committed through teste::executarSql, so both connections below see the same
    // row.
    teste::executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, ONLINE) VALUES ('ZORVI', 'OFF')"));
    // The process id in a SQL comment makes the statement text unique, so the monitoring query
    // below counts only this run's UPDATE.
    const QString marca = QStringLiteral("conflito-%1").arg(QCoreApplication::applicationPid());
    const QString atualizar = QStringLiteral("UPDATE VELURIN_USER SET ONLINE = '%1' WHERE USUARIO = 'ZORVI' /* %2 */");

    Conexao a;
    // A changes the row and keeps the change uncommitted while its connection stays open.
    QCOMPARE(a.executar(atualizar.arg(QStringLiteral("A"), marca)), std::nullopt);

    // B differs from A only in its last parameter: wait or nowait.
    Conexao b(QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                          espera ? QStringLiteral("wait") : QStringLiteral("nowait")});
    std::optional<db::Error> erro;
    QAtomicInteger<int> terminou = 0;
    // B runs in its own thread since with wait it blocks until A ends; it records its error,
    // closes and then sets terminou.
    std::unique_ptr<QThread> t(QThread::create([&] {
        erro = b.executar(atualizar.arg(QStringLiteral("B"), marca));
        b.banco.close();
        terminou = 1;
    }));
    // The guard below closes A and joins the thread on every way out of the slot, so a failed
    // check cannot leave B waiting.
    t->start();
    // Should a check fail while B still waits: A's commit releases it.
    const auto fim = qScopeGuard([&] {
        a.banco.close();
        t->wait();
    });
    if (espera) {
        // B's update is under way on the server, so it waits for A.
        const QString emCurso = QStringLiteral(
            "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND MON$SQL_TEXT CONTAINING '%1' "
            "AND MON$SQL_TEXT NOT CONTAINING 'MON$'").arg(marca);
        // Polls for up to 20000 ms until one running statement holds the mark; NOT CONTAINING
        // 'MON$' drops the monitoring query, whose text holds the mark too.
        QTRY_VERIFY_WITH_TIMEOUT(teste::consultar(emCurso).value(0).value(0).toInt() == 1, 20000);
        // B has not finished, so it really is waiting on A's lock.
        QCOMPARE(terminou.loadRelaxed(), 0);
        // A's commit releases B, which then gets the conflict.
        a.banco.close();
        t->wait();
    } else {
        // Without wait B fails at once, so the thread ends before A commits.
        t->wait();
        a.banco.close();
    }

    QVERIFY(erro.has_value());
    QVERIFY2(erro->isUpdateConflict(), qPrintable(erro->message()));
    QVERIFY(!erro->isValueRefused());
    // Only A's update is in the row: B's never took effect.
    QCOMPARE(teste::consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER")).value(0).value(0).toString(),
             QStringLiteral("A"));
}

QTEST_GUILESS_MAIN(TstFirebird)
#include "tst_firebird.moc"
