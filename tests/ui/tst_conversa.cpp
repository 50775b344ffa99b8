// The conversation window with real widgets: sending with Enter, the
// attention call, received messages, sound switches and the history file.
#include "JanelaAplicacao.h"
#include "Mensagens.h"
#include "UConst.h"
#include "UUsuario.h"
#include "Win1252.h"
#include "uADApplicationHook.h"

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
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace velurin;

namespace {

QByteArray lerArquivo(const QString &nome)
{
    QFile f(nome);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void gravarArquivo(const QString &nome, const QByteArray &dados)
{
    QFile f(nome);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(dados);
}

// Sends notification 1124 from another thread, as the messaging thread
// does, and waits for it here while the UI thread dispatches it.
void receber(const QString &origem, const QDate &data, const QTime &hora, const QString &texto)
{
    TMsgRecebida r;
    r.Origem = origem;
    r.Destino = QStringLiteral("ALFA");
    r.Cmd = QStringLiteral("MSG");
    r.Data = data;
    r.Horas = hora;
    r.Msg = texto;
    std::atomic<bool> entregue{false};
    std::thread t([&] {
        EnviarMsgApp(WM_MSG_RECEBIDA, 0, 0, r);
        entregue = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(entregue, 5000);
    t.join();
}

} // namespace

class TesteConversa : public QObject
{
    Q_OBJECT

    QStringList FSons;
    QStringList FAvisos;
    TadApplicationHook *FGancho = nullptr;

    TFrmUsuario *abrir(const QString &remoto = QStringLiteral("ZORVI"))
    {
        auto *w = new TFrmUsuario;
        w->FUserLocal = QStringLiteral("ALFA");
        w->FUserRemoto = remoto;
        w->show();
        return w;
    }
    static QString arquivo(const QString &remoto = QStringLiteral("ZORVI"))
    {
        return CaminhoExe() + QStringLiteral("Conversa-") + remoto + QStringLiteral(".vlq");
    }
    static void fechar(TFrmUsuario *w)
    {
        QPointer<TFrmUsuario> p(w);
        w->close();
        QTRY_VERIFY(!p);
    }

private slots:
    void initTestCase()
    {
        DefinirObservadorSom([this](const QString &caminho) { FSons << QFileInfo(caminho).fileName(); });
        // Notices reach the user through the application window's hooks.
        FGancho = new TadApplicationHook(this);
        FGancho->Items().Add()->OnMessage = [this](TadApplicationHook *, TMessage &m, bool &) {
            if (m.Msg == WM_MSG_THREAD)
                FAvisos << MsgThread.MsgAlert;
        };
        FGancho->Activate();
    }

    void init()
    {
        FSons.clear();
        FAvisos.clear();
        LimparDataList();
        QDir pasta(CaminhoExe());
        const QStringList velhos = pasta.entryList({QStringLiteral("Conversa-*")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &n : velhos)
            QFileInfo(pasta.filePath(n)).isDir() ? pasta.rmdir(n) : pasta.remove(n);
    }

    void cleanup()
    {
        QList<QPointer<TFrmUsuario>> janelas;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<TFrmUsuario *>(w))
                janelas << c;
        qDeleteAll(janelas);
    }

    void estadoInicial()
    {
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

    void enterEnvia_data()
    {
        QTest::addColumn<int>("tecla");
        QTest::addColumn<int>("modificadores");
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
        QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier);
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

        const std::vector<TMsgData> fila = CopiarDataList();
        QCOMPARE(fila.size(), size_t(1));
        QCOMPARE(fila[0].Id, 0);
        QCOMPARE(fila[0].Origem, QStringLiteral("ALFA"));
        QCOMPARE(fila[0].Destino, QStringLiteral("ZORVI"));
        QCOMPARE(fila[0].Cmd, QStringLiteral("MSG"));
        QCOMPARE(fila[0].Msg, QStringLiteral("  ola, ZORVI  "));   // as typed, blanks kept
        QVERIFY(qAbs(QDateTime(fila[0].Data, fila[0].Horas).secsTo(antes)) <= 2);

        // The block: an empty line, the header, the text; no line break left behind.
        const QStringList linhas = w->EditRecebido->Linhas();
        QCOMPARE(linhas.size(), 3);
        QCOMPARE(linhas[0], QString());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d - ALFA$")).match(linhas[1]).hasMatch(),
                 qPrintable(linhas[1]));
        QCOMPARE(linhas[2], QStringLiteral("  ola, ZORVI  "));
        QCOMPARE(w->EditMenssagem->toPlainText(), QString());
        QCOMPARE(w->EditMenssagem->document()->blockCount(), 1);
        QVERIFY(FSons.isEmpty());   // sending is silent by default

        // The next Enter in the emptied box sends nothing.
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        QCOMPARE(TamanhoDataList(), 1);
        QCOMPARE(w->EditRecebido->LinhasCount(), 3);
    }

    void emBrancoNaoEnvia_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::newRow("vazio") << QString();
        QTest::newRow("espaços") << QStringLiteral("    ");
        QTest::newRow("quebras de linha") << QStringLiteral("\n\n");
        QTest::newRow("tabulação e espaços") << QStringLiteral(" \t \n ");
    }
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

    void textoMultilinhaVaiComCrLf()
    {
        TFrmUsuario *w = abrir();
        w->EditMenssagem->setPlainText(QStringLiteral("linha 1\nlinha 2"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        QCOMPARE(CopiarDataList().at(0).Msg, QStringLiteral("linha 1\r\nlinha 2"));
        QCOMPARE(w->EditRecebido->Linhas().mid(2), (QStringList{QStringLiteral("linha 1"), QStringLiteral("linha 2")}));
    }

    void foraDoWin1252Recusado_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("caractere");
        QTest::newRow("seta") << QStringLiteral("ida → volta") << QStringLiteral("→");
        QTest::newRow("emoji") << QStringLiteral("oi \U0001F600!") << QStringLiteral("\U0001F600");
        QTest::newRow("cirílico") << QStringLiteral("привет") << QStringLiteral("п");
    }
    void foraDoWin1252Recusado()
    {
        QFETCH(QString, texto);
        QFETCH(QString, caractere);
        TFrmUsuario *w = abrir();
        w->EditMenssagem->setPlainText(texto);
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        QCOMPARE(TamanhoDataList(), 0);
        QCOMPARE(w->EditRecebido->LinhasCount(), 0);
        QCOMPARE(w->EditMenssagem->toPlainText(), texto);   // left for the user to change
        QCOMPARE(FAvisos.size(), 1);
        QVERIFY2(FAvisos[0].contains(QLatin1Char('"') + caractere + QLatin1Char('"')), qPrintable(FAvisos[0]));

        // Characters of the code page go through (no-break space, euro, accents).
        w->EditMenssagem->setPlainText(QStringLiteral("R\u00A0€ ação"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        QCOMPARE(CopiarDataList().at(0).Msg, QStringLiteral("R\u00A0€ ação"));
    }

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
    }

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
        receber(QStringLiteral("zorvi"), data, QTime(0, 0), QStringLiteral("linha A\r\nlinha B"));
        QCOMPARE(zorvi->EditRecebido->Linhas().mid(3),
                 (QStringList{QString(), QStringLiteral("10/12/2025 00:00:00 - zorvi"), QStringLiteral("linha A"),
                              QStringLiteral("linha B")}));
        QCOMPARE(beta->EditRecebido->LinhasCount(), 0);
    }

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
        receber(QStringLiteral("ZORVI"), QDate::currentDate(), QTime::currentTime(), QStringLiteral("oi!"));
        QCOMPARE(FSons, esperados);
    }

    void historicoGravadoAoFechar()
    {
        TFrmUsuario *w = abrir();
        w->EditMenssagem->setPlainText(QStringLiteral("ação é só €5"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(14, 3, 5), QStringLiteral("ok"));
        const QString cabecalho = w->EditRecebido->Linhas().at(1);
        QVERIFY(!QFile::exists(arquivo()));
        fechar(w);

        const QByteArray esperado = QByteArray("\r\n") + win1252::encode(cabecalho) + "\r\n"
                                    + "a\xE7\xE3o \xE9 s\xF3 \x80" "5\r\n"
                                    + "\r\n10/12/2025 14:03:05 - ZORVI\r\nok\r\n";
        QCOMPARE(lerArquivo(arquivo()), esperado);

        // Shown again: the old conversation, and new blocks right after it.
        w = abrir();
        QCOMPARE(w->EditRecebido->Texto(), win1252::decode(esperado));
        QTest::keyClicks(w->EditMenssagem, QStringLiteral("de novo"));
        QTest::keyClick(w->EditMenssagem, Qt::Key_Return);
        fechar(w);
        const QByteArray depois = lerArquivo(arquivo());
        QVERIFY(depois.startsWith(esperado + "\r\n"));
        QVERIFY(depois.endsWith(" - ALFA\r\nde novo\r\n"));
    }

    void fecharEmBrancoNaoGrava_data()
    {
        QTest::addColumn<bool>("existia");
        QTest::newRow("sem arquivo") << false;
        QTest::newRow("com arquivo de linhas em branco") << true;
    }
    void fecharEmBrancoNaoGrava()
    {
        QFETCH(bool, existia);
        const QByteArray branco("\r\n  \r\n\r\n");
        if (existia)
            gravarArquivo(arquivo(), branco);
        TFrmUsuario *w = abrir();
        QCOMPARE(w->EditRecebido->LinhasCount(), existia ? 3 : 0);
        const QDateTime modificado = QFileInfo(arquivo()).lastModified();
        fechar(w);
        QCOMPARE(QFile::exists(arquivo()), existia);
        if (existia) {
            QCOMPARE(lerArquivo(arquivo()), branco);
            QCOMPARE(QFileInfo(arquivo()).lastModified(), modificado);
        }
    }

    void carregaCodificacoes_data()
    {
        QTest::addColumn<QByteArray>("arquivoLido");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QByteArray>("prefixoGravado");
        const QString t = QStringLiteral("\r\n10/12/2025 14:03:05 - ZORVI\r\nação\r\n");
        QTest::newRow("ANSI, quebras LF") << QByteArray("\n10/12/2025 14:03:05 - ZORVI\na\xE7\xE3o\n") << t
                                          << QByteArray("\r\n10/");
        QTest::newRow("ANSI, quebras CR") << QByteArray("\r10/12/2025 14:03:05 - ZORVI\ra\xE7\xE3o") << t
                                          << QByteArray("\r\n10/");
        QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + QStringLiteral("\n10/12/2025 14:03:05 - ZORVI\r\nação→\n").toUtf8();
        QTest::newRow("UTF-8 com BOM") << utf8 << QStringLiteral("\r\n10/12/2025 14:03:05 - ZORVI\r\nação→\r\n")
                                       << QByteArray("\xEF\xBB\xBF\r\n10/");
        QByteArray le("\xFF\xFE"), be("\xFE\xFF");
        for (QChar c : QStringLiteral("\r\nZ\nação")) {
            le += char(c.unicode() & 0xFF);
            le += char(c.unicode() >> 8);
            be += char(c.unicode() >> 8);
            be += char(c.unicode() & 0xFF);
        }
        QTest::newRow("UTF-16 LE com BOM") << le << QStringLiteral("\r\nZ\r\nação\r\n") << QByteArray("\xFF\xFE\r\0\n\0Z\0", 8);
        QTest::newRow("UTF-16 BE com BOM") << be << QStringLiteral("\r\nZ\r\nação\r\n") << QByteArray("\xFE\xFF\0\r\0\n\0Z", 8);
    }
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
        if (prefixoGravado.startsWith("\r\n"))
            QCOMPARE(gravado, win1252::encode(texto));
    }

    void excluirHistorico()
    {
        // Without a file: nothing happens, the memo keeps its text.
        TFrmUsuario *w = abrir();
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("oi"));
        w->Excluirhistoricodasconversas1->trigger();
        QCOMPARE(w->EditRecebido->LinhasCount(), 3);
        fechar(w);
        QVERIFY(QFile::exists(arquivo()));

        // With one: the file goes, the memo empties, and closing writes nothing.
        w = abrir();
        QCOMPARE(w->EditRecebido->LinhasCount(), 3);
        w->Excluirhistoricodasconversas1->trigger();
        QVERIFY(!QFile::exists(arquivo()));
        QCOMPARE(w->EditRecebido->LinhasCount(), 0);
        fechar(w);
        QVERIFY(!QFile::exists(arquivo()));
    }

