#include "InstanciaUnica.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velurin {
namespace {

// Keeps letters, digits, '-' and '_'; anything else becomes _XX.
QString NomeArquivo(const QString &texto)
{
    QString r;
    for (const QChar c : texto) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-')
            r += c;
        else
            r += QStringLiteral("_%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
    }
    return r;
}

// ":0", ":0.0", "unix:0" and "localhost:0.1" name the same kind of thing: a
// host (empty for this machine) and a display number; the screen number
// does not make another desktop.
QString NormalizarDisplay(const QString &display)
{
    const qsizetype p = display.lastIndexOf(u':');
    if (p < 0)
        return display;
    QString host = display.left(p);
    QString numero = display.mid(p + 1);
    const qsizetype ponto = numero.indexOf(u'.');
    if (ponto >= 0)
        numero.truncate(ponto);
    if (host == QLatin1String("unix"))
        host.clear();
    return host + u':' + numero;
}

} // namespace

InstanciaUnica::InstanciaUnica(const QString &chave)
    : FCaminho(PastaBloqueio() + QStringLiteral("/velurin-") + NomeArquivo(chave) + QStringLiteral(".lock"))
{
}

InstanciaUnica::~InstanciaUnica()
{
    Liberar();
}

QString InstanciaUnica::PastaBloqueio()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    return QDir::tempPath();
}

QString InstanciaUnica::ChaveDesktop()
{
    QString tela = qEnvironmentVariable("DISPLAY");
    if (!tela.isEmpty())
        tela = QStringLiteral("x") + NormalizarDisplay(tela);
    else if (!qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty())
        tela = QStringLiteral("wl") + qEnvironmentVariable("WAYLAND_DISPLAY");
    return QString::number(uint(::getuid())) + u'-' + tela;
}

bool InstanciaUnica::Adquirir()
{
    if (FDescritor >= 0)
        return true;
    const QByteArray caminho = QFile::encodeName(FCaminho);
    int fd;
    do {
        fd = ::open(caminho.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return true;    // no guard possible here; better to run than to refuse
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        const int erro = errno;
        ::close(fd);
        return erro != EWOULDBLOCK;
    }
    FDescritor = fd;
    // For whoever looks: the holder's process id.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0 && ::write(fd, pid.constData(), size_t(pid.size())) < 0) {
        // Only informative.
    }
    return true;
}

void InstanciaUnica::Liberar()
{
    if (FDescritor < 0)
        return;
    ::close(FDescritor);    // releases the lock; the file stays for the next start
    FDescritor = -1;
}

} // namespace velurin
