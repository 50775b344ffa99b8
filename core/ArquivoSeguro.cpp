/*
 * Replaces a file by writing the bytes to a mkostemp temporary beside it, flushing it to disk,
 * closing it and renaming it over the target, then flushing the folder. EscreverTudo is the
 * looping write that GravarArquivo uses. The errno of the first failing step is kept, and any
 * failure unlinks the temporary file.
 */
#include "ArquivoSeguro.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velurin {
namespace {

QString textoErro(int numero)
{
    return QString::fromLocal8Bit(std::strerror(numero));
}

} // namespace

bool GravarArquivo(const QString &caminho, const QByteArray &dados, QString *erro)
{
    auto falhar = [erro](int numero) {
        if (erro)
            *erro = textoErro(numero);
        return false;
    };

    const QByteArray destino = QFile::encodeName(caminho);
    const QByteArray pasta = QFile::encodeName(QFileInfo(caminho).absolutePath());
    QByteArray temporario = destino + ".XXXXXX";
    const int fd = ::mkostemp(temporario.data(), O_CLOEXEC);     // mode 0600
    if (fd < 0)
        return falhar(errno);

    // numero holds the first error only: later steps run, or overwrite it, only while it is still
    // 0, and close runs even after a failed write so the descriptor is released.
    int numero = EscreverTudo(fd, dados);
    if (!numero && ::fsync(fd) != 0)
        numero = errno;
    if (::close(fd) != 0 && !numero)
        numero = errno;
    if (!numero && ::rename(temporario.constData(), destino.constData()) != 0)
        numero = errno;
    if (numero) {
        ::unlink(temporario.constData());
        return falhar(numero);
    }
    // The new name itself must survive a crash too.
    const int dir = ::open(pasta.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not reported: the rename has already taken place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

int EscreverTudo(int descritor, const QByteArray &dados)
{
    const char *p = dados.constData();
    qsizetype resta = dados.size();
    while (resta > 0) {
        const ssize_t n = ::write(descritor, p, size_t(resta));
        if (n < 0) {
            // An interrupted write is retried from the same place; a short write moves p on and
            // the loop writes the rest.
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        resta -= n;
    }
    return 0;
}

} // namespace velurin
