/*
 * Sets up and drives the UI tests' surroundings. It answers modal dialogs by polling the active
 * modal widget with 20 ms timers, which must be armed before the code that opens the dialog, since
 * they fire inside the dialog's own loop. It also resets the database and files, and copies built
 * executables beside the test. It starts X servers, through QProcess in TelaVirtual or a raw fork
 * and exec in XvfbAvulso. janelasX lists their top-level windows using xwininfo and xprop.
 */
#include "tst_apoio.h"

#include "BancoTeste.h"
#include "Conexao.h"
#include "SaveEdit.h"
#include "UConst.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velurin::teste {

void responderLogin(TTipoForm tipo, const QString &usuario, const QString &senha)
{
    // The timer lives on the heap and deletes itself once it has answered.
    auto *vigia = new QTimer;
    vigia->setInterval(20);
    QObject::connect(vigia, &QTimer::timeout, [vigia, tipo, usuario, senha] {
        auto *dlg = qobject_cast<TFrmLogin *>(QApplication::activeModalWidget());
        // Other modal widgets, and login dialogs of another kind, are ignored, so the timer keeps
        // polling.
        if (!dlg || !dlg->isVisible() || dlg->FTipoForm != tipo)
            return;
        vigia->stop();
        vigia->deleteLater();
        dlg->EditUsuario->setText(usuario);
        dlg->EditSenha->setText(senha);
        // Only the registration form has a confirmation field.
        if (tipo == TTipoForm::tfCadastro)
            dlg->EditConfSenha->setText(senha);
        // If the dialog is still open 8 s after the click, it is rejected with a warning, so a
        // refused login cannot hang the test. With dlg as context, the timer is dropped if dlg is
        // destroyed.
        QTimer::singleShot(8000, dlg, [dlg] {
            if (dlg->isVisible()) {
                qWarning("the dialog did not accept %s", qPrintable(dlg->EditUsuario->text()));
                dlg->reject();
            }
        });
        // Clicked after the watchdog is armed, since the click may not return until the dialog
        // closes.
        dlg->BtnContinuar->click();
    });
    vigia->start();
}

void responderCaixa(QMessageBox::StandardButton botao, std::function<void(QMessageBox *)> conferir)
{
    auto *vigia = new QTimer;
    vigia->setInterval(20);
    QObject::connect(vigia, &QTimer::timeout, [vigia, botao, conferir] {
        // Takes whichever visible message box is active first.
        auto *caixa = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!caixa || !caixa->isVisible())
            return;
        vigia->stop();
        vigia->deleteLater();
        // conferir sees the box before it is answered.
        if (conferir)
            conferir(caixa);
        caixa->button(botao)->click();
    });
    vigia->start();
}

bool enviarDeOutraThread(QObject *contexto, std::function<void()> f, int limiteMs)
{
    // The helper thread blocks until f has run in contexto's thread. qWaitFor keeps this thread
    // processing events, so the queued call can run when contexto lives here.
    std::atomic<bool> entregue{false};
    std::thread t([&] {
        QMetaObject::invokeMethod(contexto, f, Qt::BlockingQueuedConnection);
        entregue = true;
    });
    const bool ok = QTest::qWaitFor([&] { return entregue.load(); }, limiteMs);
    if (!ok)
        (void)QTest::qWaitFor([&] { return entregue.load(); }, 60000);   // never leave the thread behind
    t.join();
    return ok;
}

bool comecarDoZero(const QStringList &nomes, const QString &senha)
{
    // Global.ini is written first, so the TMyConexao below reaches the test database.
    usarBancoTeste();
    limparTabelas();
    for (const QString &n : QDir(CaminhoExe()).entryList({QStringLiteral("Conversa-*")}, QDir::Files))
        QFile::remove(CaminhoExe() + n);
    TMyConexao c;
    if (!c.Conectar())
        return false;
    for (const QString &nome : nomes)
        if (!c.CadastrarUsuarios(nome, senha))
            return false;
    c.Desconectar(true);
    return true;
}

void morrerComOTeste(QProcess &processo)
{
    processo.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

QString copiarExecutavel(const QString &nome)
{
    const QString origem = qEnvironmentVariable("VELURIN_BIN_DIR") + u'/' + nome;
    const QString destino = CaminhoExe() + nome;
    // Copies when the file is missing or the modification times differ, then stamps the copy with
    // the source's time. A rebuilt binary is therefore copied once, and later calls skip it.
    if (QFileInfo(destino).lastModified() != QFileInfo(origem).lastModified() || !QFile::exists(destino)) {
        QFile::remove(destino);
        if (!QFile::copy(origem, destino))
            qWarning("cannot copy %s", qPrintable(origem));
        QFile(destino).setFileTime(QFileInfo(origem).lastModified(), QFileDevice::FileModificationTime);
    }
    return destino;
}

// ---- TelaVirtual ---------------------------------------------------------

TelaVirtual::TelaVirtual(const QString &tamanho)
    : FTamanho(tamanho)
{
}

TelaVirtual::~TelaVirtual()
{
    // The tray goes first, as a client of the display; each process gets a terminate, 5 s, then a
    // kill.
    for (QProcess *p : {&FTrayer, &FXvfb}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(2000);
        }
    }
}

QProcessEnvironment TelaVirtual::ambiente() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these, the children could inherit a platform choice or a Wayland session instead of
    // using DISPLAY.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("DISPLAY"), FDisplay);
    return env;
}

