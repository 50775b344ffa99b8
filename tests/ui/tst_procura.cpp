// Finding what was said, with real widgets: the find bar of a conversation
// (Ctrl+F, the count, the highlights, next and previous around both ends,
// the current place brought into view, Esc back to the typing box), and
// "Procurar nas conversas" of the main window (Ctrl+Shift+F), whose results
// open their conversation at the line found.
#include "BarraProcura.h"
#include "CasaTeste.h"
#include "Estilo.h"
#include "Locais.h"
#include "ProcurarConversas.h"
#include "RoteadorConversas.h"
#include "UUsuario.h"
#include "UVelurin.h"
#include "Win1252.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTextBlock>

using namespace velurin;

namespace {

// The place highlighted as the current one, "text@line"; and the others.
QString DestaqueAtual(const TFrmUsuario *w)
{
    // Returns the first extra selection painted in the current-match colour as "selected
    // text@block number", or an empty string when no selection has that colour. For example, a
    // match on the second line of the conversation gives "JOÃO@1".
    for (const QTextEdit::ExtraSelection &s : w->EditRecebido->extraSelections())
        if (s.format.background().color() == TBarraProcura::CorAtual())
            return QStringLiteral("%1@%2").arg(s.cursor.selectedText()).arg(s.cursor.blockNumber());
    return {};
}

// Collects every selection painted in the plain occurrence colour, in the order the edit lists
// them. The tests compare whole lists, so both the order and the count must match.
QStringList DestaquesLeves(const TFrmUsuario *w)
{
    QStringList r;
    for (const QTextEdit::ExtraSelection &s : w->EditRecebido->extraSelections())
        if (s.format.background().color() == TBarraProcura::CorOcorrencia())
            r << QStringLiteral("%1@%2").arg(s.cursor.selectedText()).arg(s.cursor.blockNumber());
    return r;
}

// A history as the conversation window writes it: Windows-1252, CR LF.
void GravarHistorico(const QString &parceiro, const QStringList &linhas)
{
    // Each partner has its own file, "Conversa-<name>.vlq", in the histories folder, and init()
    // deletes every "Conversa-*" file before each test.
    QFile f(PastaHistoricos() + QStringLiteral("Conversa-%1.vlq").arg(parceiro));
    // A failing QVERIFY here returns only from this helper, but the test is still marked as
    // failed.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The trailing CR LF makes every line end the same way. For example, {"a", "b"} is written as
    // "a\r\nb\r\n" and then encoded as Windows-1252.
    f.write(win1252::encode(linhas.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
}

} // namespace

class TstProcura : public QObject
{
    Q_OBJECT

    TRoteadorConversas *FRoteador = nullptr;

    // Always opens the conversation with BETO through the router and appends the given lines. It
    // returns nullptr unless the window becomes active, so each caller's QVERIFY(w) stops before
    // focus and key checks that depend on activation.
    TFrmUsuario *abrir(const QStringList &linhas)
    {
        TFrmUsuario *w = FRoteador->Abrir(QStringLiteral("BETO"));
        w->EditRecebido->AdicionarLinhas(linhas);
        w->activateWindow();
        return QTest::qWaitForWindowActive(w) ? w : nullptr;
    }

private slots:
    void initTestCase()
    {
        // A single router serves the whole run and is owned by the test object. The local user
        // ALFA matches the "- ALFA" headers in the lines below.
        FRoteador = new TRoteadorConversas(this);
        FRoteador->DefinirUsuarioLocal(QStringLiteral("ALFA"));
    }

    void init()
    {
        // Clears the histories before each test, so the search over conversations sees only the
        // files that test writes.
        QDir pasta(PastaHistoricos());
        for (const QString &n : pasta.entryList({QStringLiteral("Conversa-*")}, QDir::Files))
            pasta.remove(n);
    }

    void cleanup()
    {
        // QPointer guards against a window that gets destroyed while an earlier one is deleted.
        // Its pointer turns null, and deleting null does nothing, so no window is deleted twice.
        QList<QPointer<TFrmUsuario>> janelas;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<TFrmUsuario *>(w))
                janelas << c;
        qDeleteAll(janelas);
    }

    void barraNaConversa()
    {
        // These become blocks 0 to 5: header, "JOÃO" line (1), "joão" line (2), empty line,
        // header, "Joao" line (5). The search term "joao" must match all three spellings
        // regardless of case and accents.
        TFrmUsuario *w = abrir({QStringLiteral("10/12/2025 14:03:05 - BETO"), QStringLiteral("Falei com o JOÃO ontem"),
                                QStringLiteral("o joão disse que a Ação começa amanhã"), QString(),
                                QStringLiteral("10/12/2025 14:05:00 - ALFA"), QStringLiteral("Diga ao Joao que sim")});
        QVERIFY(w);
        TBarraProcura *barra = w->BarraProcura;
        // The bar stays hidden until Ctrl+F is pressed.
        QVERIFY(barra->isHidden());

        QTest::keyClick(w->EditMenssagem, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(barra->isVisible());
        QCOMPARE(QApplication::focusWidget(), barra->EditTermo);
        QTest::keyClicks(barra->EditTermo, QStringLiteral("joao"));
        // The first match becomes the current one, so the count reads "1 de 3" and the other two
        // are shown as plain occurrences.
        QCOMPARE(barra->LabelContagem->text(), QStringLiteral("1 de 3"));
        QCOMPARE(DestaqueAtual(w), QStringLiteral("JOÃO@1"));
        QCOMPARE(DestaquesLeves(w), (QStringList{QStringLiteral("joão@2"), QStringLiteral("Joao@5")}));

        // Forward and back, around both ends.
        const struct
        {
            Qt::Key tecla;
            Qt::KeyboardModifiers modificadores;
            const char *contagem;
            const char *atual;
        } passos[] = {
            {Qt::Key_Return, Qt::NoModifier, "2 de 3", "joão@2"},
            {Qt::Key_Enter, Qt::KeypadModifier, "3 de 3", "Joao@5"},
            {Qt::Key_Return, Qt::NoModifier, "1 de 3", "JOÃO@1"},
            {Qt::Key_Return, Qt::ShiftModifier, "3 de 3", "Joao@5"},
            {Qt::Key_F3, Qt::NoModifier, "1 de 3", "JOÃO@1"},
            {Qt::Key_F3, Qt::ShiftModifier, "3 de 3", "Joao@5"},
        };
        // Trace, starting at 1: Return moves to 2 and keypad Enter to 3. Return then wraps to 1,
        // and Shift+Return wraps back to 3. F3 wraps to 1, and Shift+F3 goes to 3.
        for (const auto &p : passos) {
            QTest::keyClick(barra->EditTermo, p.tecla, p.modificadores);
            QCOMPARE(barra->LabelContagem->text(), QString::fromUtf8(p.contagem));
            QCOMPARE(DestaqueAtual(w), QString::fromUtf8(p.atual));
        }
        // Starting from 3, the Previous button moves to 2 and Next moves back to 3.
        QTest::mouseClick(barra->BtnAnterior, Qt::LeftButton);
        QCOMPARE(DestaqueAtual(w), QStringLiteral("joão@2"));
        QTest::mouseClick(barra->BtnProxima, Qt::LeftButton);
        QCOMPARE(DestaqueAtual(w), QStringLiteral("Joao@5"));
        // Nothing was sent on the way.
        QCOMPARE(w->EditMenssagem->toPlainText(), QString());

        // Another term; one that is nowhere.
        barra->EditTermo->selectAll();
        // Typing replaces the selected term. "ACAO" matches only "Ação" on block 2.
        QTest::keyClicks(barra->EditTermo, QStringLiteral("ACAO"));
        QCOMPARE(barra->LabelContagem->text(), QStringLiteral("1 de 1"));
        QCOMPARE(DestaqueAtual(w), QStringLiteral("Ação@2"));
        // The term becomes "ACAOzz", which matches nothing. The count says "Nenhuma" and every
        // highlight is removed, not just the current one.
        QTest::keyClicks(barra->EditTermo, QStringLiteral("zz"));
        QCOMPARE(barra->LabelContagem->text(), QStringLiteral("Nenhuma"));
        QVERIFY(w->EditRecebido->extraSelections().isEmpty());

        // Esc closes the bar, not the window, and the keyboard goes back.
        QPointer<TFrmUsuario> janela(w);
        QTest::keyClick(barra->EditTermo, Qt::Key_Escape);
        QVERIFY(barra->isHidden());
        QCOMPARE(QApplication::focusWidget(), w->EditMenssagem);
        QVERIFY(janela && w->isVisible());
        // Ctrl+F again: the last term, selected to be typed over.
        QTest::keyClick(w->EditMenssagem, Qt::Key_F, Qt::ControlModifier);
        // Ctrl+F reopens the bar with the whole previous term selected.
        QCOMPARE(barra->EditTermo->selectedText(), QStringLiteral("ACAOzz"));
    }

    void ocorrenciaVemAVista()
    {
        // 300 lines keep block 5 far from the bottom. The check at the next step shows that it
        // starts out of view.
        QStringList linhas;
        for (int i = 0; i < 300; ++i)
            linhas << QStringLiteral("linha %1 da conversa").arg(i);
        linhas[5] = QStringLiteral("A Conceição chegou");
        TFrmUsuario *w = abrir(linhas);
        QVERIFY(w);
        TBarraProcura *barra = w->BarraProcura;
        // A place counts as in view only when its cursor rectangle lies entirely inside the
        // viewport.
        auto aVista = [&](const QTextCursor &c) {
            return w->EditRecebido->viewport()->rect().contains(w->EditRecebido->cursorRect(c));
        };
        QTextCursor linha5(w->EditRecebido->document()->findBlockByNumber(5));
        QVERIFY(!aVista(linha5));

        QTest::keyClick(w->EditMenssagem, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(barra->EditTermo, QStringLiteral("CONCEICAO"));
        QCOMPARE(barra->LabelContagem->text(), QStringLiteral("1 de 1"));
        QCOMPARE(DestaqueAtual(w), QStringLiteral("Conceição@5"));
        QVERIFY(aVista(barra->CursorAtual()));

        // What arrives while the bar is open is found too; the current
        // place stays the same.
        w->EditRecebido->AdicionarLinhas({QString(), QStringLiteral("10/12/2025 15:00:00 - BETO"),
                                          QStringLiteral("a conceição de novo")});
        QTRY_COMPARE(barra->LabelContagem->text(), QStringLiteral("1 de 2"));
        // Appending lines recounts the matches but leaves the current one on block 5.
        QCOMPARE(barra->CursorAtual().blockNumber(), 5);
        QTest::keyClick(barra->EditTermo, Qt::Key_Return);
        QCOMPARE(DestaqueAtual(w), QStringLiteral("conceição@302"));
        QVERIFY(aVista(barra->CursorAtual()));
    }

    void procurarNasConversas()
    {
        // In JOÃO's history the matches are on blocks 2 and 5. BETO's history has none, and
        // CARLA's has one, on block 2. The leading empty line shifts every block number by one.
        GravarHistorico(QStringLiteral("JOÃO"),
                        {QString(), QStringLiteral("10/12/2025 14:03:05 - JOÃO"), QStringLiteral("A reunião é amanhã"),
                         QString(), QStringLiteral("10/12/2025 14:05:00 - ALFA"),
                         QStringLiteral("Até amanhã. Reunião confirmada!")});
        GravarHistorico(QStringLiteral("BETO"), {QString(), QStringLiteral("10/12/2025 09:00:00 - BETO"),
                                                 QStringLiteral("Nada a ver")});
        GravarHistorico(QStringLiteral("CARLA"), {QString(), QStringLiteral("11/12/2025 08:00:00 - CARLA"),
                                                  QStringLiteral("A REUNIAO foi boa")});

        TFrmVelurin principal;
        principal.show();
        principal.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&principal));
        // The shortcut is sent to the main window, and the dialog is then looked up as one of its
        // children.
        QTest::keyClick(&principal, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        TFrmProcurarConversas *dialogo = principal.findChild<TFrmProcurarConversas *>();
        QVERIFY(dialogo);
        QTRY_VERIFY(dialogo->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), dialogo->EditTermo);

        QTest::keyClicks(dialogo->EditTermo, QStringLiteral("reuniao"));
        QTest::keyClick(dialogo->EditTermo, Qt::Key_Return);
        // There are 3 occurrences: two lines in JOÃO's history and one in CARLA's, so 2
        // conversations. None comes from BETO.
        QCOMPARE(dialogo->LabelContagem->text(), QStringLiteral("3 ocorrências em 3 linhas de 2 conversas."));
        const QAbstractItemModel *modelo = dialogo->TabelaResultados->model();
        QStringList linhas;
        for (int i = 0; i < modelo->rowCount(); ++i)
            linhas << QStringLiteral("%1 | %2 | %3")
                          .arg(modelo->index(i, 0).data().toString(), modelo->index(i, 1).data().toString(),
                               modelo->index(i, 2).data().toString());
        // The columns are conversation, date and time, and line. The row for block 5 shows
        // 14:05:00, the time in the header of the message that contains it.
        QCOMPARE(linhas, (QStringList{QStringLiteral("CARLA | 11/12/2025 08:00:00 | A REUNIAO foi boa"),
                                      QStringLiteral("JOÃO | 10/12/2025 14:03:05 | A reunião é amanhã"),
                                      QStringLiteral("JOÃO | 10/12/2025 14:05:00 | Até amanhã. Reunião confirmada!")}));

        // Enter on a result: its conversation, the bar on that line.
        dialogo->TabelaResultados->setFocus();
        // Row 2 is JOÃO's second match, the line on block 5.
        dialogo->TabelaResultados->setCurrentIndex(modelo->index(2, 0));
        QTest::keyClick(dialogo->TabelaResultados, Qt::Key_Return);
        TFrmUsuario *joao = principal.LocalizarConversa(QStringLiteral("JOÃO"));
        QVERIFY(joao);
        QTRY_VERIFY(joao->isVisible());
        QVERIFY(joao->BarraProcura->isVisible());
        QCOMPARE(joao->BarraProcura->EditTermo->text(), QStringLiteral("reuniao"));
        // The conversation opens with the same term, and the current place is the chosen line, the
        // second of two, rather than the first match.
        QCOMPARE(joao->BarraProcura->LabelContagem->text(), QStringLiteral("2 de 2"));
        QCOMPARE(DestaqueAtual(joao), QStringLiteral("Reunião@5"));

        // A double-click on another (press, release, double-click, release).
        QWidget *vista = dialogo->TabelaResultados->viewport();
        // This is the centre of the line cell in row 0, which is CARLA's result.
        const QPoint lugar = dialogo->TabelaResultados->visualRect(modelo->index(0, 2)).center();
        QTest::mouseClick(vista, Qt::LeftButton, {}, lugar);
        // A single click only selects the row. It opens no conversation.
        QVERIFY(!principal.LocalizarConversa(QStringLiteral("CARLA")));
        // mouseDClick sends only the double-click event, so the release after it completes the
        // sequence a real double-click produces.
        QTest::mouseDClick(vista, Qt::LeftButton, {}, lugar);
        QTest::mouseRelease(vista, Qt::LeftButton, {}, lugar);
        TFrmUsuario *carla = principal.LocalizarConversa(QStringLiteral("CARLA"));
        QVERIFY(carla);
        QTRY_VERIFY(carla->isVisible());
        // CARLA's match is on block 2, with the spelling shown in the file.
        QCOMPARE(DestaqueAtual(carla), QStringLiteral("REUNIAO@2"));
    }
};

int main(int argc, char **argv)
{
    // Brazilian regional settings, as the histories were written.
    qputenv("LC_ALL", "pt_BR.UTF-8");
    // Created before the QApplication, it stays alive until main returns.
    velurin::teste::CasaTeste casa;
    // The application is built after LC_ALL has been set.
    QApplication app(argc, argv);
    AplicarEstilo(app);
    TstProcura t;
    // qExec runs the private slots in the order they are declared, with init() before and
    // cleanup() after each test.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_procura.moc"
