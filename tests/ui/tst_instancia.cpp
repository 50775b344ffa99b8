// One copy of the program per desktop, with the real executable on private
// X displays: a second start on the same desktop ends at once with exit
// code 0 and no main window, whether the first copy's window is shown or
// hidden; copies on other desktops run side by side; a copy that crashed
// leaves nothing behind that blocks the next start.
#include "tst_apoio.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace velurin::teste;

namespace {

const QString kPapel = QStringLiteral("TFrmVelurin");

} // namespace

class TesteInstancia : public QObject
{
    Q_OBJECT

    QString FVelurin;
    QTemporaryDir FRuntime;
    TelaVirtual FTelaA, FTelaB;
    std::vector<std::unique_ptr<QProcess>> FCopias;

    QProcessEnvironment ambiente(const TelaVirtual &tela) const
    {
        QProcessEnvironment env = tela.ambiente();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRuntime.path());
        return env;
    }
    QProcess *iniciar(const TelaVirtual &tela, const QStringList &prefixo = {})
    {
        auto p = std::make_unique<QProcess>();
        morrerComOTeste(*p);
        p->setProcessEnvironment(ambiente(tela));
        p->setWorkingDirectory(QFileInfo(FVelurin).absolutePath());
        if (prefixo.isEmpty())
            p->start(FVelurin, {});
        else
            p->start(prefixo.first(), prefixo.mid(1) + QStringList{FVelurin});
        FCopias.push_back(std::move(p));
        return FCopias.back().get();
    }
    // The main windows on a display that belong to a process.
    static QList<JanelaX> principais(const TelaVirtual &tela, qint64 pid)
    {
        QList<JanelaX> r;
        for (const JanelaX &j : janelasX(tela.display(), kPapel))
            if (j.pid == pid)
                r << j;
        return r;
    }
    static bool mostrada(const TelaVirtual &tela, qint64 pid)
    {
        const QList<JanelaX> j = principais(tela, pid);
        return j.size() == 1 && j[0].visivel;
    }
    // What went on, when a copy did not show its window.
    static QByteArray relato(const TelaVirtual &tela, QProcess *p)
    {
        QString r = QStringLiteral("state %1, exit %2; stderr: %3; windows:")
                        .arg(int(p->state()))
                        .arg(p->state() == QProcess::NotRunning ? p->exitCode() : -1)
                        .arg(QString::fromUtf8(p->readAllStandardError()));
        for (const JanelaX &j : janelasX(tela.display()))
            r += QStringLiteral(" [%1 %2 pid %3 %4]").arg(j.id, j.papel).arg(j.pid).arg(j.visivel);
        return r.toUtf8();
    }
    // Starts a second copy and checks that it ends at once, with code 0,
    // without ever having a main window.
    void segundaCopiaRecusada(const TelaVirtual &tela)
    {
        QProcess *segunda = iniciar(tela);
        QVERIFY(segunda->waitForStarted(5000));
        bool teveJanela = false;
        QVERIFY(QTest::qWaitFor([&] {
            teveJanela = teveJanela || !principais(tela, segunda->processId()).isEmpty();
            return segunda->state() == QProcess::NotRunning;
        }, 20000));
        QVERIFY(!teveJanela);
        QCOMPARE(segunda->exitStatus(), QProcess::NormalExit);
        QCOMPARE(segunda->exitCode(), 0);
        QVERIFY(QString::fromUtf8(segunda->readAllStandardError())
                    .contains(QStringLiteral("O \"Velurin\" já se encontra em execução no sistema!")));
    }

