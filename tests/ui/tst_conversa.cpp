// The conversation window with real widgets: sending with Enter (and
// Shift+Enter for a new line), the attention call both ways, received
// messages that never take the keyboard, sound switches, Esc, the history
// file (each message appended as it is shown, the question before deleting
// it), what was typed and the window's place kept for the next window, and
// the line that tells when the partner is offline or the server away.
#include "CasaTeste.h"
#include "Estilo.h"
#include "DesktopAlert.h"
#include "Locais.h"
#include "Mensagens.h"
#include "RoteadorConversas.h"
#include "Traducoes.h"
#include "UConst.h"
#include "UUsuario.h"
#include "Win1252.h"
#include "tst_apoio.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <functional>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <cstring>
#include <thread>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace velurin;
using namespace velurin::teste;

namespace {

// Returns an empty array when the file cannot be opened, so a missing history compares equal to an
// empty one.
QByteArray lerArquivo(const QString &nome)
{
    QFile f(nome);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Replaces the whole file with dados. A failed open ends this helper only, while QTest still marks
// the calling test as failed.
void gravarArquivo(const QString &nome, const QByteArray &dados)
{
    QFile f(nome);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(dados);
}

// A received row addressed to ALFA, the local user that init sets on the router. cmd chooses
// between a message (MSG) and an attention call (AVS).
TMsgRecebida recebida(const QString &origem, const QString &cmd, const QDate &data, const QTime &hora,
                      const QString &texto)
{
    TMsgRecebida r;
    r.Origem = origem;
    r.Destino = QStringLiteral("ALFA");
    r.Cmd = cmd;
    r.Data = data;
    r.Horas = hora;
    r.Msg = texto;
    return r;
}

} // namespace

// Every window is opened through one TRoteadorConversas that the test object owns for the whole
// run. init resets its local user and its knowledge of presence and server, and cleanup deletes
// the windows left open.
class TesteConversa : public QObject
{
    Q_OBJECT

    QStringList FSons;
    // Created in initTestCase with this test object as parent, so it lives until the run ends.
    TRoteadorConversas *FRoteador = nullptr;
    // Non-empty only while discoCheioMantemOAntigo has a tmpfs mounted over the history folder.
    // cleanup unmounts it even after a failed check.
    QString FMontagem;      // a tmpfs this test mounted

    // The desktop alerts on the screen: notices (type 1) and errors (2).
    static QStringList alertas(bool erros)
    {
        QStringList r;
        for (TDesktopAlert *a : TDesktopAlert::ActiveAlerts())
            if ((a->Settings().WindowColorTo == QColor(0xFF, 0x00, 0x00)) == erros)
                r << a->Settings().MessageText;
        return r;
    }
    // Returns the partner's window from the router. Tests use plain names so that arquivo() gives
    // the same path.
    TFrmUsuario *abrir(const QString &remoto = QStringLiteral("ZORVI"))
    {
        return FRoteador->Abrir(remoto);
    }
    // What the session hands over, from another thread as the messaging
    // thread does, through the router to the partner's window.
    void entregar(const TMsgRecebida &msg, bool aviso)
    {
        // The delivery runs on the router's thread while this thread keeps dispatching. The check
        // fails when it does not return within the default limit. Capturing msg by reference holds
        // because the call is waited for.
        QVERIFY(enviarDeOutraThread(FRoteador, [&] { FRoteador->Entregar(msg, aviso); }));
    }
    void receber(const QString &origem, const QDate &data, const QTime &hora, const QString &texto)
    {
        // A plain message (MSG) with aviso false.
        entregar(recebida(origem, QStringLiteral("MSG"), data, hora, texto), false);
    }
    void receberAviso(const QString &origem)
    {
        // An attention call (AVS) with aviso true and the fixed text that a sender's call carries.
        entregar(recebida(origem, QStringLiteral("AVS"), QDate::currentDate(), QTime::currentTime(),
                          QStringLiteral("Aviso...")), true);
    }
    static QString arquivo(const QString &remoto = QStringLiteral("ZORVI"))
    {
        // Joins the name unescaped. That matches TFrmUsuario::ArquivoHistorico only for names that
        // need no escaping, such as those the tests pass here.
        return PastaHistoricos() + QStringLiteral("Conversa-") + remoto + QStringLiteral(".vlq");
    }
    static void fechar(TFrmUsuario *w)
    {
        // close only starts the closing. The QPointer goes null once the window is actually
        // destroyed, which QTRY_VERIFY waits for.
        QPointer<TFrmUsuario> p(w);
        w->close();
        QTRY_VERIFY(!p);
    }

private slots:
    void initTestCase()
    {
        // Sounds are only recorded, by file name, in FSons, so tests can check which cue played
        // and how often.
        DefinirObservadorSom([this](const QString &caminho) { FSons << QFileInfo(caminho).fileName(); });
        FRoteador = new TRoteadorConversas(this);
        // ALFA is the local user that the status line, headers and draft checks expect.
        FRoteador->DefinirUsuarioLocal(QStringLiteral("ALFA"));
    }

