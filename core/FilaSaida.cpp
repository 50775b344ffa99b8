/*
 * Keeps one user's outgoing messages in an append-only journal file, so unsent messages survive a
 * crash. Abrir takes an exclusive flock, replays the file (a "+" line adds an entry, a "-" line
 * drops one), rewrites the file with only the entries still waiting, then reopens it for appending
 * under a fresh lock. Gravar and Remover only build journal lines; each hands its lines to Anexar,
 * which appends them, syncs them to disk, and on failure truncates the file back to its previous
 * length. Abrir must succeed before the writes touch the disk: on a closed queue, Anexar reports
 * success without writing. The destructor closes the file, which releases the lock.
 */
#include "FilaSaida.h"

#include "ArquivoSeguro.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velurin {
namespace {

// Header written first on every rewrite. The reader skips the first line without checking it.
const QByteArray kCabecalho = "VELURIN-FILA 1";

QByteArray escapar(const QString &texto)
{
    QByteArray r;
    for (const char c : texto.toUtf8()) {
        switch (c) {
        case '\\': r += "\\\\"; break;
        case '\t': r += "\\t"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        default: r += c; break;
        }
    }
    return r;
}

// Reverses escapar. A backslash followed by any other character yields that character, and a lone
// backslash at the end is kept as it is.
QString desescapar(const QByteArray &campo)
{
    QByteArray r;
    for (qsizetype i = 0; i < campo.size(); ++i) {
        if (campo[i] == '\\' && i + 1 < campo.size()) {
            const char c = campo[++i];
            r += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            r += campo[i];
        }
    }
    return QString::fromUtf8(r);
}

// Writes seven fields, or eight when Para is not empty; the reader tells the two forms apart by
// that count. Origem is not written: Abrir fills it in from the user.
QByteArray linhaEntrada(const TMsgData &m)
{
    return "+\t" + QByteArray::number(m.Seq) + '\t' + escapar(m.Destino) + '\t' + escapar(m.Cmd) + '\t'
           + m.Data.toString(Qt::ISODate).toLatin1() + '\t'
           + m.Horas.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + '\t' + escapar(m.Msg)
           + (m.Para.isEmpty() ? QByteArray() : '\t' + escapar(m.Para)) + '\n';
}

QString textoErro(int numero)
{
    return QString::fromLocal8Bit(std::strerror(numero));
}

} // namespace

FilaSaida::~FilaSaida()
{
    Fechar();
}

// The key is the database name, a newline, and the upper-cased user name, so user names that
// differ only in case share one file. The file name uses the first 20 hex digits of the SHA-256
// hash. The folder must already end with a slash.
QString FilaSaida::Arquivo(const QString &pasta, const QString &banco, const QString &usuario)
{
    const QByteArray chave = banco.toUtf8() + '\n' + usuario.toUpper().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(chave, QCryptographicHash::Sha256).toHex().left(20);
    return pasta + QStringLiteral("saida-") + QString::fromLatin1(hash) + QStringLiteral(".fila");
}