bool TelaVirtual::iniciar(bool bandeja, int limiteMs)
{
    morrerComOTeste(FXvfb);
    morrerComOTeste(FTrayer);
    // -displayfd: Xvfb picks a free display and writes its number.
    FXvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), FTamanho, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!FXvfb.waitForStarted(5000))
        return false;
    QByteArray saida;
    // Waits for a full line or for Xvfb to exit; output "99\n" gives ":99".
    if (!QTest::qWaitFor([&] {
            saida += FXvfb.readAllStandardOutput();
            return saida.contains('\n') || FXvfb.state() == QProcess::NotRunning;
        }, limiteMs) || !saida.contains('\n'))
        return false;
    FDisplay = u':' + QString::fromLatin1(saida.trimmed());
    if (!bandeja)
        return true;
    FTrayer.setProcessEnvironment(ambiente());
    FTrayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                             QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--transparent"),
                                             QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0xd6d6d6"),
                                             QStringLiteral("--SetDockType"), QStringLiteral("true")});
    if (!FTrayer.waitForStarted(5000))
        return false;
    // The notification area is there once trayer's panel window is.
    return QTest::qWaitFor([this] {
        // Polls until a top-level window titled "panel" exists on the display.
        const QList<JanelaX> janelas = janelasX(FDisplay);
        return std::any_of(janelas.begin(), janelas.end(), [](const JanelaX &j) { return j.titulo == u"panel"; });
    }, limiteMs);
}

// ---- XvfbAvulso -----------------------------------------------------------

XvfbAvulso::~XvfbAvulso()
{
    // Sends SIGTERM, then reaps the child so no zombie is left.
    if (FPid > 0) {
        ::kill(pid_t(FPid), SIGTERM);
        ::waitpid(pid_t(FPid), nullptr, 0);
    }
}

bool XvfbAvulso::iniciar(const QString &tamanho)
{
    int canal[2];
    // Xvfb writes its display number to the write end, which it receives by descriptor number.
    if (::pipe(canal) != 0)
        return false;
    const QByteArray fd = QByteArray::number(canal[1]);
    const QByteArray tam = tamanho.toLatin1();
    const char *argv[] = {"Xvfb", "-displayfd", fd.constData(), "-screen", "0", tam.constData(), "-nolisten", "tcp", nullptr};
    const pid_t pid = ::fork();
    // The child only closes, execs, or exits with 127 without running the parent's cleanup; argv
    // was built before the fork.
    if (pid == 0) {
        // Xvfb ends with the test, even when the test is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(canal[0]);
        ::execvp("Xvfb", const_cast<char **>(argv));
        ::_exit(127);
    }
    ::close(canal[1]);
    // The parent closed its write end first, so the read below sees end of file if Xvfb exits
    // without writing.
    if (pid < 0) {
        ::close(canal[0]);
        return false;
    }
    FPid = pid;
    QByteArray numero;
    char c;
    // Reads one byte at a time up to the newline or end of file. FPid is already set, so the
    // destructor still stops Xvfb when no number came.
    while (::read(canal[0], &c, 1) == 1 && c != '\n')
        numero += c;
    ::close(canal[0]);
    if (numero.isEmpty())
        return false;
    FDisplay = u':' + QString::fromLatin1(numero);
    return true;
}

// ---- X windows -----------------------------------------------------------

QString executar(const QString &programa, const QStringList &argumentos, const QString &display, int limiteMs)
{
    // Returns stdout, or empty on timeout, a crash or a non-zero exit; callers cannot tell empty
    // output from failure.
    QProcess p;
    if (!display.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
    }
    p.start(programa, argumentos);
    if (!p.waitForFinished(limiteMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<JanelaX> janelasX(const QString &display, const QString &papel)
{
    // The root's children are the top-level windows (no window manager
    // reparents them on these displays).
    QList<JanelaX> r;
    const QString filhas = executar(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}, display);
    // Each child line starts with whitespace and a hex id, which the first group captures.
    static const QRegularExpression linha(QStringLiteral("^\\s+(0x[0-9a-f]+) "), QRegularExpression::MultilineOption);
    static const QRegularExpression rPapel(QStringLiteral("WM_WINDOW_ROLE\\(STRING\\) = \"(.*)\""));
    static const QRegularExpression rPid(QStringLiteral("_NET_WM_PID\\(CARDINAL\\) = (\\d+)"));
    static const QRegularExpression rNome(QStringLiteral("WM_NAME\\(\\w+\\) = \"(.*)\""));
    for (auto it = linha.globalMatch(filhas); it.hasNext();) {
        JanelaX j;
        j.id = it.next().captured(1);
        const QString props = executar(QStringLiteral("xprop"), {QStringLiteral("-id"), j.id, QStringLiteral("WM_WINDOW_ROLE"),
                                                                 QStringLiteral("_NET_WM_PID"), QStringLiteral("WM_NAME")}, display);
        j.papel = rPapel.match(props).captured(1);
        // The role filter comes before the remaining xwininfo call, so windows that are filtered
        // out cost only one xprop call.
        if (!papel.isEmpty() && j.papel != papel)
            continue;
        // A missing property leaves an empty title or a pid of 0.
        j.pid = rPid.match(props).captured(1).toLongLong();
        j.titulo = rNome.match(props).captured(1);
        const QString info = executar(QStringLiteral("xwininfo"), {QStringLiteral("-id"), j.id}, display);
        j.visivel = info.contains(QStringLiteral("Map State: IsViewable"));
        // Parses the integer after a label: "Width: 640" gives 640, and a missing label gives 0.
        auto valor = [&info](const char *nome) {
            const QRegularExpression re(QString::fromLatin1(nome) + QStringLiteral(":\\s+(-?\\d+)"));
            return re.match(info).captured(1).toInt();
        };
        j.x = valor("Absolute upper-left X");
        j.y = valor("Absolute upper-left Y");
        j.largura = valor("Width");
        j.altura = valor("Height");
        r << j;
    }
    return r;
}

} // namespace velurin::teste