private slots:
    void initTestCase()
    {
        FVelurin = copiarExecutavel(QStringLiteral("velurin"));
        QVERIFY(QFileInfo(FVelurin).isExecutable());
        QVERIFY(FRuntime.isValid());
        // A notification area on the first display: "Fechar" then only
        // hides the window (without one, it ends the program).
        QVERIFY(FTelaA.iniciar(true));
        QVERIFY(FTelaB.iniciar(false));
    }

    void cleanupTestCase()
    {
        for (auto &p : FCopias) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(2000);
            }
        }
    }

    void segundaCopiaComAPrimeiraMostrada()
    {
        QProcess *primeira = iniciar(FTelaA);
        QVERIFY(primeira->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(mostrada(FTelaA, primeira->processId()), 20000);
        const JanelaX antes = principais(FTelaA, primeira->processId()).first();
        QCOMPARE(antes.titulo, QStringLiteral("Velurin - 2.07"));

        segundaCopiaRecusada(FTelaA);

        // The running copy is neither disturbed nor shown anew.
        QCOMPARE(primeira->state(), QProcess::Running);
        const QList<JanelaX> depois = principais(FTelaA, primeira->processId());
        QCOMPARE(depois.size(), 1);
        QCOMPARE(depois[0].id, antes.id);
        QVERIFY(depois[0].visivel);
    }

    void segundaCopiaComAPrimeiraEscondida()
    {
        QProcess *primeira = FCopias.front().get();
        const JanelaX j = principais(FTelaA, primeira->processId()).first();
        // "Fechar", bottom right of the window: the window hides.
        executar(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(j.x + j.largura - 74),
                                             QString::number(j.y + j.altura - 55), QStringLiteral("click"), QStringLiteral("1")},
                 FTelaA.display());
        QTRY_VERIFY_WITH_TIMEOUT(!principais(FTelaA, primeira->processId()).value(0).visivel, 10000);

        segundaCopiaRecusada(FTelaA);

        QCOMPARE(primeira->state(), QProcess::Running);
        QVERIFY(!principais(FTelaA, primeira->processId()).value(0).visivel);   // still hidden
    }

    void outraTelaRodaAoLado()
    {
        QProcess *outra = iniciar(FTelaB);
        QVERIFY(outra->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(mostrada(FTelaB, outra->processId()), 20000);
        QVERIFY(!outra->waitForFinished(1500));
        QCOMPARE(FCopias.front()->state(), QProcess::Running);
    }

    void outroUsuarioNaMesmaTelaRodaAoLado()
    {
        if (::getuid() != 0)
            QSKIP("another user can only be tried as root");
        // The same display, another user (nobody), with its own runtime folder.
        QTemporaryDir pasta;
        QVERIFY(pasta.isValid());
        QFile::setPermissions(pasta.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = FTelaA.ambiente();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), pasta.path());
        env.insert(QStringLiteral("HOME"), pasta.path());
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(pasta.path());
        p->start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                             QStringLiteral("--clear-groups"), FVelurin});
        QVERIFY(p->waitForStarted(5000));
        QProcess *outro = p.get();
        FCopias.push_back(std::move(p));
        if (outro->waitForFinished(3000) && outro->exitCode() != 0)
            QSKIP("the program cannot run as nobody here");
        QTRY_VERIFY_WITH_TIMEOUT(mostrada(FTelaA, outro->processId()), 20000);
        QCOMPARE(outro->state(), QProcess::Running);
        outro->terminate();
        outro->waitForFinished(5000);
    }

    void quedaNaoDeixaBloqueio()
    {
        // The first copy crashes (killed outright): the next start runs.
        QProcess *primeira = FCopias.front().get();
        primeira->kill();
        QVERIFY(primeira->waitForFinished(5000));
        QCOMPARE(primeira->exitStatus(), QProcess::CrashExit);
        QVERIFY(!QDir(FRuntime.path()).entryList({QStringLiteral("velurin-*.lock")}).isEmpty());

        QProcess *nova = iniciar(FTelaA);
        QVERIFY(nova->waitForStarted(5000));
        QTRY_VERIFY2_WITH_TIMEOUT(mostrada(FTelaA, nova->processId()), relato(FTelaA, nova).constData(), 20000);
        QVERIFY(!nova->waitForFinished(1500));

        // And it guards again.
        segundaCopiaRecusada(FTelaA);
    }
};

QTEST_GUILESS_MAIN(TesteInstancia)

#include "tst_instancia.moc"