    void mostrarRodaUmaVez()
    {
        const int ganchos = JanelaAplicacao::instancia()->quantidadeHooks();
        gravarArquivo(arquivo(), "\r\nantigo\r\n");
        TFrmUsuario *w = abrir();
        QCOMPARE(JanelaAplicacao::instancia()->quantidadeHooks(), ganchos + 1);
        receber(QStringLiteral("ZORVI"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("novo"));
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
        QCOMPARE(JanelaAplicacao::instancia()->quantidadeHooks(), ganchos + 1);
        fechar(w);
        QCOMPARE(JanelaAplicacao::instancia()->quantidadeHooks(), ganchos);
    }

    void nomeDoArquivo_data()
    {
        QTest::addColumn<QString>("parceiro");
        QTest::addColumn<QString>("esperado");   // empty: only checked to stay in the folder
        QTest::newRow("comum") << QStringLiteral("ZORVI") << QStringLiteral("Conversa-ZORVI.vlq");
        QTest::newRow("com ponto e espaço") << QStringLiteral("J. SILVA") << QStringLiteral("Conversa-J. SILVA.vlq");
        QTest::newRow("com % solto") << QStringLiteral("50%") << QStringLiteral("Conversa-50%.vlq");
        QTest::newRow("barra") << QStringLiteral("a/b") << QStringLiteral("Conversa-a%2Fb.vlq");
        QTest::newRow("contrabarra") << QStringLiteral("a\\b") << QStringLiteral("Conversa-a%5Cb.vlq");
        QTest::newRow("subida") << QStringLiteral("../../etc/x") << QStringLiteral("Conversa-%2E%2E%2F%2E%2E%2Fetc%2Fx.vlq");
        QTest::newRow("controle") << QStringLiteral("a\tb\x01") << QStringLiteral("Conversa-a%09b%01.vlq");
        QTest::newRow("parece escape") << QStringLiteral("a%2Fb") << QStringLiteral("Conversa-a%252Fb.vlq");
    }
    void nomeDoArquivo()
    {
        QFETCH(QString, parceiro);
        QFETCH(QString, esperado);
        const QString nome = TFrmUsuario::ArquivoHistorico(parceiro);
        QCOMPARE(QFileInfo(nome).fileName(), esperado);
        QCOMPARE(QFileInfo(nome).absolutePath() + u'/', CaminhoExe());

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
        // fail, each failure is reported, and the window stays open.
        QStringList relatos;
        QTimer vigia;
        connect(&vigia, &QTimer::timeout, this, [&] {
            if (auto *caixa = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                relatos << caixa->text();
                caixa->close();
            }
        });
        vigia.start(20);
        QVERIFY(QDir(CaminhoExe()).mkdir(QStringLiteral("Conversa-PASTA.vlq")));
        TFrmUsuario *w = abrir(QStringLiteral("PASTA"));
        QCOMPARE(relatos.size(), 1);
        QVERIFY2(relatos[0].startsWith(QStringLiteral("Cannot open file \"") + CaminhoExe()), qPrintable(relatos[0]));

        receber(QStringLiteral("PASTA"), QDate(2025, 12, 10), QTime(9, 0), QStringLiteral("oi"));
        QPointer<TFrmUsuario> p(w);
        w->close();
        QCOMPARE(relatos.size(), 2);
        QVERIFY2(relatos[1].startsWith(QStringLiteral("Cannot create file \"")), qPrintable(relatos[1]));
        QCoreApplication::processEvents();
        QVERIFY(p);
        QVERIFY(w->isVisible());
        QCOMPARE(w->EditRecebido->LinhasCount(), 3);

        QVERIFY(QDir(CaminhoExe()).rmdir(QStringLiteral("Conversa-PASTA.vlq")));
        fechar(w);
        QVERIFY(QFileInfo(arquivo(QStringLiteral("PASTA"))).isFile());
    }
};

int main(int argc, char **argv)
{
    // Brazilian regional settings: dd/MM/yyyy and HH:mm:ss.
    qputenv("LC_ALL", "pt_BR.UTF-8");
    QApplication app(argc, argv);
    TesteConversa t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_conversa.moc"