    // Each test starts with no queued outgoing rows, no alerts, no saved window places and no
    // history files.
    void init()
    {
        FSons.clear();
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        LimparDataList();
        FRoteador->DefinirUsuarioLocal(QStringLiteral("ALFA"));     // nothing known of presence nor server
        QFile::remove(TFrmUsuario::ArquivoLugares());
        QDir pasta(PastaHistoricos());
        // Folders are listed too, because arquivoInacessivelRelatado creates a folder named like a
        // history file. A failure before its rmdir would leave that folder behind.
        const QStringList velhos = pasta.entryList({QStringLiteral("Conversa-*")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &n : velhos)
            QFileInfo(pasta.filePath(n)).isDir() ? pasta.rmdir(n) : pasta.remove(n);
    }

    void cleanup()
    {
        // Held as QPointer so that a window already destroyed when its turn comes is null.
        // Deleting null does nothing.
        QList<QPointer<TFrmUsuario>> janelas;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<TFrmUsuario *>(w))
                janelas << c;
        qDeleteAll(janelas);
        if (!FMontagem.isEmpty()) {
            // The lazy unmount detaches the tmpfs even while a file in it is still open.
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), FMontagem});
            FMontagem.clear();
        }
    }

    void estadoInicial()
    {
        // A freshly opened window: receive sound on, send sound off, an empty read-only memo, and
        // the keyboard in the typing box.
        TFrmUsuario *w = abrir();
        QCOMPARE(w->windowTitle(), QStringLiteral("ZORVI"));
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário Local: ALFA - Usuário Remoto: ZORVI"));
        QVERIFY(w->CheckSomReceber->isChecked());
        QVERIFY(!w->CheckSomEnviar->isChecked());
        QCOMPARE(w->CheckSomReceber->text(), QStringLiteral("Habilitar som ao receber uma mensagem"));
        QCOMPARE(w->CheckSomEnviar->text(), QStringLiteral("Habilitar som ao enviar uma mensagem"));
        QCOMPARE(w->BtnAviso->text(), QStringLiteral("&Chamar a Atenção"));
        QCOMPARE(w->BtnFechar->text(), QStringLiteral("Fechar"));
        QCOMPARE(w->Excluirhistoricodasconversas1->text(), QStringLiteral("Excluir histórico das conversas"));
        QVERIFY(w->EditRecebido->isReadOnly());
        QCOMPARE(w->EditRecebido->LinhasCount(), 0);
        QCOMPARE(w->focusWidget(), w->EditMenssagem);
    }

    // Four ways of pressing Enter that must all send. The Shift combinations, which break the line
    // instead, are tested separately.
    void enterEnvia_data()
    {
        QTest::addColumn<int>("tecla");
        QTest::addColumn<int>("modificadores");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+Shift+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("Enter do teclado numérico") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }
    void enterEnvia()
    {
        QFETCH(int, tecla);
        QFETCH(int, modificadores);
        TFrmUsuario *w = abrir();
        QTest::keyClicks(w->EditMenssagem, QStringLiteral("  ola, ZORVI  "));
        const QDateTime antes = QDateTime::currentDateTime();
        QTest::keyClick(w->EditMenssagem, Qt::Key(tecla), Qt::KeyboardModifiers(modificadores));

        // Exactly one row is queued for the messaging thread, with the text exactly as typed.
        const std::vector<TMsgData> fila = CopiarDataList();
        QCOMPARE(fila.size(), size_t(1));
        QCOMPARE(fila[0].Id, 0);
        QCOMPARE(fila[0].Origem, QStringLiteral("ALFA"));
        QCOMPARE(fila[0].Destino, QStringLiteral("ZORVI"));
        QCOMPARE(fila[0].Cmd, QStringLiteral("MSG"));
        QCOMPARE(fila[0].Msg, QStringLiteral("  ola, ZORVI  "));   // as typed, blanks kept
        // Allows up to 2 s between reading the clock and the window stamping the message.
        QVERIFY(qAbs(QDateTime(fila[0].Data, fila[0].Horas).secsTo(antes)) <= 2);

        // The block: an empty line, the header, the text; no line break left behind.
        const QStringList linhas = w->EditRecebido->Linhas();
        // A sent message shows as a three-line block: an empty line, a dd/MM/yyyy HH:mm:ss header
        // ending in the sender's name, and the text.
        QCOMPARE(linhas.size(), 3);
        QCOMPARE(linhas[0], QString());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d - ALFA$")).match(linhas[1]).hasMatch(),
                 qPrintable(linhas[1]));
        QCOMPARE(linhas[2], QStringLiteral("  ola, ZORVI  "));
        QCOMPARE(w->EditMenssagem->toPlainText(), QString());
        // One block in the emptied box means the Enter that sent left no empty line behind.
        QCOMPARE(w->EditMenssagem->document()->blockCount(), 1);
        QVERIFY(FSons.isEmpty());   // sending is silent by default

        // The next Enter in the emptied box sends nothing.
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        QCOMPARE(TamanhoDataList(), 1);
        QCOMPARE(w->EditRecebido->LinhasCount(), 3);
    }

    // Text made only of blanks, tabs or line breaks must not be sent.
    void emBrancoNaoEnvia_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::newRow("vazio") << QString();
        QTest::newRow("espaços") << QStringLiteral("    ");
        QTest::newRow("quebras de linha") << QStringLiteral("\n\n");
        QTest::newRow("tabulação e espaços") << QStringLiteral(" \t \n ");
    }
    // Nothing is queued or shown, and the box keeps the text untouched.
    void emBrancoNaoEnvia()
    {
        QFETCH(QString, texto);
        TFrmUsuario *w = abrir();
        w->EditMenssagem->setPlainText(texto);
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        QCOMPARE(TamanhoDataList(), 0);
        QCOMPARE(w->EditRecebido->LinhasCount(), 0);
        QCOMPARE(w->EditMenssagem->toPlainText(), texto);
    }

    // Shift+Enter starts a new line in the box; Enter then sends the lines
    // as one message with CR LF between them, shown and kept as lines.
    void shiftEnterQuebraALinha_data()
    {
        QTest::addColumn<int>("tecla");
        QTest::addColumn<int>("modificadores");
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
        QTest::newRow("Shift+Enter do teclado numérico") << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier);
    }
    void shiftEnterQuebraALinha()
    {
        QFETCH(int, tecla);
        QFETCH(int, modificadores);
        TFrmUsuario *w = abrir();
        QTest::keyClicks(w->EditMenssagem, QStringLiteral("linha 1"));
        QTest::keyClick(w->EditMenssagem, Qt::Key(tecla), Qt::KeyboardModifiers(modificadores));
        // Two line breaks leave an empty middle line, so the box holds three blocks before
        // sending.
        QTest::keyClick(w->EditMenssagem, Qt::Key(tecla), Qt::KeyboardModifiers(modificadores));
        QTest::keyClicks(w->EditMenssagem, QStringLiteral("linha 3"));
        QCOMPARE(TamanhoDataList(), 0);
        QCOMPARE(w->EditMenssagem->document()->blockCount(), 3);
        // The keypad Enter without Shift sends the three lines.
        QTest::keyClick(w->EditMenssagem, Qt::Key_Enter, Qt::KeypadModifier);

        // The box's line breaks go out as CR LF. The memo shows the same lines after its empty
        // line and header.
        QCOMPARE(CopiarDataList().at(0).Msg, QStringLiteral("linha 1\r\n\r\nlinha 3"));
        QCOMPARE(w->EditRecebido->Linhas().mid(2), (QStringList{QStringLiteral("linha 1"), QString(), QStringLiteral("linha 3")}));
        QCOMPARE(w->EditMenssagem->toPlainText(), QString());
        const QByteArray gravado = lerArquivo(arquivo());
        // In the history file every line of the block ends with CR LF, including the last.
        QVERIFY2(gravado.endsWith(" - ALFA\r\nlinha 1\r\n\r\nlinha 3\r\n"), gravado.constData());
    }

    // Text set in one go with a \n gets the same CR LF conversion as text typed with Shift+Enter.
    void textoMultilinhaVaiComCrLf()
    {
        TFrmUsuario *w = abrir();
        w->EditMenssagem->setPlainText(QStringLiteral("linha 1\nlinha 2"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        QCOMPARE(CopiarDataList().at(0).Msg, QStringLiteral("linha 1\r\nlinha 2"));
        QCOMPARE(w->EditRecebido->Linhas().mid(2), (QStringList{QStringLiteral("linha 1"), QStringLiteral("linha 2")}));
    }

    // The alert names the refused character by its code too: a font that
    // lacks it draws a blank box.
    void foraDoWin1252Recusado_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("caractere");
        QTest::addColumn<QString>("codigo");
        QTest::newRow("seta") << QStringLiteral("ida → volta") << QStringLiteral("→") << QStringLiteral("U+2192");
        QTest::newRow("emoji") << QStringLiteral("oi \U0001F600!") << QStringLiteral("\U0001F600") << QStringLiteral("U+1F600");
        QTest::newRow("cirílico") << QStringLiteral("привет") << QStringLiteral("п") << QStringLiteral("U+043F");
        QTest::newRow("polegar") << QStringLiteral("ok \U0001F44D") << QStringLiteral("\U0001F44D") << QStringLiteral("U+1F44D");
        // Only the first refused character is named. Here the variation selector that follows the
        // heart is not the one reported.
        QTest::newRow("coração com seletor de variação") << QStringLiteral("te \u2764\uFE0F") << QStringLiteral("\u2764")
                                                         << QStringLiteral("U+2764");
        QTest::newRow("café") << QStringLiteral("\u2615?") << QStringLiteral("\u2615") << QStringLiteral("U+2615");
    }
    // Text with a character that Windows-1252 lacks is not queued or shown. The user gets one
    // notice and the text stays in the box.
    void foraDoWin1252Recusado()
    {
        QFETCH(QString, texto);
        QFETCH(QString, caractere);
        QFETCH(QString, codigo);
        TFrmUsuario *w = abrir();
        w->EditMenssagem->setPlainText(texto);
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        QCOMPARE(TamanhoDataList(), 0);
        QCOMPARE(w->EditRecebido->LinhasCount(), 0);
        QCOMPARE(w->EditMenssagem->toPlainText(), texto);   // left for the user to change
        // A single notice, not an error, and it names the first refused character with its U+
        // code.
        const QStringList avisos = alertas(false);
        QCOMPARE(avisos.size(), 1);
        QCOMPARE(avisos[0], QStringLiteral("A mensagem não foi enviada: o caractere %1 \"%2\" não pode ser gravado no banco "
                                           "de dados. Altere o texto e tente de novo.").arg(codigo, caractere));

        // Characters of the code page go through (no-break space, euro, accents).
        w->EditMenssagem->setPlainText(QStringLiteral("R\u00A0€ ação"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        // After the refusal, the box still accepts characters that the code page has.
        QCOMPARE(CopiarDataList().at(0).Msg, QStringLiteral("R\u00A0€ ação"));
    }

    // The call queues an AVS row with fixed text and nothing in the conversation. It plays no
    // sound, even with the send sound switched on.
    void chamarAtencao()
    {
        TFrmUsuario *w = abrir();
        w->CheckSomEnviar->setChecked(true);
        w->BtnAviso->click();
        const std::vector<TMsgData> fila = CopiarDataList();
        QCOMPARE(fila.size(), size_t(1));
        QCOMPARE(fila[0].Cmd, QStringLiteral("AVS"));
        QCOMPARE(fila[0].Msg, QStringLiteral("Aviso..."));
        QCOMPARE(fila[0].Destino, QStringLiteral("ZORVI"));
        QCOMPARE(w->EditRecebido->LinhasCount(), 0);
        QVERIFY(FSons.isEmpty());
        // The sender sees it went, in the status bar only.
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Atenção enviada a ZORVI"));
        // Nothing was added that the history file lacks.
        QVERIFY(!w->Alterada());
    }

    // Two windows, so the test can check that a call reaches only its sender's window.
    void avisoRecebido()
    {
        TFrmUsuario *zorvi = abrir(QStringLiteral("ZORVI"));
        TFrmUsuario *beta = abrir(QStringLiteral("BETA"));
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("oi"));
        const QString texto = zorvi->EditRecebido->Texto();
        // Cleared so the receive cue of "oi" does not count against the call.
        FSons.clear();
        receberAviso(QStringLiteral("ZORVI"));
        // A line in the status bar; nothing in the conversation (nor, so, in
        // the history); the thread plays the call's own cue.
        QCOMPARE(zorvi->StatusTexto->text(), QStringLiteral("ZORVI chamou a sua atenção"));
        QCOMPARE(zorvi->EditRecebido->Texto(), texto);
        QVERIFY(FSons.isEmpty());
        // BETA's status line still shows the default text.
        QCOMPARE(beta->StatusTexto->text(), QStringLiteral("Usuário Local: ALFA - Usuário Remoto: BETA"));
        fechar(zorvi);
        // Closing wrote only the "oi" block. The call left no trace in the history.
        QCOMPARE(win1252::decode(lerArquivo(arquivo())), texto);
    }

    // What arrives never takes the keyboard from the window the user types
    // in; the window counts as unread until the user activates it.
    void recebidaNaoTomaOTeclado()
    {
        // Another window takes the activation and focus first, as a program the user types in
        // would.
        TFrmUsuario *w = abrir();
        QLineEdit outra;
        outra.setWindowTitle(QStringLiteral("outro programa"));
        outra.show();
        outra.activateWindow();
        outra.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&outra));
        QTRY_COMPARE(QApplication::focusWidget(), &outra);
        // Counts changes of the unread state. It is set once when "um" arrives, with the call
        // right after it changing nothing, and cleared once when the window is activated.
        QSignalSpy naoLida(w, &TFrmUsuario::naoLidaMudou);
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("um"));
        receberAviso(QStringLiteral("ZORVI"));
        QCOMPARE(QApplication::activeWindow(), &outra);
        QCOMPARE(QApplication::focusWidget(), &outra);
        QVERIFY(w->NaoLida());
        // Two deliveries raised a single change.
        QCOMPARE(naoLida.size(), 1);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QVERIFY(!w->NaoLida());
        QCOMPARE(naoLida.size(), 2);
        // Arriving in the window the user has in front: nothing unread.
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 1), QStringLiteral("dois"));
        QVERIFY(!w->NaoLida());
        QCOMPARE(QApplication::activeWindow(), w);
    }

    // Esc in the typing box closes the window, and closing writes the history.
    void escFecha()
    {
        TFrmUsuario *w = abrir();
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("oi"));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QPointer<TFrmUsuario> p(w);
        QTest::keyClick(w->EditMenssagem, Qt::Key_Escape);
        QTRY_VERIFY(!p);
        // The file exists because "oi" was received before closing.
        QVERIFY(QFile::exists(arquivo()));
        // Only its owner may read it.
        QCOMPARE(QFile::permissions(arquivo()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                                   | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }

    // A message shows only in its sender's window, with the header time as dd/MM/yyyy HH:mm:ss.
    void recebeSoDoParceiro()
    {
        TFrmUsuario *zorvi = abrir(QStringLiteral("ZORVI"));
        TFrmUsuario *beta = abrir(QStringLiteral("BETA"));
        const QDate data(2025, 12, 10);
        const QTime hora(14, 3, 5);
        receber(QStringLiteral("ZORVI"), data, hora, QStringLiteral("bom dia"));
        QCOMPARE(zorvi->EditRecebido->Linhas(),
                 (QStringList{QString(), QStringLiteral("10/12/2025 14:03:05 - ZORVI"), QStringLiteral("bom dia")}));
        QCOMPARE(beta->EditRecebido->LinhasCount(), 0);
        QCOMPARE(zorvi->StatusTexto->text(), QStringLiteral("Usuário Local: ALFA - Usuário Remoto: ZORVI"));

        // A hidden window goes on receiving; names compare without regard to case.
        zorvi->hide();
        // The lower-case origin still reaches ZORVI's window, and the header keeps the name as it
        // arrived. A CR LF in the text becomes two memo lines.
        receber(QStringLiteral("zorvi"), data, QTime(0, 0), QStringLiteral("linha A\r\nlinha B"));
        QCOMPARE(zorvi->EditRecebido->Linhas().mid(3),
                 (QStringList{QString(), QStringLiteral("10/12/2025 00:00:00 - zorvi"), QStringLiteral("linha A"),
                              QStringLiteral("linha B")}));
        QCOMPARE(beta->EditRecebido->LinhasCount(), 0);
    }

    // The sounds expected in order: the send's cue first, then the reception's. Both use OK.wav.
    void sons_data()
    {
        QTest::addColumn<bool>("somEnviar");
        QTest::addColumn<bool>("somReceber");
        QTest::addColumn<QStringList>("esperados");
        QTest::newRow("inicial: recebe com som") << false << true << QStringList{QStringLiteral("OK.wav")};
        QTest::newRow("ambos") << true << true << QStringList{QStringLiteral("OK.wav"), QStringLiteral("OK.wav")};
        QTest::newRow("só ao enviar") << true << false << QStringList{QStringLiteral("OK.wav")};
        QTest::newRow("nenhum") << false << false << QStringList{};
    }
    // Sends one message and receives one, with the switches set as in the row.
    void sons()
    {
        QFETCH(bool, somEnviar);
        QFETCH(bool, somReceber);
        QFETCH(QStringList, esperados);
        TFrmUsuario *w = abrir();
        w->CheckSomEnviar->setChecked(somEnviar);
        w->CheckSomReceber->setChecked(somReceber);
        QTest::keyClicks(w->EditMenssagem, QStringLiteral("oi"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        // Received after sending, so a send cue, when on, comes first in FSons.
        receber(QStringLiteral("ZORVI"), QDate::currentDate(), QTime::currentTime(), QStringLiteral("oi!"));
        QCOMPARE(FSons, esperados);
    }

    // Each message is in the history file as soon as it is shown, sent or
    // received (a received one before the hand-over returns, so before its
    // row is acknowledged); closing writes the same bytes.
    void historicoGravadoAoMostrar()
    {
        TFrmUsuario *w = abrir();
        w->EditMenssagem->setPlainText(QStringLiteral("ação é só €5"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        const QString cabecalho = w->EditRecebido->Linhas().at(1);
        // The sent block as it is written to the file: CR LF first, the header and the text in
        // Windows-1252, and CR LF after each line.
        const QByteArray enviada = QByteArray("\r\n") + win1252::encode(cabecalho) + "\r\n"
                                   + "a\xE7\xE3o \xE9 s\xF3 \x80" "5\r\n";
        QCOMPARE(lerArquivo(arquivo()), enviada);
        QByteArray naEntrega;
        // The file is read inside the delivery, on the router's thread, so the block must already
        // be on disk before Entregar returns.
        QVERIFY(enviarDeOutraThread(FRoteador, [&] {
            FRoteador->Entregar(recebida(QStringLiteral("ZORVI"), QStringLiteral("MSG"), QDate(2025, 12, 10), QTime(14, 3, 5),
                                         QStringLiteral("ok")), false);
            naEntrega = lerArquivo(arquivo());
        }));
        const QByteArray esperado = enviada + "\r\n10/12/2025 14:03:05 - ZORVI\r\nok\r\n";
        QCOMPARE(naEntrega, esperado);
        // After an append the window holds nothing that the file lacks.
        QVERIFY(!w->Alterada());
        fechar(w);
        // Closing rewrites the file with exactly the bytes the appends produced.
        QCOMPARE(lerArquivo(arquivo()), esperado);

        // Shown again: the old conversation, and new blocks right after it.
        w = abrir();
        // Reopening loads the whole file into the memo, decoded from Windows-1252.
        QCOMPARE(w->EditRecebido->Texto(), win1252::decode(esperado));
        QTest::keyClicks(w->EditMenssagem, QStringLiteral("de novo"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        fechar(w);
        const QByteArray depois = lerArquivo(arquivo());
        // The new block follows the old bytes directly, with its own leading CR LF.
        QVERIFY(depois.startsWith(esperado + "\r\n"));
        QVERIFY(depois.endsWith(" - ALFA\r\nde novo\r\n"));
    }

    // Closing a conversation that is only blank lines must not create or touch a file.
    void fecharEmBrancoNaoGrava_data()
    {
        QTest::addColumn<bool>("existia");
        QTest::newRow("sem arquivo") << false;
        QTest::newRow("com arquivo de linhas em branco") << true;
    }
    // With a blank file, the three lines are loaded. Closing keeps the same bytes and the same
    // modification time.
    void fecharEmBrancoNaoGrava()
    {
        QFETCH(bool, existia);
        const QByteArray branco("\r\n  \r\n\r\n");
        if (existia)
            gravarArquivo(arquivo(), branco);
        TFrmUsuario *w = abrir();
        QCOMPARE(w->EditRecebido->LinhasCount(), existia ? 3 : 0);
        // Read before closing, to show below that the file was not rewritten.
        const QDateTime modificado = QFileInfo(arquivo()).lastModified();
        fechar(w);
        QCOMPARE(QFile::exists(arquivo()), existia);
        if (existia) {
            QCOMPARE(lerArquivo(arquivo()), branco);
            QCOMPARE(QFileInfo(arquivo()).lastModified(), modificado);
        }
    }

    // Histories in other encodings and line breaks are loaded as CR LF text and written back in
    // their own encoding.
    void carregaCodificacoes_data()
    {
        QTest::addColumn<QByteArray>("arquivoLido");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QByteArray>("prefixoGravado");
        // What the memo must hold: every break turned into CR LF, with one added after the last
        // line.
        const QString t = QStringLiteral("\r\n10/12/2025 14:03:05 - ZORVI\r\nação\r\n");
        QTest::newRow("ANSI, quebras LF") << QByteArray("\n10/12/2025 14:03:05 - ZORVI\na\xE7\xE3o\n") << t
                                          << QByteArray("\r\n10/");
        // A file with CR breaks and no final break still loads with a trailing CR LF.
        QTest::newRow("ANSI, quebras CR") << QByteArray("\r10/12/2025 14:03:05 - ZORVI\ra\xE7\xE3o") << t
                                          << QByteArray("\r\n10/");
        // A character outside Windows-1252 is only possible in the UTF rows, and it must survive
        // the round trip.
        QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + QStringLiteral("\n10/12/2025 14:03:05 - ZORVI\r\nação→\n").toUtf8();
        QTest::newRow("UTF-8 com BOM") << utf8 << QStringLiteral("\r\n10/12/2025 14:03:05 - ZORVI\r\nação→\r\n")
                                       << QByteArray("\xEF\xBB\xBF\r\n10/");
        QByteArray le("\xFF\xFE"), be("\xFE\xFF");
        // UTF-16 built by hand from each code unit after the byte-order mark. The LE row puts the
        // low byte first, the BE row the high byte.
        for (QChar c : QStringLiteral("\r\nZ\nação")) {
            le += char(c.unicode() & 0xFF);
            le += char(c.unicode() >> 8);
            be += char(c.unicode() >> 8);
            be += char(c.unicode() & 0xFF);
        }
        // The expected prefix has NUL bytes, so its length is given explicitly.
        QTest::newRow("UTF-16 LE com BOM") << le << QStringLiteral("\r\nZ\r\nação\r\n") << QByteArray("\xFF\xFE\r\0\n\0Z\0", 8);
        QTest::newRow("UTF-16 BE com BOM") << be << QStringLiteral("\r\nZ\r\nação\r\n") << QByteArray("\xFE\xFF\0\r\0\n\0Z", 8);
    }
    // Writes the row's bytes as the history file, opens the window, checks the loaded text, then
    // closes to check what was written back.
    void carregaCodificacoes()
    {
        QFETCH(QByteArray, arquivoLido);
        QFETCH(QString, texto);
        QFETCH(QByteArray, prefixoGravado);
        gravarArquivo(arquivo(), arquivoLido);
        TFrmUsuario *w = abrir();
        QCOMPARE(w->EditRecebido->Texto(), texto);
        fechar(w);
        // Written back as it was found: the same byte-order mark, CR LF breaks.
        const QByteArray gravado = lerArquivo(arquivo());
        QVERIFY2(gravado.startsWith(prefixoGravado), gravado.toHex().constData());
        // For ANSI rows the whole file must equal the Windows-1252 encoding of the normalized
        // text.
        if (prefixoGravado.startsWith("\r\n"))
            QCOMPARE(gravado, win1252::encode(texto));
    }

    // Deleting the history: a question is asked whenever there is a file or text to delete, and
    // nothing happens on No.
    void excluirHistorico_data()
    {
        QTest::addColumn<bool>("arquivo");      // a history file exists
        QTest::addColumn<bool>("texto");        // the window shows a conversation
        QTest::addColumn<int>("resposta");      // QMessageBox::No / Yes; 0: no question expected
        QTest::newRow("com arquivo, Não") << true << true << int(QMessageBox::No);
        QTest::newRow("com arquivo, Sim") << true << true << int(QMessageBox::Yes);
        // No file, but text shown. The question is still asked, and after Yes the window is
        // emptied and closing creates no file.
        QTest::newRow("só na janela, Sim") << false << true << int(QMessageBox::Yes);
        QTest::newRow("nada a excluir") << false << false << 0;
    }
    void excluirHistorico()
    {
        QFETCH(bool, arquivo);
        QFETCH(bool, texto);
        QFETCH(int, resposta);
        if (arquivo)
            gravarArquivo(TesteConversa::arquivo(), "\r\n10/12/2025 09:00:00 - ZORVI\r\nantigo\r\n");
        TFrmUsuario *w = abrir();
        // Text only on screen comes from a received message.
        if (texto && !arquivo)
            receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("oi"));
        const int linhas = w->EditRecebido->LinhasCount();

        bool perguntou = false;
        if (resposta) {
            // Set before the menu action, because the question is modal and trigger only returns
            // once it is answered.
            responderCaixa(QMessageBox::StandardButton(resposta), [&](QMessageBox *caixa) {
                perguntou = true;
                QCOMPARE(caixa->text(), QStringLiteral("Excluir o histórico da conversa com ZORVI?"));
                QCOMPARE(caixa->defaultButton(), caixa->button(QMessageBox::No));
                QCOMPARE(caixa->standardButtons(), QMessageBox::Yes | QMessageBox::No);
            });
        }
        w->Excluirhistoricodasconversas1->trigger();
        // The question was asked exactly in the rows that expect an answer.
        QCOMPARE(perguntou, resposta != 0);
        // Runs whatever the answer left queued before the file and the memo are checked.
        QCoreApplication::processEvents();
        const bool excluiu = resposta == QMessageBox::Yes;
        QCOMPARE(QFile::exists(TesteConversa::arquivo()), arquivo && !excluiu);
        QCOMPARE(w->EditRecebido->LinhasCount(), excluiu ? 0 : linhas);
        // Deleted stays deleted: closing writes nothing.
        fechar(w);
        // After No, closing writes the shown text back. After Yes, nothing is written even though
        // the window held text.
        QCOMPARE(QFile::exists(TesteConversa::arquivo()), texto && !excluiu);
    }

    // Enter on the question is its default answer: No.
    void excluirHistoricoEnterENao()
    {
        // Existing history of three lines that Enter must not delete.
        gravarArquivo(arquivo(), "\r\n10/12/2025 09:00:00 - ZORVI\r\nantigo\r\n");
        TFrmUsuario *w = abrir();
        // Polls every 20 ms for the modal question, since trigger blocks in its own loop. The
        // timer stops itself after pressing Enter once.
        auto *vigia = new QTimer(this);
        connect(vigia, &QTimer::timeout, this, [vigia] {
            if (auto *caixa = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); caixa && caixa->isVisible()) {
                vigia->stop();
                // Enter picks the default button, No.
                QTest::keyClick(caixa, Qt::Key_Return);
            }
        });
        vigia->start(20);
        w->Excluirhistoricodasconversas1->trigger();
        QVERIFY(QFile::exists(arquivo()));
        QCOMPARE(w->EditRecebido->LinhasCount(), 3);
    }

    // Loading the history and setting the title happen on the first show only. Hiding, showing,
    // minimizing and restoring afterwards load nothing again.
    void mostrarRodaUmaVez()
    {
        gravarArquivo(arquivo(), "\r\nantigo\r\n");
        TFrmUsuario *w = abrir();
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("novo"));
        // Changing the file and the partner field after the first show must have no effect on what
        // the window shows.
        gravarArquivo(arquivo(), "\r\noutro\r\n");
        w->FUserRemoto = QStringLiteral("OUTRO");
        for (int i = 0; i < 3; ++i) {
            w->hide();
            w->show();
        }
        w->showMinimized();
        w->showNormal();
        QCOMPARE(w->windowTitle(), QStringLiteral("ZORVI"));
        QCOMPARE(w->EditRecebido->Linhas(),
                 (QStringList{QString(), QStringLiteral("antigo"), QString(), QStringLiteral("10/12/2025 09:00:00 - ZORVI"),
                              QStringLiteral("novo")}));
        fechar(w);
        // Closed for good: what comes next opens a new window.
        QVERIFY(!FRoteador->Conversa(QStringLiteral("ZORVI")));
    }

    // How partner names become history file names: characters that could leave the folder, or that
    // are control codes, are written as %XX.
    void nomeDoArquivo_data()
    {
        QTest::addColumn<QString>("parceiro");
        QTest::addColumn<QString>("esperado");   // empty: only checked to stay in the folder
        QTest::newRow("comum") << QStringLiteral("ZORVI") << QStringLiteral("Conversa-ZORVI.vlq");
        QTest::newRow("com ponto e espaço") << QStringLiteral("J. SILVA") << QStringLiteral("Conversa-J. SILVA.vlq");
        QTest::newRow("com % solto") << QStringLiteral("50%") << QStringLiteral("Conversa-50%.vlq");
        // Slash and backslash are escaped so that a name never makes a subfolder.
        QTest::newRow("barra") << QStringLiteral("a/b") << QStringLiteral("Conversa-a%2Fb.vlq");
        QTest::newRow("contrabarra") << QStringLiteral("a\\b") << QStringLiteral("Conversa-a%5Cb.vlq");
        QTest::newRow("subida") << QStringLiteral("../../etc/x") << QStringLiteral("Conversa-%2E%2E%2F%2E%2E%2Fetc%2Fx.vlq");
        QTest::newRow("controle") << QStringLiteral("a\tb\x01") << QStringLiteral("Conversa-a%09b%01.vlq");
        // A % that begins what looks like an escape is itself written as %25. This way a/b and
        // a%2Fb get different files, while the lone % in 50% stays as it is.
        QTest::newRow("parece escape") << QStringLiteral("a%2Fb") << QStringLiteral("Conversa-a%252Fb.vlq");
    }
    void nomeDoArquivo()
    {
        QFETCH(QString, parceiro);
        QFETCH(QString, esperado);
        const QString nome = TFrmUsuario::ArquivoHistorico(parceiro);
        QCOMPARE(QFileInfo(nome).fileName(), esperado);
        // For every row the file lies directly in the history folder.
        QCOMPARE(QFileInfo(nome).absolutePath() + u'/', PastaHistoricos());

        // Written and read back in that folder.
        TFrmUsuario *w = abrir(parceiro);
        receber(parceiro, QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("oi"));
        fechar(w);
        QVERIFY(QFile::exists(nome));
        w = abrir(parceiro);
        QCOMPARE(w->EditRecebido->LinhasCount(), 3);
    }

    void arquivoInacessivelRelatado()
    {
        // A folder where the history file should be: loading and writing
        // fail, each failure is reported (no question to anybody), the
        // window still receives and stays open.
        QVERIFY(QDir(PastaHistoricos()).mkdir(QStringLiteral("Conversa-PASTA.vlq")));
        // Opening fails to read the folder in place of the file. This is reported as an error
        // alert that starts with the path.
        TFrmUsuario *w = abrir(QStringLiteral("PASTA"));
        QStringList erros = alertas(true);
        QCOMPARE(erros.size(), 1);
        QVERIFY2(erros[0].startsWith(QStringLiteral("O histórico da conversa com PASTA não pôde ser lido (")
                                     + PastaHistoricos()), qPrintable(erros[0]));
        // Cleared, so the close's failure is counted on its own below.
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        // Failures are told only through alerts; no modal question waits for an answer.
        QVERIFY(!QApplication::activeModalWidget());

        receber(QStringLiteral("PASTA"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("oi"));
        QCOMPARE(w->EditRecebido->LinhasCount(), 3);
        QPointer<TFrmUsuario> p(w);
        w->close();
        // Closing could not write either, so one new error alert appears.
        erros = alertas(true);
        QCOMPARE(erros.size(), 1);
        QVERIFY2(erros[0].startsWith(QStringLiteral("O histórico da conversa com PASTA não foi gravado (")),
                 qPrintable(erros[0]));
        QCoreApplication::processEvents();
        // A failed write keeps the window alive and visible, so the conversation is not lost.
        QVERIFY(p);
        QVERIFY(w->isVisible());

        // With the folder gone, closing writes a regular file and the window goes away.
        QVERIFY(QDir(PastaHistoricos()).rmdir(QStringLiteral("Conversa-PASTA.vlq")));
        fechar(w);
        QVERIFY(QFileInfo(arquivo(QStringLiteral("PASTA"))).isFile());
    }

    // A full disk (a small tmpfs under the histories): a message that cannot
    // be appended leaves the file as it was, byte for byte (what fitted of
    // it is cut off again), is reported once for the window and stays in the
    // window. Closing writes the whole file, and fails while the disk is
    // full (the window stays open); with room again the next message puts
    // everything in the file.
    void discoCheioMantemOAntigo()
    {
        // Mounting the tmpfs needs root, so without it the test is skipped.
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root");
        const QString pasta = PastaHistoricos();
        // A 64 KiB tmpfs over the history folder. FMontagem is set only after the mount succeeded,
        // so cleanup unmounts just what this test mounted.
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                            QStringLiteral("size=64k"), QStringLiteral("velurin-teste"), pasta}),
                 0);
        FMontagem = pasta;
        QByteArray antigo;
        // 60 old blocks of 47 or 48 bytes, 2870 bytes in all. With the 37-byte "novo" block the
        // file reaches 2907 bytes, inside one 4 KiB page.
        for (int i = 0; i < 60; ++i)
            antigo += "\r\n10/12/2025 09:00:00 - ZORVI\r\nlinha antiga " + QByteArray::number(i) + "\r\n";
        gravarArquivo(arquivo(), antigo);
        TFrmUsuario *w = abrir();
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 5), QStringLiteral("novo"));
        antigo += "\r\n10/12/2025 09:05:00 - ZORVI\r\nnovo\r\n";
        QCOMPARE(lerArquivo(arquivo()), antigo);
        {
            // Writes 4 KiB blocks until a write or flush fails, so the tmpfs has no free page
            // left.
            QFile enchimento(pasta + QStringLiteral("enchimento"));
            QVERIFY(enchimento.open(QIODevice::WriteOnly));
            const QByteArray bloco(4096, '\0');
            while (enchimento.write(bloco) == bloco.size() && enchimento.flush()) {
            }
        }
        // Longer than a page: its beginning fits in the file's last page.
        const QString longa(5000, u'x');
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 6), longa);
        // The 5000-character block only partly fits the page's remaining room. The file must go
        // back to its old bytes exactly.
        QCOMPARE(lerArquivo(arquivo()), antigo);
        QStringList erros = alertas(true);
        QCOMPARE(erros.size(), 1);
        QVERIFY2(erros[0].startsWith(QStringLiteral("O histórico da conversa com ZORVI não foi gravado (")), qPrintable(erros[0]));
        // The error text carries the system's message for a full disk.
        QVERIFY2(erros[0].contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(erros[0]));
        // The window now holds text that the file lacks.
        QVERIFY(w->Alterada());
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 7), QStringLiteral("outra"));
        QCOMPARE(lerArquivo(arquivo()), antigo);
        QCOMPARE(alertas(true).size(), 1);      // once for the window, not per message
        // The long message and the next one stay in the window, although neither is in the file.
        QCOMPARE(w->EditRecebido->Linhas().mid(w->EditRecebido->LinhasCount() - 4),
                 (QStringList{longa, QString(), QStringLiteral("10/12/2025 09:07:00 - ZORVI"), QStringLiteral("outra")}));

        QPointer<TFrmUsuario> p(w);
        w->close();
        QCoreApplication::processEvents();
        // Closing failed to write, so the window stays open.
        QVERIFY(p && w->isVisible());
        erros = alertas(true);
        // A second error, this time for the close, ending with the system's message.
        QCOMPARE(erros.size(), 2);
        QVERIFY2(erros[1].endsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(erros[1]));
        QCOMPARE(lerArquivo(arquivo()), antigo);
        // Only the history and the filler remain; the failed whole-file write kept no temporary
        // file.
        QCOMPARE(QDir(pasta).entryList(QDir::Files).size(), 2);   // no temporary file left behind

        // Frees the space, so the next message can be written.
        QVERIFY(QFile::remove(pasta + QStringLiteral("enchimento")));
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 8), QStringLiteral("com espaço"));
        const QByteArray tudo = lerArquivo(arquivo());
        // The next message writes everything the file lacked: the long message, "outra" and the
        // new one. The long text is all x, so its Latin-1 bytes are its Windows-1252 bytes.
        QCOMPARE(tudo, antigo + "\r\n10/12/2025 09:06:00 - ZORVI\r\n" + longa.toLatin1()
                           + "\r\n\r\n10/12/2025 09:07:00 - ZORVI\r\noutra\r\n\r\n10/12/2025 09:08:00 - ZORVI\r\ncom espa\xE7o\r\n");
        // After that write the window again holds nothing that the file lacks.
        QVERIFY(!w->Alterada());
        QCOMPARE(alertas(true).size(), 2);
        fechar(w);
        // Closing rewrites the same bytes.
        QCOMPARE(lerArquivo(arquivo()), tudo);
    }

    // Appending gives the file, byte for byte, what the whole-file write of
    // the same conversation gives, in every encoding a history is found in
    // (and a file found in another form is written whole once).
    void acrescimoIgualAoArquivoInteiro_data()
    {
        QTest::addColumn<bool>("existe");
        QTest::addColumn<QByteArray>("inicial");
        QTest::addColumn<int>("codificacao");
        QTest::addColumn<bool>("acrescenta");   // the file found is kept and appended to (the same inode)
        const int ansi = int(TCodificacao::Ansi), utf8 = int(TCodificacao::Utf8);
        const int le = int(TCodificacao::Utf16LE), be = int(TCodificacao::Utf16BE);
        auto utf16 = [](const QString &t, bool little) {
            QByteArray r = little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
            for (const QChar c : t) {
                const char alto = char(c.unicode() >> 8), baixo = char(c.unicode() & 0xFF);
                r += little ? baixo : alto;
                r += little ? alto : baixo;
            }
            return r;
        };
        const QString antigo = QStringLiteral("\r\n10/12/2025 09:00:00 - ZORVI\r\nação → antiga\r\n");
        QTest::newRow("sem arquivo") << false << QByteArray() << ansi << false;
        QTest::newRow("ANSI") << true << win1252::encode(antigo) << ansi << true;
        QTest::newRow("ANSI vazio") << true << QByteArray() << ansi << true;
        QTest::newRow("ANSI em branco") << true << QByteArray("\r\n  \r\n\r\n") << ansi << true;
        // LF breaks, a missing final break or an odd byte make a file that cannot be appended to
        // as it is. It is written whole once, as a new file.
        QTest::newRow("ANSI com quebras LF") << true << QByteArray("\n10/12/2025 09:00:00 - ZORVI\nantiga\n") << ansi << false;
        QTest::newRow("ANSI sem a última quebra") << true << QByteArray("\r\n10/12/2025 09:00:00 - ZORVI\r\nantiga") << ansi << false;
        QTest::newRow("UTF-8") << true << QByteArray("\xEF\xBB\xBF") + antigo.toUtf8() << utf8 << true;
        QTest::newRow("UTF-8, só a marca") << true << QByteArray("\xEF\xBB\xBF") << utf8 << true;
        QTest::newRow("UTF-16 LE") << true << utf16(antigo, true) << le << true;
        QTest::newRow("UTF-16 BE") << true << utf16(antigo, false) << be << true;
        // One stray byte leaves a UTF-16 file with an odd length.
        QTest::newRow("UTF-16 LE com um byte a mais") << true << utf16(antigo, true) + 'x' << le << false;
    }
    void acrescimoIgualAoArquivoInteiro()
    {
        QFETCH(bool, existe);
        QFETCH(QByteArray, inicial);
        QFETCH(int, codificacao);
        QFETCH(bool, acrescenta);
        if (existe)
            gravarArquivo(arquivo(), inicial);
        // An unchanged inode means the file was appended to in place; a new one means it was
        // replaced. A missing file gives -1, so in the "sem arquivo" row the later inode always
        // differs.
        auto inode = [] {
            struct stat info {};
            return ::stat(QFile::encodeName(arquivo()).constData(), &info) == 0 ? qint64(info.st_ino) : qint64(-1);
        };
        const qint64 antes = inode();
        TFrmUsuario *w = abrir();
        auto conferir = [&](const char *passo) {
            // The bytes the whole-file encoder gives for the window's full text in the row's
            // encoding. The file must equal them after each step.
            const QByteArray esperado = TFrmUsuario::Codificar(w->EditRecebido->Texto(), TCodificacao(codificacao), true);
            QVERIFY2(lerArquivo(arquivo()) == esperado, passo);
            QVERIFY2(!w->Alterada(), passo);
            // Whether the file was kept or replaced must match the row's acrescenta.
            QVERIFY2((inode() == antes) == acrescenta, passo);
        };
        w->EditMenssagem->setPlainText(QStringLiteral("R\u00A0€ ação\ncom duas linhas "));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        conferir("enviada");
        // A CR LF, a lone CR and a lone LF in one received text must all be stored the way the
        // whole-file write stores them.
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(14, 3, 5), QStringLiteral("linha A\r\nlinha B\rlinha C\nD"));
        conferir("recebida com quebras");
        // Received text may hold characters that the sending side refuses, and the append must
        // treat them as the whole-file write does.
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(0, 0), QStringLiteral("\tseta → e \U0001F600, espaço\u00A0duro"));
        conferir("recebida com tabulação, fora do Windows-1252");
        // An empty message still makes a block with its header.
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(14, 4), QString());
        conferir("recebida vazia");

        // What the whole-file write gives for this conversation.
        const QByteArray acrescentado = lerArquivo(arquivo());
        QString erro;
        // A whole-file write of the same conversation must leave exactly the bytes the appends
        // produced.
        QVERIFY2(w->SalvarHistorico(&erro), qPrintable(erro));
        QCOMPARE(lerArquivo(arquivo()), acrescentado);
    }

    // A crash in the middle of an append (the file longer than before it,
    // shorter than after it, as the mark on the file tells) is undone when
    // the history is next read: the file holds whole messages only.
    void acrescimoInterrompidoDesfeito()
    {
        // Two messages, so that a cut in the second can be undone back to the first.
        TFrmUsuario *w = abrir();
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("primeira"));
        const QByteArray inteiro = lerArquivo(arquivo());
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 1), QStringLiteral("segunda, que a queda corta"));
        const QByteArray depois = lerArquivo(arquivo());
        const QByteArray nome = QFile::encodeName(arquivo());
        char marca[64] = {};
        // The mark on the file records the sizes before and after the last append.
        const ssize_t n = ::getxattr(nome.constData(), "user.velurin.acrescimo", marca, sizeof marca);
        if (n < 0 && errno == ENOTSUP)
            QSKIP("the file system keeps no extended attributes");
        // "before after" as decimal sizes: here the file's size with one block, then with two.
        QCOMPARE(QByteArray(marca, int(n)), QByteArray::number(inteiro.size()) + ' ' + QByteArray::number(depois.size()));
        // The file is left holding both blocks, the mark stays, and no close writes anything.
        delete w;       // gone without a close, as in a crash

        // What a kill in the middle of the write leaves: part of the block.
        QCOMPARE(::truncate(nome.constData(), inteiro.size() + 12), 0);
        w = abrir();
        // Reading the history cuts the file back to the size before the append.
        QCOMPARE(lerArquivo(arquivo()), inteiro);
        QCOMPARE(w->EditRecebido->Texto(), win1252::decode(inteiro));
        // After the repair, appending works again.
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 1), QStringLiteral("segunda, outra vez"));
        QVERIFY(lerArquivo(arquivo()).endsWith(" - ZORVI\r\nsegunda, outra vez\r\n"));
        delete w;

        // A file that grew past the mark (changed by someone else) is left as it is.
        QFile mais(arquivo());
        QVERIFY(mais.open(QIODevice::Append));
        mais.write(QByteArray(200, 'z'));
        mais.close();
        const QByteArray alheio = lerArquivo(arquivo());
        // That file is neither cut back nor changed.
        abrir();
        QCOMPARE(lerArquivo(arquivo()), alheio);
    }

    // A burst of 500 messages handed over one by one, as the messaging
    // thread hands them: each is on the disk before its hand-over returns,
    // and the window thread is never late by more than 200 ms.
    void rajadaNaoAtrasaAJanela()
    {
        constexpr int kMensagens = 500;
        constexpr int kSondaMs = 5;
        TFrmUsuario *w = abrir();
        w->CheckSomReceber->setChecked(false);
        QElapsedTimer relogio;
        relogio.start();
        qint64 ultimaSonda = 0, maiorIntervalo = 0;
        QTimer sonda;
        sonda.setTimerType(Qt::PreciseTimer);
        // The longest gap between ticks approximates the longest time the window thread spent away
        // from its event loop.
        connect(&sonda, &QTimer::timeout, this, [&] {
            const qint64 agora = relogio.elapsed();
            maiorIntervalo = std::max(maiorIntervalo, agora - ultimaSonda);
            ultimaSonda = agora;
        });
        std::vector<qint64> custos;
        int emDia = 0;
        std::atomic<bool> fim{false};
        ultimaSonda = relogio.elapsed();
        sonda.start(kSondaMs);
        // Each delivery is posted to the router with BlockingQueuedConnection, so this thread
        // waits for each one, like the messaging thread. custos and emDia are only touched on the
        // window thread and read after join.
        std::thread remetente([&] {
            for (int i = 0; i < kMensagens; ++i) {
                QMetaObject::invokeMethod(
                    FRoteador,
                    [&, i] {
                        QElapsedTimer t;
                        t.start();
                        const QString texto = QStringLiteral("mensagem %1 da rajada, com um texto do tamanho de uma frase comum").arg(i);
                        FRoteador->Entregar(recebida(QStringLiteral("ZORVI"), QStringLiteral("MSG"), QDate(2025, 12, 10),
                                                     QTime(10, 0).addSecs(i), texto), false);
                        custos.push_back(t.nsecsElapsed());
                        // Checked inside the delivery: the message must be on disk before its
                        // hand-over returns.
                        if (lerArquivo(arquivo()).endsWith(win1252::encode(texto) + "\r\n"))
                            ++emDia;
                    },
                    Qt::BlockingQueuedConnection);
            }
            fim = true;
        });
        // This thread keeps dispatching, and the probe keeps ticking, until the sender is done. It
        // wakes at least every 50 ms to see fim.
        while (!fim)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        remetente.join();
        sonda.stop();

        std::sort(custos.begin(), custos.end());
        auto ms = [](qint64 ns) { return double(ns) / 1e6; };
        qInfo("%d mensagens: custo por mensagem (mostrar e gravar) mediana %.2f ms, p99 %.2f ms, pior %.2f ms; "
              "maior intervalo da sonda de %d ms: %lld ms; histórico de %lld bytes",
              kMensagens, ms(custos[custos.size() / 2]), ms(custos[custos.size() * 99 / 100]), ms(custos.back()), kSondaMs,
              maiorIntervalo, qint64(lerArquivo(arquivo()).size()));
        QCOMPARE(emDia, kMensagens);
        QCOMPARE(w->EditRecebido->LinhasCount(), 3 * kMensagens);
        // After the burst the file equals the whole memo in Windows-1252.
        QCOMPARE(lerArquivo(arquivo()), win1252::encode(w->EditRecebido->Texto()));
        QVERIFY2(ms(custos.back()) < 200, qPrintable(QString::number(ms(custos.back()))));
        // The limit adds one probe interval, since even an on-time tick is 5 ms after the last.
        QVERIFY2(maiorIntervalo < 200 + kSondaMs, qPrintable(QString::number(maiorIntervalo)));
    }

    // Tab puts the keyboard on a button, and that shows on the button.
    void focoVisivelNosBotoes()
    {
        TFrmUsuario *w = abrir();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        for (QPushButton *botao : {w->BtnAviso, w->BtnFechar}) {
            w->EditRecebido->setFocus();
            // The button's picture before it has focus. After Tab gives it focus, the picture must
            // differ.
            const QImage semFoco = botao->grab().toImage();
            // At most eight Tabs, so a focus chain that never reaches the button fails instead of
            // looping.
            for (int i = 0; i < 8 && !botao->hasFocus(); ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(botao->hasFocus(), qPrintable(botao->text()));
            QVERIFY2(botao->grab().toImage() != semFoco, qPrintable(botao->text()));
        }
        // One default button.
        QVERIFY(w->BtnAviso->isDefault() && !w->BtnFechar->isDefault());
    }

    // Qt's own texts (the memo's menu, the question's buttons) in Portuguese.
    void textosDoQtEmPortugues()
    {
        // Loads Qt's Portuguese translations into the application before the menu and box are
        // built.
        QVERIFY(CarregarTraducoesQt(*QCoreApplication::instance()));
        TFrmUsuario *w = abrir();
        std::unique_ptr<QMenu> menu(w->EditRecebido->createStandardContextMenu());
        QStringList itens;
        for (QAction *a : menu->actions())
            itens << a->text().remove(u'&').section(u'\t', 0, 0);
        QVERIFY2(itens.contains(QStringLiteral("Copiar")), qPrintable(itens.join(u'|')));
        QVERIFY2(itens.contains(QStringLiteral("Selecionar tudo")), qPrintable(itens.join(u'|')));
        QMessageBox caixa(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(caixa.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Sim"));
        QCOMPARE(caixa.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Não"));
    }

    // A new window opens cascaded from the last one; each partner's window
    // comes back where the user left it.
    void lugarDasJanelas()
    {
        // Below and to the right of the last one; back to the top left when
        // that would leave the screen.
        auto cascata = [](const TFrmUsuario *anterior, const TFrmUsuario *nova) {
            // The expected place: 32 px right and below the previous window if the new frame fits
            // the available area; otherwise 32 px from the area's top left.
            const QRect area = anterior->screen()->availableGeometry();
            const QRect r(anterior->pos() + QPoint(32, 32), nova->frameGeometry().size());
            return area.contains(r) ? r.topLeft() : area.topLeft() + QPoint(32, 32);
        };
        TFrmUsuario *a = abrir(QStringLiteral("ZORVI"));
        TFrmUsuario *b = abrir(QStringLiteral("BETA"));
        QCOMPARE(b->pos(), cascata(a, b));
        TFrmUsuario *c = abrir(QStringLiteral("CARLA"));
        QCOMPARE(c->pos(), cascata(b, c));
        QVERIFY(c->pos() != b->pos() && b->pos() != a->pos());

        // Moved and resized, so the saved place differs from the cascade.
        a->move(a->pos() + QPoint(-40, 25));
        a->resize(640, 480);
        const QRect lugar = a->geometry();
        fechar(a);
        fechar(b);
        fechar(c);
        // The places are kept in an INI file in the user's configuration folder.
        QVERIFY(QSettings(TFrmUsuario::ArquivoLugares(), QSettings::IniFormat).allKeys().size() >= 3);
        QVERIFY(TFrmUsuario::ArquivoLugares().startsWith(PastaConfiguracaoUsuario()));

        // Opened in lower case, the window still finds ZORVI's saved place.
        a = abrir(QStringLiteral("zorvi"));
        QCOMPARE(a->geometry(), lugar);
        // Hidden and shown again (Fechar in the main window): the same place,
        // and what was typed is still there.
        a->EditMenssagem->setPlainText(QStringLiteral("meio digitado"));
        // Hiding and showing keeps both the place and the unsent text.
        a->hide();
        a->show();
        QCOMPARE(a->geometry(), lugar);
        QCOMPARE(a->EditMenssagem->toPlainText(), QStringLiteral("meio digitado"));
    }

    // What was typed and not sent comes back with the partner's next window
    // (Esc or Fechar closed the last one), for the same local user only.
    void rascunhoVoltaComAJanela_data()
    {
        QTest::addColumn<bool>("esc");
        QTest::addColumn<QString>("texto");
        QTest::newRow("Esc") << true << QStringLiteral("meio digitado");
        // Several lines, a no-break space and trailing blanks must come back exactly.
        QTest::newRow("Fechar, várias linhas") << false << QStringLiteral("linha 1\n\nlinha\u00A03  ");
    }
    void rascunhoVoltaComAJanela()
    {
        QFETCH(bool, esc);
        QFETCH(QString, texto);
        TFrmUsuario *w = abrir();
        w->EditMenssagem->setPlainText(texto);
        QPointer<TFrmUsuario> p(w);
        if (esc) {
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w));
            QTest::keyClick(w->EditMenssagem, Qt::Key_Escape);
        } else {
            w->BtnFechar->click();
        }
        QTRY_VERIFY(!p);
        // The router keeps the draft once the window is gone. It is looked up in lower case here.
        QCOMPARE(FRoteador->Rascunho(QStringLiteral("zorvi")), texto);

        // Another user logged in here does not get it.
        FRoteador->DefinirUsuarioLocal(QStringLiteral("OUTRO"));
        w = abrir();
        QCOMPARE(w->Rascunho(), QString());
        fechar(w);
        FRoteador->DefinirUsuarioLocal(QStringLiteral("ALFA"));

        w = abrir(QStringLiteral("zorvi"));
        QCOMPARE(w->Rascunho(), texto);
        // The cursor is placed at the end: characterCount counts the last paragraph separator,
        // hence the - 1.
        QCOMPARE(w->EditMenssagem->textCursor().position(), w->EditMenssagem->document()->characterCount() - 1);
        QCOMPARE(w->focusWidget(), w->EditMenssagem);
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        // The restored draft sends like typed text, with its line breaks as CR LF.
        QCOMPARE(CopiarDataList().at(0).Msg, QString(texto).replace(u'\n', QStringLiteral("\r\n")));
        // Sent: nothing waits for the next window.
        fechar(w);
        // Sending clears the kept draft, so closing leaves nothing for the next window.
        QCOMPARE(FRoteador->Rascunho(QStringLiteral("ZORVI")), QString());
        QCOMPARE(abrir()->Rascunho(), QString());
    }

    // The line above the typing box tells when a message cannot reach the
    // partner now; a window created later learns the state too.
    void situacaoDoParceiroEDoServidor_data()
    {
        QTest::addColumn<int>("presenca");      // -1 none told, 0 offline, 1 online
        QTest::addColumn<bool>("conectado");
        QTest::addColumn<QString>("esperado");
        // %1 is filled with the partner's name.
        const QString offline = QStringLiteral("%1 está offline: a mensagem aguardará o próximo login.");
        const QString inacessivel = QStringLiteral("Servidor inacessível: o que você digitar será enviado quando ele voltar.");
        QTest::newRow("nada sabido") << -1 << true << QString();
        QTest::newRow("online") << 1 << true << QString();
        QTest::newRow("offline") << 0 << true << offline;
        QTest::newRow("servidor inacessível") << -1 << false << inacessivel;
        // With the server away, that text is shown instead of the partner's offline text.
        QTest::newRow("offline, servidor inacessível") << 0 << false << inacessivel;
        QTest::newRow("online, servidor inacessível") << 1 << false << inacessivel;
    }
    void situacaoDoParceiroEDoServidor()
    {
        QFETCH(int, presenca);
        QFETCH(bool, conectado);
        QFETCH(QString, esperado);
        // Both windows are opened before anything is known, so they must pick up the later
        // changes.
        TFrmUsuario *antes = abrir(QStringLiteral("ZORVI"));
        TFrmUsuario *outro = abrir(QStringLiteral("BETA"));
        QCOMPARE(antes->Situacao(), QString());
        // BETA is online, so its line depends only on the server.
        FRoteador->DefinirPresenca(QStringLiteral("BETA"), true);
        // ZORVI's presence is set in lower case, and CARLA's before her window exists.
        for (const QString &nome : {QStringLiteral("zorvi"), QStringLiteral("CARLA")}) {
            if (presenca >= 0)
                FRoteador->DefinirPresenca(nome, presenca == 1);
        }
        FRoteador->DefinirConexao(conectado);
        TFrmUsuario *depois = abrir(QStringLiteral("CARLA"));
        // Fills in the name only for the offline text; the other texts have no %1.
        auto para = [&](const QString &nome) { return esperado.contains(QLatin1String("%1")) ? esperado.arg(nome) : esperado; };
        QCOMPARE(antes->Situacao(), para(QStringLiteral("ZORVI")));
        QCOMPARE(depois->Situacao(), para(QStringLiteral("CARLA")));
        QCOMPARE(outro->Situacao(), conectado ? QString() : esperado);
        // Shown above the typing box, and only while there is something to tell.
        QCOMPARE(antes->LabelSituacao->isVisible(), !esperado.isEmpty());
        // When shown, the label's bottom edge is at or above the top of the typing box.
        if (!esperado.isEmpty())
            QVERIFY(antes->LabelSituacao->mapTo(antes, QPoint(0, antes->LabelSituacao->height()))
                    .y() <= antes->EditMenssagem->mapTo(antes, QPoint(0, 0)).y());

        // Back online and reachable: nothing to tell.
        FRoteador->DefinirConexao(true);
        FRoteador->DefinirPresenca(QStringLiteral("ZORVI"), true);
        QCOMPARE(antes->Situacao(), QString());
        QVERIFY(antes->LabelSituacao->isHidden());
        // A new session knows nothing yet.
        FRoteador->DefinirPresenca(QStringLiteral("ZORVI"), false);
        FRoteador->DefinirUsuarioLocal(QStringLiteral("ALFA"));
        QCOMPARE(antes->Situacao(), QString());
    }
};

int main(int argc, char **argv)
{
    // Brazilian regional settings: dd/MM/yyyy and HH:mm:ss.
    qputenv("LC_ALL", "pt_BR.UTF-8");
    velurin::teste::CasaTeste casa;
    QApplication app(argc, argv);
    // The program's style is applied, as the button focus test looks at drawn pixels.
    AplicarEstilo(app);
    TesteConversa t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_conversa.moc"