bool FilaSaida::Abrir(const QString &arquivo, const QString &banco, const QString &usuario,
                      std::vector<TMsgData> *pendentes, QString *erro)
{
    // Opening again first releases any file and lock this object already holds.
    Fechar();
    const QByteArray nome = QFile::encodeName(arquivo);
    const int fd = ::open(nome.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (erro)
            *erro = textoErro(errno);
        return false;
    }
    // Non-blocking, so a second program fails at once instead of waiting for the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        if (erro)
            *erro = QStringLiteral("a fila de %1 já está em uso por outro programa").arg(usuario);
        return false;
    }

    // Read what is there; entries removed later in the journal drop out.
    QByteArray conteudo;
    // Retries reads interrupted by signals and stops at end of file. On any other read error, only
    // what was read so far is replayed.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        conteudo.append(buffer, n);
    }
    std::vector<TMsgData> entradas;
    // Used only to detect duplicate sequence numbers: the first "+" line for a sequence number
    // wins, and later ones are dropped.
    QHash<quint64, size_t> posicao;
    const QList<QByteArray> linhas = conteudo.split('\n');
    // The last piece has no line end: empty, or a line cut short.
    for (qsizetype i = 1; i + 1 < linhas.size(); ++i) {
        const QList<QByteArray> f = linhas[i].split('\t');
        // Any line that is not a well-formed "+" line (seven or eight fields) or "-" line (two
        // fields) is ignored.
        if ((f.size() == 7 || f.size() == 8) && f[0] == "+") {
            TMsgData m;
            m.Seq = f[1].toULongLong();
            m.Origem = usuario;
            m.Destino = desescapar(f[2]);
            m.Cmd = desescapar(f[3]);
            m.Data = QDate::fromString(QString::fromLatin1(f[4]), Qt::ISODate);
            m.Horas = QTime::fromString(QString::fromLatin1(f[5]), QStringLiteral("HH:mm:ss.zzz"));
            m.Msg = desescapar(f[6]);
            if (f.size() == 8)
                m.Para = desescapar(f[7]);
            // Zero is refused because it marks removed entries below. Entries with an unreadable
            // date or time are dropped as well.
            if (m.Seq && m.Data.isValid() && m.Horas.isValid() && !posicao.contains(m.Seq)) {
                posicao.insert(m.Seq, entradas.size());
                entradas.push_back(m);
            }
        } else if (f.size() == 2 && f[0] == "-") {
            // A number that cannot be parsed becomes 0, which matches no kept entry.
            const quint64 seq = f[1].toULongLong();
            for (TMsgData &m : entradas)
                if (m.Seq == seq)
                    m.Seq = 0;      // sent
        }
    }
    std::erase_if(entradas, [](const TMsgData &m) { return m.Seq == 0; });

    // Rewritten with only what still waits, then appended to.
    QByteArray novo = kCabecalho + '\t' + escapar(banco) + '\t' + escapar(usuario) + '\n';
    for (const TMsgData &m : entradas)
        novo += linhaEntrada(m);
    QString motivo;
    // If the rewrite fails, the old descriptor is closed and the queue stays closed.
    if (!GravarArquivo(arquivo, novo, &motivo)) {
        ::close(fd);
        if (erro)
            *erro = motivo;
        return false;
    }
    // The rename replaced the file: lock and append to the new one.
    ::close(fd);
    // O_APPEND puts every write at the current end of the file. There is no O_CREAT, because the
    // rewrite above has just created the file.
    const int novoFd = ::open(nome.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // Between closing the old descriptor and locking the new one, another program can take the
    // lock; opening then fails with the errno left by flock.
    if (novoFd < 0 || ::flock(novoFd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which could change errno.
        const int numero = errno;
        if (novoFd >= 0)
            ::close(novoFd);
        if (erro)
            *erro = textoErro(numero);
        return false;
    }
    // State is set only after every step has succeeded, so a failed Abrir leaves the queue closed.
    FDescritor = novoFd;
    FUsuario = usuario;
    if (pendentes)
        *pendentes = std::move(entradas);
    return true;
}

// Closing the descriptor also releases the flock.
void FilaSaida::Fechar()
{
    if (FDescritor >= 0)
        ::close(FDescritor);
    FDescritor = -1;
    FUsuario.clear();
}

bool FilaSaida::Anexar(const QByteArray &linhas, QString *erro)
{
    // A closed queue accepts everything without writing, so the caller's messages live only in
    // memory.
    if (FDescritor < 0)
        return true;
    // On a failure the file goes back to where it was: a line cut short
    // must not swallow the next record.
    const off_t antes = ::lseek(FDescritor, 0, SEEK_END);
    int numero = EscreverTudo(FDescritor, linhas);
    // A successful write still counts as a failure if fdatasync fails, because true promises that
    // the data is on disk.
    if (!numero && ::fdatasync(FDescritor) != 0)
        numero = errno;
    if (numero) {
        // The truncation's own result is ignored. If lseek failed, nothing is truncated.
        if (antes >= 0)
            (void)!::ftruncate(FDescritor, antes);
        if (erro)
            *erro = textoErro(numero);
        return false;
    }
    return true;
}

bool FilaSaida::Gravar(const TMsgData &msg, QString *erro)
{
    return Anexar(linhaEntrada(msg), erro);
}

// All entries go out in a single Anexar call, so they share one write and one sync. An empty
// vector returns true without touching the file.
bool FilaSaida::Gravar(const std::vector<std::unique_ptr<TMsgData>> &msgs, QString *erro)
{
    QByteArray linhas;
    for (const auto &m : msgs)
        linhas += linhaEntrada(*m);
    return linhas.isEmpty() || Anexar(linhas, erro);
}

// For example, seqs {3, 7} append "-\t3\n-\t7\n". The entries drop out at the next Abrir.
bool FilaSaida::Remover(const std::vector<quint64> &seqs, QString *erro)
{
    QByteArray linhas;
    for (const quint64 s : seqs)
        linhas += "-\t" + QByteArray::number(s) + '\n';
    return linhas.isEmpty() || Anexar(linhas, erro);
}

} // namespace velurin
