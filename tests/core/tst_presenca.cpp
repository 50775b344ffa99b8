// The presence rule on a clock of the test's own: what each read of the
// users' rows shows, which arrivals are announced, when and whom a
// workstation sweeps.
#include "Presenca.h"

#include <QRegularExpression>
#include <QtTest>

using namespace velurin;

namespace {

// A clock that moves only when told.
struct Relogio
{
    // Current time in milliseconds as seen by the rule; the tests move it only by adding to it, so
    // it never runs backwards.
    qint64 agora = 0;
    std::function<qint64()> funcao()
    {
        // The lambda captures this, not a copy, so the rule sees every later change to agora; the
        // Relogio must therefore outlive any TRegraPresenca built from it.
        return [this] { return agora; };
    }
};

// "B=OK@3" -> user B read as "OK" with record version 3; "B=@3" reads empty.
TLeituraPresenca lerLinha(const QString &texto)
{
    // The user part cannot contain '=', the shown part cannot contain '@' and may be empty, and
    // the version is digits only, so "B=@3" yields user "B", shown "" and version 3.
    static const QRegularExpression re(QStringLiteral("^([^=]+)=([^@]*)@(\\d+)$"));
    const auto m = re.match(texto);
    // A malformed row aborts the whole test run instead of failing one data row, since the table
    // itself is wrong.
    if (!m.hasMatch())
        qFatal("bad row in the table: %s", qPrintable(texto));
    return {m.captured(1), m.captured(2), m.captured(3).toLongLong()};
}

// "B=OK!" shown online, the arrival announced; "B=OFF"; "B=?" not known.
QString descrever(const std::vector<TDecisaoPresenca> &decisoes)
{
    // Builds the same notation written after "->" in the tables, in the order the rule returned,
    // so a whole read is checked with one string comparison.
    QStringList partes;
    for (const TDecisaoPresenca &d : decisoes)
        partes << d.usuario + u'=' + (d.mostrado.isEmpty() ? QStringLiteral("?") : d.mostrado)
                      + (d.chegou ? QStringLiteral("!") : QString());
    return partes.join(u' ');
}

} // namespace

class TstPresenca : public QObject
{
    Q_OBJECT

private slots:
    void ritmo_data()
    {
        QTest::addColumn<QList<int>>("ritmo");  // empty: the defaults
        QTest::addColumn<int>("usuarios");
        QTest::addColumn<qint64>("intervalo");
        QTest::addColumn<qint64>("tolerancia");

        // The rows fix the formula: interval = base + per-user × users, and tolerance = interval +
        // margin; with the defaults of 2000, 100 and 3000 and 12 users, that is 3200 and 6200.
        QTest::newRow("defaults, nobody") << QList<int>{} << 0 << qint64(2000) << qint64(5000);
        QTest::newRow("defaults, 12 users") << QList<int>{} << 12 << qint64(3200) << qint64(6200);
        // With base 200, 100 ms per user dropped to 10 and margin 300, 12 users give 200 + 120 =
        // 320 and 320 + 300 = 620.
        QTest::newRow("a tenth of it") << QList<int>{200, 10, 300} << 12 << qint64(320) << qint64(620);
        QTest::newRow("without margin") << QList<int>{1000, 500, 0} << 4 << qint64(3000) << qint64(3000);
    }

    void ritmo()
    {
        QFETCH(QList<int>, ritmo);
        QFETCH(int, usuarios);
        QFETCH(qint64, intervalo);
        QFETCH(qint64, tolerancia);

        Relogio relogio;
        TRegraPresenca regra(relogio.funcao());
        // An empty list keeps the defaults; otherwise the three values go in order as base, per
        // user and margin.
        if (!ritmo.isEmpty())
            regra.DefinirRitmo(ritmo[0], ritmo[1], ritmo[2]);
        QCOMPARE(regra.IntervaloMs(usuarios), intervalo);
        QCOMPARE(regra.ToleranciaMs(usuarios), tolerancia);
    }

