// The shared routines of UConst (executable folder, development-machine
// marker, sound cues, clipboard) and the Windows-1252 code page.
#include "UConst.h"
#include "Win1252.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace velurin;

namespace {

// Selects what the test places at the IdeCarregado path inside a temporary root before asking
// MaquinaDesenvolvimento; the data rows expect true only for a regular file, or a link to one,
// sitting directly in that root.
enum class Marcador { Nada, Arquivo, Diretorio, LinkArquivo, LinkDiretorio, LinkQuebrado, EmSubpasta };

// Runs f on a thread of its own and waits for it.
template <typename F>
void emOutraThread(F f)
{
    // QThread::create wraps the callable, and wait() blocks until it returns, so its direct
    // effects are visible to the caller; anything it posted to the application thread still needs
    // processEvents. The unique_ptr deletes the QThread only after wait() has returned.
    std::unique_ptr<QThread> t(QThread::create(std::move(f)));
    t->start();
    t->wait();
}

} // namespace

// The slots record hook calls in m_bipes and m_sons, and cleanup resets them between rows.
class TstUConst : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void caminhoExe();
    void caminhoDrive_data();
    void caminhoDrive();
    void maquinaDesenvolvimento_data();
    void maquinaDesenvolvimento();

    void tocarSomPorCodigo_data();
    void tocarSomPorCodigo();
    void tocarSomConformeArquivo_data();
    void tocarSomConformeArquivo();
    void bipeDeOutraThreadNaThreadDaAplicacao();

    void copiarTexto_data();
    void copiarTexto();

    void win1252FaixaAlta_data();
    void win1252FaixaAlta();
    void win1252DemaisBytes();
    void win1252ForaDoCodigo_data();
    void win1252ForaDoCodigo();

private:
    int m_bipes = 0;
    QStringList m_sons;
};

// Runs after every data row, so a moved system root or a lambda that captures this never reaches
// the next row or test.
void TstUConst::cleanup()
{
    // Replaces the lambdas that write m_sons and m_bipes with empty callables.
    DefinirObservadorSom({});
    DefinirBipe({});
    DefinirRaizSistema(QStringLiteral("/"));
    m_bipes = 0;
    m_sons.clear();
}

