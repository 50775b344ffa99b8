/*
 * Keeps process-wide settings in one static Plataforma guarded by a mutex: the root folder, the
 * title, the beep and the sound observer. On these it builds paths, sound cues and clipboard
 * copying. Readers copy what they need under the lock and call out only after releasing it, so
 * callbacks never run with the mutex held. Work on Qt objects, such as sound and the clipboard,
 * goes to the application's thread through naThreadDaAplicacao, so callers may be on any thread.
 */
#include "UConst.h"

#include "Locais.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QPointer>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

namespace velurin {
namespace {

struct Plataforma {
    QMutex mutex;
    std::function<void()> bipe;
    std::function<void(const QString &)> observador;
    QString raiz = QStringLiteral("/");
    QString titulo;
};

Plataforma &plataforma()
{
    // A function-local static, built on first use; C++ makes that first construction thread-safe.
    static Plataforma p;
    return p;
}

// Runs f on the application's thread; at once when already there.
template <typename F>
void naThreadDaAplicacao(F f)
{
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object, f is silently dropped.
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

void tocar(const QString &caminho)
{
    // One player for the whole program, so a new cue cuts the one playing.
    static QPointer<QSoundEffect> efeito;
    // The QPointer becomes null if the effect died with its parent application, and a new one is
    // then made.
    if (!efeito)
        efeito = new QSoundEffect(QCoreApplication::instance());
    efeito->stop();
    efeito->setSource(QUrl::fromLocalFile(caminho));
    efeito->play();
}

} // namespace

QString CaminhoExe()
{
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString CaminhoDrive(const QString &pasta)
{
    QString raiz;
    {
        QMutexLocker lock(&plataforma().mutex);
        raiz = plataforma().raiz;
    }
    if (!raiz.endsWith(u'/'))
        raiz += u'/';
    // A root "/" with pasta "dados" gives "/dados/". An empty pasta gives the root alone, always
    // with a trailing slash.
    return pasta.isEmpty() ? raiz : raiz + pasta + u'/';
}

bool MaquinaDesenvolvimento()
{
    return QFileInfo(CaminhoDrive() + QStringLiteral("IdeCarregado")).isFile();
}

QString NomeSom(quint8 codigo)
{
    static const char *const nomes[] = {"Error.wav", "OK.wav", "Aviso.wav",
                                        "Type.wav", "Whistle.wav", "ErrorCupom.wav"};
    // Codes 0 to 5 have files. Any higher code gives an empty name, which TocarSom treats as a
    // missing file and so falls back to the beep.
    return codigo < std::size(nomes) ? QString::fromLatin1(nomes[codigo]) : QString();
}

void TocarSom(quint8 codigo)
{
    const QString nome = NomeSom(codigo);
    const QString caminho = PastaSons() + nome;
    const bool existe = !nome.isEmpty() && QFileInfo(caminho).isFile();

    std::function<void(const QString &)> observador;
    std::function<void()> bipe;
    {
        QMutexLocker lock(&plataforma().mutex);
        observador = plataforma().observador;
        bipe = plataforma().bipe;
    }
    // The observer runs on the caller's thread and gets the path, or an empty string when no file
    // is played.
    if (observador)
        observador(existe ? caminho : QString());
    if (existe)
        naThreadDaAplicacao([caminho] { tocar(caminho); });
    else if (bipe)
        naThreadDaAplicacao(bipe);
}

void CopiarTexto(const QString &texto)
{
    naThreadDaAplicacao([texto] {
        // A QCoreApplication without a GUI has no clipboard, so the text is dropped there.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QGuiApplication::clipboard()->setText(texto);
    });
}

QString TituloAplicacao()
{
    {
        QMutexLocker lock(&plataforma().mutex);
        if (!plataforma().titulo.isEmpty())
            return plataforma().titulo;
    }
    // The file name before its first dot, with the first character kept and the rest lower-cased:
    // "VELURIN.EXE" gives "Velurin".
    const QString nome = QFileInfo(QCoreApplication::applicationFilePath()).fileName().section(u'.', 0, 0);
    return nome.left(1) + nome.mid(1).toLower();
}

void DefinirTituloAplicacao(const QString &titulo)
{
    QMutexLocker lock(&plataforma().mutex);
    plataforma().titulo = titulo;
}

void DefinirBipe(std::function<void()> bipe)
{
    QMutexLocker lock(&plataforma().mutex);
    plataforma().bipe = std::move(bipe);
}

void DefinirObservadorSom(std::function<void(const QString &)> observador)
{
    QMutexLocker lock(&plataforma().mutex);
    plataforma().observador = std::move(observador);
}

void DefinirRaizSistema(const QString &raiz)
{
    QMutexLocker lock(&plataforma().mutex);
    plataforma().raiz = raiz;
}

} // namespace velurin