    // Each step either reads every row at a time ("+ms rows -> shown", the
    // clock moved by ms first) or records a sweep write of ours
    // ("varrido B@v"). With the defaults and two rows, the tolerance of a
    // "NO" is 2000 + 2 * 100 + 3000 = 5200 ms.
    void avaliar_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QStringList>("passos");

        QTest::newRow("online, announced once")
            << "A"
            << QStringList{"+0 A=OK@1 B=OK@2 -> B=OK!", "+2000 A=OK@3 B=OK@4 -> B=OK", "+2000 A=OK@3 B=OK@4 -> B=OK"};
        QTest::newRow("own row neither shown nor announced, whatever its case")
            << "ana"
            << QStringList{"+0 ANA=OK@1 Bia=OK@2 ana=OFF@3 -> Bia=OK!", "+2000 ANA=NO@4 Bia=OK@5 ana=OFF@3 -> Bia=OK"};
        // "JOSé" folds to the own name "josé" because only J, O and S change, while "JOSÉ" keeps
        // its É, so it counts as another user and is shown.
        QTest::newRow("only a to z fold into the own name")
            << QString::fromUtf8("josé")
            << QStringList{QString::fromUtf8("+0 JOSé=OK@1 JOSÉ=OK@2 -> JOSÉ=OK!")};
        QTest::newRow("the order read is kept")
            << "A"
            << QStringList{"+0 C=OFF@1 A=OK@2 B=OK@3 D=NO@4 -> C=OFF B=OK! D=?"};
        QTest::newRow("OFF departs at once, a return is announced again")
            << "A"
            << QStringList{"+0 A=OK@1 B=OK@2 -> B=OK!", "+2000 A=OK@3 B=OFF@5 -> B=OFF",
                           "+2000 A=OK@6 B=OFF@5 -> B=OFF", "+2000 A=OK@7 B=OK@8 -> B=OK!"};
        QTest::newRow("any other value departs at once")
            << "A"
            << QStringList{"+0 A=OK@1 B=OK@2 -> B=OK!", "+100 A=OK@1 B=@3 -> B=OFF", "+100 A=OK@1 B=OK@4 -> B=OK!",
                           "+100 A=OK@1 B=ok@5 -> B=OFF", "+100 A=OK@1 B=OK@6 -> B=OK!",
                           "+100 A=OK@1 B=OF@7 -> B=OFF"};
        QTest::newRow("first read OFF: shown, not announced")
            << "A"
            << QStringList{"+0 A=OK@1 B=OFF@2 -> B=OFF", "+2000 A=OK@1 B=OK@3 -> B=OK!"};
        QTest::newRow("swept: online for the tolerance, then offline")
            << "A"
            << QStringList{"+0 A=OK@1 B=OK@2 -> B=OK!", "+2000 A=OK@1 B=NO@3 -> B=OK",
                           "+5200 A=OK@1 B=NO@3 -> B=OK", "+1 A=OK@1 B=NO@3 -> B=OFF",
                           "+2000 A=OK@1 B=OK@4 -> B=OK!"};
        // A NO row with a new version counts as a write: at 2000, 6000 and 10000 each new version
        // restarts the 5200 ms wait, so B stays online at 15200 and goes offline at 15201.
        QTest::newRow("a new version over NO is a write of OK: the wait starts again")
            << "A"
            << QStringList{"+0 A=OK@1 B=OK@2 -> B=OK!", "+2000 A=OK@1 B=NO@3 -> B=OK",
                           "+4000 A=OK@1 B=NO@5 -> B=OK", "+4000 A=OK@1 B=NO@7 -> B=OK",
                           "+5200 A=OK@1 B=NO@7 -> B=OK", "+1 A=OK@1 B=NO@7 -> B=OFF"};
        // With no earlier OK, the first read of NO@2 shows "?"; it stays unknown through 5200 ms
        // and shows OFF at 5201.
        QTest::newRow("never seen, NO: unknown until the tolerance is over")
            << "A"
            << QStringList{"+0 A=OK@1 B=NO@2 -> B=?", "+5200 A=OK@1 B=NO@2 -> B=?", "+1 A=OK@1 B=NO@2 -> B=OFF",
                           "+2000 A=OK@1 B=OK@3 -> B=OK!"};
        QTest::newRow("never seen, NO: a write shows it online")
            << "A"
            << QStringList{"+0 A=OK@1 B=NO@2 -> B=?", "+2000 A=OK@1 B=NO@4 -> B=OK!", "+5200 A=OK@1 B=NO@4 -> B=OK",
                           "+1 A=OK@1 B=NO@4 -> B=OFF"};
        // Once the tolerance has run out, new NO versions (@4, @5) no longer count as writes; only
        // a row shown as OK brings B back and announces it.
        QTest::newRow("shown offline by the tolerance: only OK brings it back")
            << "A"
            << QStringList{"+0 A=OK@1 B=OK@2 -> B=OK!", "+2000 A=OK@1 B=NO@3 -> B=OK", "+5201 A=OK@1 B=NO@3 -> B=OFF",
                           "+1000 A=OK@1 B=NO@4 -> B=OFF", "+1000 A=OK@1 B=NO@5 -> B=OFF",
                           "+1000 A=OK@1 B=OK@6 -> B=OK!"};
        QTest::newRow("NO after OFF is no sign of life")
            << "A"
            << QStringList{"+0 A=OK@1 B=OFF@2 -> B=OFF", "+1000 A=OK@1 B=NO@3 -> B=OFF", "+1000 A=OK@1 B=NO@4 -> B=OFF"};
        // Four rows (ours counted) with 1000 + 500 per user and no margin:
        // 3000 ms; with two rows it would be 2000.
        QTest::newRow("the tolerance counts every row read")
            << "A"
            << QStringList{"ritmo 1000 500 0", "+0 A=OK@1 B=OK@2 C=OFF@3 D=OFF@4 -> B=OK! C=OFF D=OFF",
                           "+1000 A=OK@1 B=NO@5 C=OFF@3 D=OFF@4 -> B=OK C=OFF D=OFF",
                           "+3000 A=OK@1 B=NO@5 C=OFF@3 D=OFF@4 -> B=OK C=OFF D=OFF",
                           "+1 A=OK@1 B=NO@5 C=OFF@3 D=OFF@4 -> B=OFF C=OFF D=OFF"};
        QTest::newRow("our sweep's write is not the user's")
            << "A"
            << QStringList{"+0 A=OK@1 B=OK@2 -> B=OK!", "varrido B@50", "+2000 A=OK@1 B=NO@50 -> B=OK",
                           "+5200 A=OK@1 B=NO@50 -> B=OK", "+1 A=OK@1 B=NO@50 -> B=OFF"};
        // Version 60 is not the 50 our sweep wrote, so it counts as B's write, and so does 70 at
        // 7000; the last sign of life is therefore 7000, and B goes offline only after 12200.
        QTest::newRow("after our sweep, another version is the user's write")
            << "A"
            << QStringList{"+0 A=OK@1 B=OK@2 -> B=OK!", "varrido B@50", "+2000 A=OK@1 B=NO@60 -> B=OK",
                           "+5000 A=OK@1 B=NO@70 -> B=OK", "+5200 A=OK@1 B=NO@70 -> B=OK",
                           "+1 A=OK@1 B=NO@70 -> B=OFF"};
        // Sweeps recorded before any read are still matched: B=NO@50 equals our own write, so B
        // stays unknown, while C=NO@61 differs from our 60 and is taken as C's write, shown online
        // and announced.
        QTest::newRow("a sweep remembered before the first read")
            << "A"
            << QStringList{"varrido B@50", "varrido C@60", "+0 A=OK@1 B=NO@50 C=NO@61 -> B=? C=OK!"};
    }

    void avaliar()
    {
        QFETCH(QString, local);
        QFETCH(QStringList, passos);

        Relogio relogio;
        TRegraPresenca regra(relogio.funcao());
        regra.DefinirUsuarioLocal(local);
        for (const QString &passo : passos) {
            // SkipEmptyParts lets doubled spaces in a step pass without producing empty tokens.
            const QStringList partes = passo.split(u' ', Qt::SkipEmptyParts);
            if (partes.first() == QLatin1String("ritmo")) {
                regra.DefinirRitmo(partes[1].toInt(), partes[2].toInt(), partes[3].toInt());
                continue;
            }
            if (partes.first() == QLatin1String("varrido")) {
                // "B@50" splits at '@' into user "B" and version 50.
                regra.Varrido(partes[1].section(u'@', 0, 0), partes[1].section(u'@', 1).toLongLong());
                continue;
            }
            // The arrow must follow at least the time token, and that token must start with '+',
            // or the step is rejected.
            const int seta = int(partes.indexOf(QStringLiteral("->")));
            QVERIFY2(seta > 0 && partes.first().startsWith(u'+'), qPrintable(passo));
            // The clock moves before the read, so a step like "+5200" evaluates its rows at the
            // new time.
            relogio.agora += partes.first().mid(1).toLongLong();
            std::vector<TLeituraPresenca> lidas;
            for (int i = 1; i < seta; ++i)
                lidas.push_back(lerLinha(partes[i]));
            // The tokens after the arrow are rejoined with single spaces; an empty tail expects an
            // empty description.
            const QString esperado = partes.mid(seta + 1).join(u' ');
            QCOMPARE(descrever(regra.Avaliar(lidas)), esperado);
        }
    }

    // AvaliarLinha judges a single row, and its second argument is the number of rows read. The
    // own row, matched here in another case, gives no decision at all, while another user's first
    // OK is shown and announced.
    void proprioNaLinha()
    {
        Relogio relogio;
        TRegraPresenca regra(relogio.funcao());
        regra.DefinirUsuarioLocal(QStringLiteral("Ana"));
        QVERIFY(!regra.AvaliarLinha({QStringLiteral("ANA"), QStringLiteral("OK"), 1}, 2));
        const auto d = regra.AvaliarLinha({QStringLiteral("Bia"), QStringLiteral("OK"), 2}, 2);
        QVERIFY(d);
        QCOMPARE(d->mostrado, QStringLiteral("OK"));
        QVERIFY(d->chegou);
    }

    void aVarrer_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("linhas");
        QTest::addColumn<QStringList>("varridos");

        // A sweep targets every row shown exactly as "OK", in read order, except the local user's;
        // rows shown as NO or OFF are left out.
        QTest::newRow("those online, ours excepted")
            << "A" << "A=OK@1 B=OK@2 C=NO@3 D=OFF@4 E=OK@5" << QStringList{"B", "E"};
        // "ANA" and "Ana" both fold to the own name "ana", so only "bia" is swept.
        QTest::newRow("own row in another case")
            << "ana" << "ANA=OK@1 Ana=OK@2 bia=OK@3" << QStringList{"bia"};
        QTest::newRow("only OK itself") << "A" << "B=ok@1 C=@2 D=OF@3 E=XX@4" << QStringList{};
        QTest::newRow("nobody else") << "A" << "A=OK@1" << QStringList{};
    }

    void aVarrer()
    {
        QFETCH(QString, local);
        QFETCH(QString, linhas);
        QFETCH(QStringList, varridos);

        Relogio relogio;
        TRegraPresenca regra(relogio.funcao());
        regra.DefinirUsuarioLocal(local);
        std::vector<TLeituraPresenca> lidas;
        for (const QString &l : linhas.split(u' '))
            lidas.push_back(lerLinha(l));
        QCOMPARE(regra.AVarrer(lidas), varridos);
    }

    // One token per cycle: the clock moves by the number, then "v" expects
    // a sweep and "." none; "+ms" is how long the sweep's writes take; a
    // final "x" is a cycle that fails after the sweep (it never completes).
    // With the defaults and three rows an interval is 2300 ms, six of them
    // 13800.
    void varredura_data()
    {
        QTest::addColumn<int>("usuarios");
        QTest::addColumn<QString>("ciclos");

        QTest::newRow("not before the sixth cycle")
            << 3 << "20000. 20000. 20000. 20000. 20000. 20000v 20000. 20000. 20000. 20000. 20000. 20000v";
        // Each cycle is 2000 ms, so the sixth comes at 12000, short of 6 × 2300 = 13800; the
        // seventh, at 14000, sweeps.
        QTest::newRow("not closer than six intervals")
            << 3 << "2000. 2000. 2000. 2000. 2000. 2000. 2000v 2000. 2000. 2000. 2000. 2000. 2000. 2000v";
        // At exactly 13800 the sixth cycle sweeps, so reaching the full six intervals is enough.
        QTest::newRow("six intervals exactly") << 3 << "2300. 2300. 2300. 2300. 2300. 2300v 2300. 2300. 2300. 2300. 2300. 2300v";
        // 21 rows: 4100 ms, six of them 24600.
        QTest::newRow("the interval grows with the rows read")
            << 21 << "4000. 4000. 4000. 4000. 4000. 4000. 4000v";
        // The sweep's writes end at 15800, so the next sweep needs 29600: the cycle at 27800 waits
        // even though six cycles have completed, and the one at 29800 sweeps.
        QTest::newRow("counted from the end of the sweep's writes")
            << 3 << "2300. 2300. 2300. 2300. 2300. 2300v+2000 2000. 2000. 2000. 2000. 2000. 2000. 2000v";
        // The cycles marked x never report completion, so only five are counted by the seventh
        // cycle and the sweep comes on the eighth, at 160000.
        QTest::newRow("failed cycles do not count")
            << 3 << "20000. 20000.x 20000. 20000. 20000.x 20000. 20000. 20000v";
        // The failed cycle never reports its sweep as complete, so the count is not restarted; the
        // next sweep waits only for time, so 127000 is too early and 134000 (14000 after) sweeps.
        QTest::newRow("a sweep whose cycle failed: the next waits for time only")
            << 3 << "20000. 20000. 20000. 20000. 20000. 20000vx 7000. 7000v";
    }

    void varredura()
    {
        QFETCH(int, usuarios);
        QFETCH(QString, ciclos);

        // The groups are the clock step, the expectation ('.' or 'v'), an optional write duration
        // after '+', and an optional final 'x'.
        static const QRegularExpression re(QStringLiteral("^(\\d+)([.v])(?:\\+(\\d+))?(x?)$"));
        Relogio relogio;
        TRegraPresenca regra(relogio.funcao());
        int n = 0;
        for (const QString &ciclo : ciclos.split(u' ')) {
            ++n;
            const auto m = re.match(ciclo);
            QVERIFY2(m.hasMatch(), qPrintable(ciclo));
            relogio.agora += m.captured(1).toLongLong();
            // DeveVarrer is asked once per cycle with the row count, after the clock has moved.
            const bool varrer = regra.DeveVarrer(usuarios);
            QVERIFY2(varrer == (m.captured(2) == QLatin1String("v")),
                     qPrintable(QStringLiteral("cycle %1 (%2) at %3 ms").arg(n).arg(ciclo).arg(relogio.agora)));
            if (varrer) {
                // The write duration is added before VarreduraConcluida, so the next interval is
                // measured from the end of the writes.
                relogio.agora += m.captured(3).toLongLong();
                regra.VarreduraConcluida();
            }
            // A cycle marked x skips CicloConcluido, which is how a failure after the sweep is
            // modelled.
            if (m.captured(4).isEmpty())
                regra.CicloConcluido(varrer);
        }
    }

    // Each rule counts its own cycles: a new session starts from nothing.
    void contagemPorRegra()
    {
        Relogio relogio;
        relogio.agora = 100000;
        // Five completed cycles at 100000 are enough for the sixth check to sweep, since the clock
        // is far past six intervals.
        TRegraPresenca primeira(relogio.funcao());
        for (int i = 0; i < 5; ++i)
            primeira.CicloConcluido(false);
        QVERIFY(primeira.DeveVarrer(3));
        // A second rule on the same clock starts from zero cycles, so it must not sweep despite
        // the time.
        TRegraPresenca segunda(relogio.funcao());
        QCOMPARE(segunda.CiclosDesdeVarredura(), 0);
        QVERIFY(!segunda.DeveVarrer(3));
    }
};

// Runs the tests without a GUI application; the moc include below is needed because a Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstPresenca)
#include "tst_presenca.moc"