void TstUConst::caminhoExe()
{
    const QString caminho = CaminhoExe();
    // Exactly one trailing slash lets callers append a file name directly, as tocarSomPorCodigo
    // does with CaminhoExe() + arquivo.
    QVERIFY(caminho.endsWith(u'/'));
    QVERIFY(!caminho.endsWith(QStringLiteral("//")));
    // Comparing canonical paths tolerates links and relative segments in either form.
    QCOMPARE(QDir(caminho).canonicalPath(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    // The test runs from a folder laid out like an installation.
    QVERIFY(QFile::exists(caminho + QStringLiteral("Defaults.ini")));
}

void TstUConst::caminhoDrive_data()
{
    QTest::addColumn<QString>("raiz");
    QTest::addColumn<QString>("pasta");
    QTest::addColumn<QString>("esperado");

    // Rows check that the root, with or without its own slash, is joined to the folder by a single
    // slash, and that an empty folder gives the root with one slash: "/tmp/r/" with "Temp" gives
    // "/tmp/r/Temp/".
    QTest::newRow("raiz do sistema") << "/" << "" << "/";
    QTest::newRow("pasta na raiz") << "/" << "Temp" << "/Temp/";
    QTest::newRow("raiz movida sem barra") << "/tmp/r" << "" << "/tmp/r/";
    QTest::newRow("raiz movida com barra") << "/tmp/r/" << "Temp" << "/tmp/r/Temp/";
}

void TstUConst::caminhoDrive()
{
    QFETCH(QString, raiz);
    QFETCH(QString, pasta);
    QFETCH(QString, esperado);

    DefinirRaizSistema(raiz);
    QCOMPARE(CaminhoDrive(pasta), esperado);
}

void TstUConst::maquinaDesenvolvimento_data()
{
    QTest::addColumn<Marcador>("marcador");
    QTest::addColumn<bool>("esperado");

    QTest::newRow("nada") << Marcador::Nada << false;
    QTest::newRow("arquivo") << Marcador::Arquivo << true;
    QTest::newRow("diretorio com o nome") << Marcador::Diretorio << false;
    QTest::newRow("link para arquivo") << Marcador::LinkArquivo << true;
    QTest::newRow("link para diretorio") << Marcador::LinkDiretorio << false;
    QTest::newRow("link quebrado") << Marcador::LinkQuebrado << false;
    QTest::newRow("arquivo fora da raiz") << Marcador::EmSubpasta << false;
}

void TstUConst::maquinaDesenvolvimento()
{
    QFETCH(Marcador, marcador);
    QFETCH(bool, esperado);

    // The QTemporaryDir is removed when the row ends, so each row starts from an empty root.
    QTemporaryDir raiz;
    QVERIFY(raiz.isValid());
    const QString nome = raiz.filePath(QStringLiteral("IdeCarregado"));
    const QString alvo = raiz.filePath(QStringLiteral("alvo"));
    auto criarArquivo = [](const QString &caminho) {
        QFile f(caminho);
        // Opening for writing creates an empty file, and the QFile closes it when the lambda
        // returns.
        return f.open(QIODevice::WriteOnly);
    };
    switch (marcador) {
    case Marcador::Nada:
        break;
    case Marcador::Arquivo:
        QVERIFY(criarArquivo(nome));
        break;
    case Marcador::Diretorio:
        QVERIFY(QDir().mkdir(nome));
        break;
    case Marcador::LinkArquivo:
        QVERIFY(criarArquivo(alvo));
        QVERIFY(QFile::link(alvo, nome));
        break;
    case Marcador::LinkDiretorio:
        QVERIFY(QDir().mkdir(alvo));
        QVERIFY(QFile::link(alvo, nome));
        break;
    case Marcador::LinkQuebrado:
        // alvo is never created in this case, so the link points at nothing.
        QVERIFY(QFile::link(alvo, nome));
        break;
    case Marcador::EmSubpasta:
        QVERIFY(QDir(raiz.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(criarArquivo(raiz.filePath(QStringLiteral("sub/IdeCarregado"))));
        break;
    }

    // The root moves only after the marker exists, so the check looks inside the temporary folder
    // and not at the real "/".
    DefinirRaizSistema(raiz.path());
    QCOMPARE(MaquinaDesenvolvimento(), esperado);
}

void TstUConst::tocarSomPorCodigo_data()
{
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("arquivo");   // empty: a beep

    QTest::newRow("0 erro") << 0 << "Error.wav";
    QTest::newRow("1 ok") << 1 << "OK.wav";
    QTest::newRow("2 aviso") << 2 << "Aviso.wav";
    QTest::newRow("3") << 3 << "Type.wav";
    QTest::newRow("4") << 4 << "Whistle.wav";
    QTest::newRow("5") << 5 << "ErrorCupom.wav";
    // Codes above 5 have no cue name and fall back to a beep.
    QTest::newRow("6 sem nome") << 6 << "";
    QTest::newRow("255 sem nome") << 255 << "";
}

// Every cue file lies beside the test executable.
void TstUConst::tocarSomPorCodigo()
{
    QFETCH(int, codigo);
    QFETCH(QString, arquivo);

    // The expected list always holds one entry, so each TocarSom call reaches the observer once,
    // with an empty string when it beeps: for code 6, m_sons is {""} and m_bipes is 1.
    DefinirObservadorSom([this](const QString &c) { m_sons << c; });
    DefinirBipe([this] { ++m_bipes; });
    // The quint8 cast keeps 255 in range; the column is an int only for QTest.
    TocarSom(quint8(codigo));

    QCOMPARE(m_sons, QStringList{arquivo.isEmpty() ? QString() : CaminhoExe() + arquivo});
    QCOMPARE(m_bipes, arquivo.isEmpty() ? 1 : 0);
}

void TstUConst::tocarSomConformeArquivo_data()
{
    QTest::addColumn<QString>("estado");
    QTest::addColumn<bool>("toca");

    QTest::newRow("arquivo presente") << "arquivo" << true;
    QTest::newRow("arquivo removido") << "ausente" << false;
    QTest::newRow("diretorio com o nome") << "diretorio" << false;
}

void TstUConst::tocarSomConformeArquivo()
{
    QFETCH(QString, estado);
    QFETCH(bool, toca);

    // The real OK.wav beside the executable is moved aside for the "ausente" and "diretorio" rows.
    const QString cue = CaminhoExe() + QStringLiteral("OK.wav");
    const QString guardado = cue + QStringLiteral(".guardado");
    QVERIFY(QFile::exists(cue));
    if (estado != u"arquivo") {
        QVERIFY(QFile::rename(cue, guardado));
        if (estado == u"diretorio")
            QVERIFY(QDir().mkdir(cue));
    }
    // The guard also runs when a QVERIFY or QCOMPARE returns early, so OK.wav is always back for
    // later rows and for tocarSomPorCodigo; rmdir only removes an empty directory and does nothing
    // in the "ausente" case.
    const auto restaurar = qScopeGuard([&] {
        if (QFile::exists(guardado)) {
            QDir().rmdir(cue);
            QFile::rename(guardado, cue);
        }
    });

    DefinirObservadorSom([this](const QString &c) { m_sons << c; });
    DefinirBipe([this] { ++m_bipes; });
    TocarSom(1);

    QCOMPARE(m_sons, QStringList{toca ? cue : QString()});
    QCOMPARE(m_bipes, toca ? 0 : 1);
}

// The messaging thread plays cues too; the beep belongs to the UI thread.
void TstUConst::bipeDeOutraThreadNaThreadDaAplicacao()
{
    QThread *threadDoBipe = nullptr;
    DefinirObservadorSom([this](const QString &c) { m_sons << c; });
    DefinirBipe([&threadDoBipe, this] {
        threadDoBipe = QThread::currentThread();
        ++m_bipes;
    });

    // Code 200 has no cue name, so it beeps; the observer entry is checked right after the thread
    // ends, while the beep runs later.
    emOutraThread([] { TocarSom(200); });
    QCOMPARE(m_sons, QStringList{QString()});
    // The beep was queued to the UI thread before the other thread ended.
    QCoreApplication::processEvents();
    QCOMPARE(m_bipes, 1);
    QCOMPARE(threadDoBipe, QCoreApplication::instance()->thread());
}

void TstUConst::copiarTexto_data()
{
    QTest::addColumn<bool>("outraThread");
    QTest::addColumn<QString>("texto");

    // Accents, the euro sign, a check mark, a character outside the BMP (a surrogate pair), quotes
    // and CRLF must all come back unchanged from the clipboard.
    const QString unicode = QStringLiteral("Ação € ✓ \U0001F600 \"aspas\"\r\nsegunda linha");
    QTest::newRow("thread da aplicacao") << false << unicode;
    QTest::newRow("outra thread") << true << unicode;
    // An empty text must still overwrite the earlier content.
    QTest::newRow("texto vazio substitui") << false << QString();
}

void TstUConst::copiarTexto()
{
    QFETCH(bool, outraThread);
    QFETCH(QString, texto);

    QClipboard *clip = QGuiApplication::clipboard();
    // A known earlier text makes a CopiarTexto that does nothing fail the comparison.
    clip->setText(QStringLiteral("conteúdo anterior"));
    if (outraThread) {
        emOutraThread([texto] { CopiarTexto(texto); });
        // The copy made on the other thread reaches the clipboard only once the application thread
        // processes its events.
        QCoreApplication::processEvents();
    } else {
        CopiarTexto(texto);
    }
    QCOMPARE(clip->text(), texto);
}

void TstUConst::win1252FaixaAlta_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("caractere");   // 0: the code page leaves the byte undefined

    // Windows' table for 0x80..0x9F.
    const int tabela[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                            0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    // Adds one row per byte from 0x80 to 0x9F, named "0x80", "0x81" and so on; the zero entries
    // are the bytes the code page leaves undefined.
    for (int i = 0; i < 32; ++i)
        QTest::addRow("0x%X", 0x80 + i) << 0x80 + i << tabela[i];
}

void TstUConst::win1252FaixaAlta()
{
    QFETCH(int, byte);
    QFETCH(int, caractere);

    // char(byte) keeps the bit pattern even where char is signed.
    const QByteArray b(1, char(byte));
    if (caractere == 0) {
        // An undefined byte keeps its own code point, and the code page
        // cannot encode that character.
        QCOMPARE(win1252::decode(b), QString(QChar(byte)));
        return;
    }
    // Every defined value in the table is below 0x10000, so one char16_t holds it.
    const QString c{QChar(char16_t(caractere))};
    QCOMPARE(win1252::decode(b), c);
    bool ok = false;
    QCOMPARE(win1252::encode(c, &ok), b);
    QVERIFY(ok);
    QVERIFY(win1252::canEncode(c));
}

// 0x00..0x7F and 0xA0..0xFF are Latin-1; a whole text goes and comes back.
void TstUConst::win1252DemaisBytes()
{
    QByteArray todos;
    // Keeps 224 bytes, 128 below 0x80 and 96 from 0xA0 upward.
    for (int b = 0; b < 256; ++b)
        if (b < 0x80 || b >= 0xA0)
            todos.append(char(b));
    const QString texto = win1252::decode(todos);
    QCOMPARE(texto, QString::fromLatin1(todos));
    bool ok = false;
    QCOMPARE(win1252::encode(texto, &ok), todos);
    QVERIFY(ok);
}

void TstUConst::win1252ForaDoCodigo_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("primeiro");   // first character outside; empty when none

    QTest::newRow("vazio") << QString() << QByteArray() << QString();
    QTest::newRow("acentos e euro") << QStringLiteral("Ação €") << QByteArray("A\xE7\xE3o \x80") << QString();
    QTest::newRow("limites do latin-1") << QStringLiteral("\u007F\u00A0\u00FF") << QByteArray("\x7F\xA0\xFF")
                                        << QString();
    // An unencodable character becomes "?" in the output and clears ok; the euro sign in the other
    // rows still encodes as 0x80.
    QTest::newRow("U+0100 logo acima") << QStringLiteral("a\u0100") << QByteArray("a?") << QStringLiteral("\u0100");
    // Both "Ł" and "ź" turn into "?", and "ó" maps to 0xF3; "Ł" is reported because it comes
    // first.
    QTest::newRow("polones") << QStringLiteral("Łódź") << QByteArray("?\xF3""d?") << QStringLiteral("Ł");
    QTest::newRow("simbolo") << QStringLiteral("ok ✓ €") << QByteArray("ok ? \x80") << QStringLiteral("✓");
}

void TstUConst::win1252ForaDoCodigo()
{
    QFETCH(QString, texto);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, primeiro);

    bool ok = false;
    QCOMPARE(win1252::encode(texto, &ok), bytes);
    QCOMPARE(ok, primeiro.isEmpty());
    QCOMPARE(win1252::canEncode(texto), primeiro.isEmpty());
    // A null QChar means every character fits, so it is turned into an empty string to compare
    // with the column.
    const QChar achado = win1252::firstUnencodable(texto);
    QCOMPARE(achado.isNull() ? QString() : QString(achado), primeiro);
}

// QTEST_MAIN creates a GUI application object, which the clipboard test needs.
QTEST_MAIN(TstUConst)
#include "tst_uconst.moc"
