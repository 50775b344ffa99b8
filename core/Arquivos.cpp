/*
 * Moves files between users through database rows: a worker thread (Trabalho) owned by TArquivos
 * uploads a file chunk by chunk, offers it to each addressee, and downloads, checks by SHA-256 and
 * saves files offered to this user. TArquivos's calls only queue a request under the thread's lock
 * and wake it. The thread's loop connects, resumes, runs requests, polls offers and decisions and
 * advances each transfer one step per cycle. Results reach the owner only as queued signals, and a
 * JSON journal lets the next login resume transfers left under way.
 */
#include "Arquivos.h"

#include "Conexao.h"
#include "Locais.h"
#include "Mensagens.h"
#include "Win1252.h"
#include "db/Firebird.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QWaitCondition>

#include <ibase.h>
#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <deque>
#include <future>
#include <unistd.h>

namespace velurin {

namespace {

// Values of the ESTADO columns; every read of ESTADO is trimmed before it is compared with them.
const QString kEnviando = QStringLiteral("ENVIANDO");
const QString kPronto = QStringLiteral("PRONTO");
const QString kOferta = QStringLiteral("OFERTA");
const QString kSalvo = QStringLiteral("SALVO");
const QString kRecusado = QStringLiteral("RECUSADO");
// The limit in bytes is this count times TamanhoParte, until VELURIN_CONFIG gives
// ARQUIVO_LIMITE_MB.
constexpr qint64 kLimitePadraoMb = 100;
constexpr int kDiasPadrao = 7;
// An unforced progress update is published at most once in this many milliseconds.
constexpr int kIntervaloProgressoMs = 200;
// The cleanup of this user's old files runs at most once an hour of the thread's life.
constexpr qint64 kLimpezaMs = 3600 * 1000;

// One decimal, a trailing ",0" dropped and a comma as separator: 1.0 gives "1" and 1.5 gives
// "1,5".
QString Decimal(double v)
{
    QString s = QString::number(v, 'f', 1);
    if (s.endsWith(QLatin1String(".0")))
        s.chop(2);
    return s.replace(u'.', u',');
}

// The text the server's guard raised, without the exception's name.
QString TextoDoServidor(const db::Error &erro)
{
    // The last match is taken because a message can name more than one exception; only the text
    // after it is kept, so "VELURIN_ABC - texto" gives "texto". With no match the whole message is
    // returned.
    static const QRegularExpression excecao(QStringLiteral("VELURIN_[A-Z_]+ - "));
    const QString m = erro.message();
    QRegularExpressionMatch ultimo;
    for (auto it = excecao.globalMatch(m); it.hasNext();)
        ultimo = it.next();
    return ultimo.hasMatch() ? m.mid(ultimo.capturedEnd()).trimmed() : m;
}

QString TextoAcimaDoLimite(const QString &nome, qint64 tamanho, qint64 limite)
{
    return QStringLiteral("O arquivo %1 (%2) passa do limite de %3 deste servidor.")
        .arg(nome, TextoTamanho(tamanho), TextoTamanho(limite));
}

// A name the connection's WIN1252 carries: what it cannot hold, and
// control characters, become "_".
QString NomeParaEnvio(const QString &nome)
{
    QString r;
    for (const QChar c : nome) {
        bool ok = true;
        // Only ok is used: it says whether the character exists in the code page; the encoded
        // bytes are thrown away.
        win1252::encode(QString(c), &ok);
        r += (!ok || c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate()) ? u'_' : c;
    }
    // A name over 255 characters goes through NomeSeguro, which also cuts it to 200 UTF-8 bytes
    // keeping a short extension.
    if (r.size() > 255)
        r = NomeSeguro(r);
    return r;
}

// SHA-256 as the file's check, on libsodium (more than twice as fast as
// QCryptographicHash here).
class Sha256
{
public:
    Sha256() { Reiniciar(); }
    void Reiniciar() { crypto_hash_sha256_init(&m_estado); }
    void Adicionar(const QByteArray &dados)
    {
        crypto_hash_sha256_update(&m_estado, reinterpret_cast<const unsigned char *>(dados.constData()),
                                  quint64(dados.size()));
    }
    // final ends the hash state, so Reiniciar must run before the same object hashes again.
    QString Hex()
    {
        unsigned char r[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&m_estado, r);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(r), sizeof r).toHex());
    }

private:
    crypto_hash_sha256_state m_estado;
};

// Speed over the last seconds of a transfer.
class Medidor
{
public:
    // Samples are (milliseconds since Iniciar, bytes done); starting with the bytes already done
    // lets a resumed transfer measure only what moves now.
    void Iniciar(qint64 feito)
    {
        m_relogio.start();
        m_amostras.clear();
        m_amostras.push_back({0, feito});
    }
    void Registrar(qint64 feito)
    {
        const qint64 t = m_relogio.elapsed();
        m_amostras.push_back({t, feito});
        // At least two samples stay; the oldest goes while the second-oldest is 3 s old or more,
        // so the window spans about the last 3 s.
        while (m_amostras.size() > 2 && t - m_amostras[1].first >= 3000)
            m_amostras.pop_front();
    }
    double BytesPorSegundo() const
    {
        if (m_amostras.size() < 2)
            return 0;
        const auto &a = m_amostras.front();
        const auto &b = m_amostras.back();
        const qint64 dt = b.first - a.first;
        // Example: front (0 ms, 0 bytes) and back (2000 ms, 4194304 bytes) give 2097152 bytes per
        // second; a zero interval gives 0.
        return dt > 0 ? double(b.second - a.second) * 1000.0 / double(dt) : 0;
    }
    // True on the first call and then at most once per kIntervaloProgressoMs; each true restarts
    // the interval.
    bool Publicar()
    {
        if (m_ultima.isValid() && m_ultima.elapsed() < kIntervaloProgressoMs)
            return false;
        m_ultima.start();
        return true;
    }

private:
    QElapsedTimer m_relogio;
    QElapsedTimer m_ultima;
    std::deque<std::pair<qint64, qint64>> m_amostras;
};

} // namespace

// Example: 1536 gives "1,5 KB", 20480 gives "20 KB" (whole kilobytes from 10 up), 3145728 gives "3
// MB".
QString TextoTamanho(qint64 bytes)
{
    if (bytes < 1024)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    const double kb = double(bytes) / 1024.0;
    if (kb < 1024)
        return QStringLiteral("%1 KB").arg(kb < 10 ? Decimal(kb) : QString::number(qRound(kb)));
    const double mb = kb / 1024.0;
    if (mb < 1024)
        return QStringLiteral("%1 MB").arg(Decimal(mb));
    return QStringLiteral("%1 GB").arg(Decimal(mb / 1024.0));
}

QString TextoVelocidade(double bytesPorSegundo)
{
    return TextoTamanho(qint64(std::llround(bytesPorSegundo))) + QStringLiteral("/s");
}

// Negative means unknown and gives an empty text; 90 gives "1 min 30 s", 120 gives "2 min", 3725
// gives "1 h 2 min" with the seconds dropped.
QString TextoTempoRestante(int segundos)
{
    if (segundos < 0)
        return {};
    if (segundos < 60)
        return QStringLiteral("%1 s").arg(segundos);
    if (segundos < 3600)
        return segundos % 60 ? QStringLiteral("%1 min %2 s").arg(segundos / 60).arg(segundos % 60)
                             : QStringLiteral("%1 min").arg(segundos / 60);
    return QStringLiteral("%1 h %2 min").arg(segundos / 3600).arg(segundos % 3600 / 60);
}

QString TextoAvisoArquivoCurto(const QString &nome, qint64 tamanho)
{
    return QStringLiteral("Enviou o arquivo %1 (%2).").arg(nome, TextoTamanho(tamanho));
}

QString TextoAvisoArquivo(const QString &nome, qint64 tamanho)
{
    return TextoAvisoArquivoCurto(nome, tamanho) + QStringLiteral(" Atualize o Velurin para recebê-lo.");
}

// Recognises the full notice built by TextoAvisoArquivo, whatever name and size it holds; the
// short form alone does not match.
bool EAvisoArquivo(const QString &texto)
{
    return texto.startsWith(QStringLiteral("Enviou o arquivo "))
           && texto.endsWith(QStringLiteral(". Atualize o Velurin para recebê-lo."));
}

QString NomeSeguro(const QString &nomeGuardado)
{
    QString nome = nomeGuardado;
    // Only the part after the last '/' or '\' is kept, so a stored name cannot lead into another
    // folder.
    const int barra = std::max(nome.lastIndexOf(u'/'), nome.lastIndexOf(u'\\'));
    if (barra >= 0)
        nome = nome.mid(barra + 1);
    QString limpo;
    for (const QChar c : nome) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || u == 0xFEFF
            || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            continue;   // control characters, and those that turn text around
        limpo += c;
    }
    // Lone halves of a surrogate pair would not survive the file system.
    QString semSoltos;
    for (qsizetype i = 0; i < limpo.size(); ++i) {
        const QChar c = limpo[i];
        // A high surrogate is kept only with the low one right after it; any other surrogate is
        // dropped.
        if (c.isHighSurrogate() && i + 1 < limpo.size() && limpo[i + 1].isLowSurrogate()) {
            semSoltos += c;
            semSoltos += limpo[++i];
        } else if (!c.isSurrogate()) {
            semSoltos += c;
        }
    }
    nome = semSoltos.trimmed();
    // Leading dots and dashes go, each time with the spaces after them, so the name neither starts
    // a hidden file nor begins with '-'.
    while (nome.startsWith(u'.') || nome.startsWith(u'-'))
        nome = nome.mid(1).trimmed();
    // At most 200 bytes, the extension (up to 20 characters) kept.
    constexpr qsizetype kMaxBytes = 200;
    if (nome.toUtf8().size() > kMaxBytes) {
        QString extensao;
        // An extension is a final dot not at the start followed by at most 19 characters; a longer
        // tail counts as part of the base.
        const int ponto = nome.lastIndexOf(u'.');
        if (ponto > 0 && nome.size() - ponto <= 20)
            extensao = nome.mid(ponto);
        QString base = nome.left(ponto > 0 && !extensao.isEmpty() ? ponto : nome.size());
        // The base loses one character at a time until base and extension fit; a high surrogate
        // left at the end goes too, so a pair is never split.
        while (!base.isEmpty() && (base + extensao).toUtf8().size() > kMaxBytes) {
            base.chop(1);
            if (!base.isEmpty() && base.back().isHighSurrogate())
                base.chop(1);
        }
        nome = base.trimmed() + extensao;
        while (nome.toUtf8().size() > kMaxBytes)
            nome.chop(1);
    }
    // An empty result, "." or ".." becomes "arquivo".
    if (nome.isEmpty() || nome == QLatin1String(".") || nome == QLatin1String(".."))
        nome = QStringLiteral("arquivo");
    return nome;
}

// Example: with "a.txt" taken it tries "a (2).txt", then "a (3).txt"; a name starting with a dot
// gets the number at its end. A link whose target is missing counts as taken, since exists()
// follows links.
QString CaminhoLivre(const QString &pasta, const QString &nome)
{
    const QDir dir(pasta);
    QString base = nome;
    QString extensao;
    const int ponto = nome.lastIndexOf(u'.');
    if (ponto > 0) {
        base = nome.left(ponto);
        extensao = nome.mid(ponto);
    }
    for (int n = 1;; ++n) {
        const QString candidato = n == 1 ? nome : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(extensao);
        const QString caminho = dir.filePath(candidato);
        if (!QFileInfo::exists(caminho) && !QFileInfo(caminho).isSymLink())
            return caminho;
    }
}

QString PastaDownloads()
{
    QString pasta = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // An empty location, or the home folder itself, falls back to Downloads inside home.
    if (pasta.isEmpty() || pasta == QDir::homePath())
        pasta = QDir::home().filePath(QStringLiteral("Downloads"));
    return pasta;
}

// ---------------------------------------------------------------- the thread

class TArquivos::Trabalho : public QThread
{
public:
    Trabalho(TArquivos *dono, const QString &usuario) : m_dono(dono), m_usuario(usuario) {}

    // Set before start().
    int pausa = 2000;
    // Path of the JSON journal; the TArquivos constructor sets it and DefinirDiario may replace
    // it.
    QString diario;

    // These are read by TArquivos from its own thread without the lock; proximaChave hands out
    // keys to both the owner's requests and the journal entries resumed here, so keys stay
    // distinct.
    std::atomic<bool> disponivel{false};
    std::atomic<qint64> limite{kLimitePadraoMb * TamanhoParte};
    std::atomic<quint64> proximaChave{1};

    mutable QMutex lock;                      // what follows, and the requests
    QMap<qint32, TOfertaArquivo> ofertas;
    QMap<quint64, TTransferencia> transferencias;

    // Requests queue in m_pedidos and TratarPedidos runs them in order, one by one, near the start
    // of each cycle.
    struct Pedido
    {
        enum Tipo { Enviar, Salvar, Recusar, Cancelar } tipo;
        quint64 chave = 0;
        qint32 arquivo = 0;
        QStringList destinos;
        QString caminho;        // Enviar: the file; Salvar: the folder or the exact path
        bool exato = false;
    };

    // m_acordado is set as well as the wake, so a request that arrives while the thread is busy
    // still keeps the next Esperar from sleeping.
    void Pedir(Pedido p)
    {
        QMutexLocker l(&lock);
        m_pedidos.push_back(std::move(p));
        m_acordado = true;
        m_despertar.wakeAll();
    }

    // With olhar, the next cycle polls offers and decisions at once instead of waiting for the
    // interval.
    void Acordar(bool olhar)
    {
        QMutexLocker l(&lock);
        if (olhar)
            m_olhar = true;
        m_acordado = true;
        m_despertar.wakeAll();
    }

    // Aborting the database, under m_bancoLock, breaks a call blocked on the server so the loop
    // can see the interruption; Conectar publishes m_banco before connecting so a connect in
    // progress can be aborted too.
    void Parar()
    {
        requestInterruption();
        Acordar(false);
        QMutexLocker l(&m_bancoLock);
        if (m_banco)
            m_banco->abort();
    }

protected:
    void run() override;

private:
    // One upload: proxima counts the chunks already committed, arquivo stays open for reading, and
    // criado says the rows exist, which decides whether a cancel deletes rows and whether the
    // journal lists it.
    struct Envio
    {
        TTransferencia t;
        QString sha;
        // The SHA-256, taken on a thread of its own while the chunks go up
        // (written with "PRONTO"); `pararHash` ends it early.
        std::future<QString> hashEmCurso;
        std::shared_ptr<std::atomic<bool>> pararHash = std::make_shared<std::atomic<bool>>(false);
        void IniciarHash()
        {
            if (!sha.isEmpty() || hashEmCurso.valid())
                return;
            // The job captures the path and the shared stop flag by value, so it never touches the
            // Envio; the destructor still waits for it to end.
            hashEmCurso = std::async(std::launch::async, [caminho = t.Caminho, parar = pararHash] {
                QFile f(caminho);
                if (!f.open(QIODevice::ReadOnly))
                    return QString();
                Sha256 h;
                for (QByteArray bloco; !parar->load() && !(bloco = f.read(TamanhoParte)).isEmpty();)
                    h.Adicionar(bloco);
                // A read error or a stop gives an empty hash, which Concluir takes as a file that
                // could not be read through.
                return f.error() == QFileDevice::NoError && !parar->load() ? h.Hex() : QString();
            });
        }
        // The hash, once taken (waits for it); empty when the file could not be read.
        QString AguardarHash()
        {
            if (hashEmCurso.valid())
                sha = hashEmCurso.get();
            return sha;
        }
        ~Envio()
        {
            // The flag is set before the wait, so destroying an Envio mid-hash ends after at most
            // one more block.
            pararHash->store(true);
            if (hashEmCurso.valid())
                hashEmCurso.wait();
        }
        int partes = 0;
        int proxima = 0;            // next chunk to write
        qint64 modificado = 0;      // the file's time of change when it started (ms)
        QFile arquivo;
        Medidor medidor;
        bool criado = false;        // the rows exist
    };
    // One save: chunks are written into temporario at their offsets and hashed in order; the file
    // gets its final name only once the SHA-256 matches.
    struct Recebimento
    {
        TTransferencia t;
        QString sha;
        int partes = 0;
        int proxima = 0;
        QString temporario;
        QString pasta;
        QString exato;              // SalvarComo's path, else empty
        QFile arquivo;
        Sha256 hash;
        // The hash of the last chunk read, taken while the next one comes
        // from the server (the chunks are added in order: one at a time).
        std::future<void> hashEmCurso;
        void AguardarHash()
        {
            if (hashEmCurso.valid())
                hashEmCurso.get();
        }
        ~Recebimento() { AguardarHash(); }
        Medidor medidor;
        QString final;              // once renamed: the mark 'SALVO' still to write
    };

    bool Conectar();
    void Desconectar();
    void LerRecursos();
    void TratarPedidos();
    void Olhar();
    void VerOfertas();
    void VerDecisoes();
    void Limpar();
    bool Passo();
    bool PassoEnvio(Envio &e);
    bool PassoRecebimento(Recebimento &r);
    void IniciarEnvio(quint64 chave, const QStringList &destinos, const QString &caminho);
    void IniciarRecebimento(quint64 chave, qint32 arquivo, const QString &destino, bool exato);
    void CriarLinhas(Envio &e);
    void Concluir(Envio &e);
    void CancelarEnvio(Envio &e, const QString &texto);
    void Retomar(Envio &e);
    void Retomar(Recebimento &r);
    void Decidir(qint32 arquivo, bool salvo);
    void ConcluirRecebimento(Recebimento &r);
    void Falhar(TTransferencia &t, const QString &texto);
    void Publicar(const TTransferencia &t, Medidor *m, bool forcar);
    void Notificar(const QString &texto, bool erro);
    void SalvarDiario();
    void LerDiario();
    Envio *EnvioDe(quint64 chave);
    Recebimento *RecebimentoDe(qint32 arquivo);
    void Esperar(int ms);
    db::Query &Q() { return *m_q; }
    void Commit() { m_conexao->Transacao()->commit(); }

    TArquivos *m_dono;
    QString m_usuario;
    std::unique_ptr<TMyConexao> m_conexao;
    std::unique_ptr<db::Query> m_q;
    QMutex m_bancoLock;
    db::Database *m_banco = nullptr;
    QWaitCondition m_despertar;
    std::deque<Pedido> m_pedidos;       // under lock
    bool m_acordado = false;            // under lock
    bool m_olhar = true;                // under lock
    // So the notice that the database lacks the file tables is emitted at most once per thread.
    bool m_indisponivelDito = false;
    // Set by each successful Conectar: run() then rereads from the server every send that has
    // rows.
    bool m_ressincronizar = false;
    QString m_ultimoErro;
    int m_dias = kDiasPadrao;
    QElapsedTimer m_ultimaLimpeza;
    std::vector<std::unique_ptr<Envio>> m_envios;
    std::vector<std::unique_ptr<Recebimento>> m_recebimentos;
    QMap<qint32, quint64> m_chaveDoArquivo;     // files sent in this run
    QJsonArray m_diarioLido;                    // entries to resume once connected
};

// No wait when a wake came since the last call; the flag is cleared either way, so the next call
// waits again unless woken anew.
void TArquivos::Trabalho::Esperar(int ms)
{
    QMutexLocker l(&lock);
    if (!m_acordado && !isInterruptionRequested())
        m_despertar.wait(&lock, ms);
    m_acordado = false;
}

void TArquivos::Trabalho::Notificar(const QString &texto, bool erro)
{
    QPointer<TArquivos> dono(m_dono);
    // With m_dono as context the lambda runs in the owner's thread; the QPointer drops the signal
    // if the owner was destroyed meanwhile.
    QMetaObject::invokeMethod(m_dono, [dono, texto, erro] {
        if (dono)
            emit dono->notificacao(texto, erro);
    }, Qt::QueuedConnection);
}

void TArquivos::Trabalho::Publicar(const TTransferencia &t, Medidor *m, bool forcar)
{
    TTransferencia copia = t;
    // The meter fills in speed and time left. Example: 10485760 bytes left at 2097152 bytes per
    // second give 5 s; no speed yet gives -1. An unforced call between intervals still feeds the
    // meter but publishes nothing.
    if (m) {
        m->Registrar(t.Feito);
        copia.BytesPorSegundo = m->BytesPorSegundo();
        copia.SegundosRestantes = copia.BytesPorSegundo > 0
                                      ? int(std::ceil(double(t.Tamanho - t.Feito) / copia.BytesPorSegundo))
                                      : -1;
        if (!forcar && !m->Publicar())
            return;
    }
    {
        QMutexLocker l(&lock);
        // The stored copy is what Transferencia() returns, so it is updated before the signal goes
        // out.
        transferencias[t.Chave] = copia;
    }
    QPointer<TArquivos> dono(m_dono);
    QMetaObject::invokeMethod(m_dono, [dono, copia] {
        if (dono)
            emit dono->transferenciaMudou(copia);
    }, Qt::QueuedConnection);
}

void TArquivos::Trabalho::Falhar(TTransferencia &t, const QString &texto)
{
    t.EtapaAtual = TTransferencia::Etapa::Falhou;
    t.Texto = texto;
    Publicar(t, nullptr, true);
}

TArquivos::Trabalho::Envio *TArquivos::Trabalho::EnvioDe(quint64 chave)
{
    for (auto &e : m_envios)
        if (e->t.Chave == chave)
            return e.get();
    return nullptr;
}

TArquivos::Trabalho::Recebimento *TArquivos::Trabalho::RecebimentoDe(qint32 arquivo)
{
    for (auto &r : m_recebimentos)
        if (r->t.Arquivo == arquivo)
            return r.get();
    return nullptr;
}

// ------------------------------------------------------------ the journal
//
// What is under way, so that the next login goes on with it:
//   {"envios": [{"arquivo": 12, "caminho": "/home/ana/x.pdf", "tamanho": 123,
//                "modificado": 1700000000000, "destinos": ["BETO"], "sha": "..."}],
//    "recebimentos": [{"arquivo": 13, "temporario": "...", "pasta": "...",
//                      "exato": "", "final": ""}]}

void TArquivos::Trabalho::SalvarDiario()
{
    QJsonArray envios, recebimentos;
    for (const auto &e : m_envios) {
        // A send whose rows do not exist yet is left out: without a file ID there is nothing on
        // the server to resume.
        if (!e->criado || e->t.Terminada())
            continue;
        envios.append(QJsonObject{{QStringLiteral("arquivo"), e->t.Arquivo},
                                  {QStringLiteral("caminho"), e->t.Caminho},
                                  {QStringLiteral("tamanho"), e->t.Tamanho},
                                  {QStringLiteral("modificado"), e->modificado},
                                  {QStringLiteral("destinos"), QJsonArray::fromStringList(e->t.Destinos)},
                                  {QStringLiteral("sha"), e->sha}});
    }
    for (const auto &r : m_recebimentos) {
        if (r->t.Terminada())
            continue;
        recebimentos.append(QJsonObject{{QStringLiteral("arquivo"), r->t.Arquivo},
                                        {QStringLiteral("temporario"), r->temporario},
                                        {QStringLiteral("pasta"), r->pasta},
                                        {QStringLiteral("exato"), r->exato},
                                        {QStringLiteral("final"), r->final}});
    }
    // Entries of an earlier run not taken up yet stay.
    for (const auto &v : m_diarioLido) {
        const QJsonObject o = v.toObject();
        (o.contains(QStringLiteral("caminho")) ? envios : recebimentos).append(o);
    }
    // With nothing under way the journal file is removed rather than written empty.
    if (envios.isEmpty() && recebimentos.isEmpty()) {
        QFile::remove(diario);
        return;
    }
    const QByteArray dados = QJsonDocument(QJsonObject{{QStringLiteral("envios"), envios},
                                                       {QStringLiteral("recebimentos"), recebimentos}})
                                 .toJson(QJsonDocument::Compact);
    // Written under a ".novo" name and renamed over the journal, so a crash leaves the old journal
    // or the new one whole.
    QFile f(diario + QStringLiteral(".novo"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(dados) == dados.size() && f.flush()) {
        ::fsync(f.handle());
        f.close();
        ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(diario).constData());
    }
}

void TArquivos::Trabalho::LerDiario()
{
    QFile f(diario);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // An unreadable or malformed file gives an empty object and so no entries; both lists go into
    // one array, and Olhar tells them apart by the "caminho" key.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    for (const auto &v : o.value(QStringLiteral("envios")).toArray())
        m_diarioLido.append(v);
    for (const auto &v : o.value(QStringLiteral("recebimentos")).toArray())
        m_diarioLido.append(v);
}

// ------------------------------------------------------------- connection

bool TArquivos::Trabalho::Conectar()
{
    auto conexao = std::make_unique<TMyConexao>(m_usuario);
    conexao->SetUsuario(m_usuario);
    {
        QMutexLocker l(&m_bancoLock);
        // m_banco is set before the connect so Parar can abort a connect that hangs.
        m_banco = conexao->Banco();
    }
    if (isInterruptionRequested() || !conexao->Conectar()) {
        QMutexLocker l(&m_bancoLock);
        m_banco = nullptr;
        return false;
    }
    m_q = std::make_unique<db::Query>(conexao->Banco());
    m_conexao = std::move(conexao);
    try {
        // A failure to read the settings counts as a failed connect: the connection is dropped and
        // run() tries again after pausa.
        LerRecursos();
    } catch (const db::Error &) {
        Desconectar();
        return false;
    }
    // What was under way may have gone further than this side heard (a
    // commit whose answer was lost): each send is taken up from the server.
    m_ressincronizar = true;
    Acordar(true);
    return true;
}

void TArquivos::Trabalho::Desconectar()
{
    m_q.reset();
    {
        QMutexLocker l(&m_bancoLock);
        m_banco = nullptr;
    }
    if (m_conexao) {
        try {
            m_conexao->Banco()->abort();
            m_conexao->Transacao()->abandon();
            m_conexao->Banco()->close();
        } catch (const db::Error &) {
        }
        m_conexao.reset();
    }
}

void TArquivos::Trabalho::LerRecursos()
{
    // Files work only when the catalogue has both tables and the ARQUIVO column of VELURIN_MSG;
    // each count is 0 or 1.
    Q().setSql({QStringLiteral("SELECT"),
                QStringLiteral("  (SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'VELURIN_ARQUIVO') A,"),
                QStringLiteral("  (SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'VELURIN_CONFIG') C,"),
                QStringLiteral("  (SELECT COUNT(*) FROM RDB$RELATION_FIELDS"),
                QStringLiteral("     WHERE RDB$RELATION_NAME = 'VELURIN_MSG' AND RDB$FIELD_NAME = 'ARQUIVO') M"),
                QStringLiteral("FROM RDB$DATABASE")});
    Q().open();
    const bool tem = Q().fieldByName(QStringLiteral("A")).asInteger() > 0
                     && Q().fieldByName(QStringLiteral("C")).asInteger() > 0
                     && Q().fieldByName(QStringLiteral("M")).asInteger() > 0;
    Q().close();
    if (tem) {
        Q().setSql({QStringLiteral("SELECT CHAVE, VALOR FROM VELURIN_CONFIG")});
        for (Q().open(); !Q().eof(); Q().next()) {
            const QString chave = Q().fieldByName(QStringLiteral("CHAVE")).asString().trimmed();
            bool ok = false;
            const qint64 valor = Q().fieldByName(QStringLiteral("VALOR")).asString().trimmed().toLongLong(&ok);
            // A non-numeric or negative setting is ignored and the current value stays; the days
            // are capped at 36500.
            if (!ok || valor < 0)
                continue;
            if (chave == QLatin1String("ARQUIVO_LIMITE_MB"))
                limite = valor * TamanhoParte;
            else if (chave == QLatin1String("ARQUIVO_DIAS"))
                m_dias = int(std::min<qint64>(valor, 36500));
        }
        Q().close();
    }
    Commit();
    // exchange returns the earlier value, so disponivel() is emitted only when files go from off
    // to on, at most once per change.
    const bool antes = disponivel.exchange(tem);
    if (tem && !antes) {
        QPointer<TArquivos> dono(m_dono);
        QMetaObject::invokeMethod(m_dono, [dono] {
            if (dono)
                emit dono->disponivel();
        }, Qt::QueuedConnection);
    }
    if (!tem && !m_indisponivelDito) {
        m_indisponivelDito = true;
        const QString texto = QStringLiteral("O banco de dados não foi atualizado: o envio de arquivos fica desligado. "
                                             "O administrador atualiza o banco com scripts/setup-firebird.sh.");
        QPointer<TArquivos> dono(m_dono);
        QMetaObject::invokeMethod(m_dono, [dono, texto] {
            if (dono)
                emit dono->indisponivel(texto);
        }, Qt::QueuedConnection);
    }
}

// ------------------------------------------------------------------- loop

void TArquivos::Trabalho::run()
{
    // The journal is read before the first connect so the first look (Olhar) can resume its
    // entries.
    LerDiario();
    QElapsedTimer desdeOlhar;
    while (!isInterruptionRequested()) {
        if (!m_conexao) {
            if (!Conectar()) {
                Esperar(pausa);
                continue;
            }
        }
        try {
            if (m_ressincronizar) {
                for (auto &e : m_envios)
                    if (e->criado && !e->t.Terminada())
                        Retomar(*e);
                m_ressincronizar = false;
            }
            TratarPedidos();
            // A look every cycle; an offer's notice, which the messaging
            // thread's event brings at once, asks for one at once (Olhar).
            const int intervalo = pausa;
            bool olhar;
            {
                QMutexLocker l(&lock);
                // A look is due when one was asked for, on the first cycle, or once pausa
                // milliseconds have passed since the last.
                olhar = m_olhar || !desdeOlhar.isValid() || desdeOlhar.elapsed() >= intervalo;
                m_olhar = false;
            }
            // Without the file tables there is nothing to poll; requests and Passo still run, and
            // a new send then fails.
            if (olhar && disponivel) {
                desdeOlhar.start();
                Olhar();
            }
            const bool trabalhou = Passo();
            m_ultimoErro.clear();
            // Idle: the rest of the interval is slept, at least 10 ms. Example: pausa 2000 and a
            // look 1500 ms ago sleep 500 ms.
            if (!trabalhou)
                Esperar(std::max<int>(10, intervalo - int(desdeOlhar.isValid() ? desdeOlhar.elapsed() : 0)));
        } catch (const db::Error &erro) {
            if (isInterruptionRequested())
                break;
            // A lost connection is dropped and rebuilt on a later cycle; any other server error is
            // shown once while it repeats, the transaction rolled back, and the cycle retried
            // after pausa.
            if (erro.isConnectionLost() || (m_conexao && m_conexao->Banco()->lost())) {
                Desconectar();
                Esperar(pausa);
            } else {
                // Said once while it lasts.
                const QString texto = QStringLiteral("Arquivos: %1").arg(TextoDoServidor(erro));
                if (texto != m_ultimoErro)
                    Notificar(texto, true);
                m_ultimoErro = texto;
                try {
                    m_conexao->Transacao()->rollback();
                } catch (const db::Error &) {
                    Desconectar();
                }
                Esperar(pausa);
            }
        }
    }
    // The journal is written before the connection goes, so what is under way is listed for the
    // next login.
    SalvarDiario();
    Desconectar();
}

void TArquivos::Trabalho::TratarPedidos()
{
    // Each request is taken off under the lock and run without it, so the owner can queue more
    // while the database is busy.
    for (;;) {
        Pedido p;
        {
            QMutexLocker l(&lock);
            if (m_pedidos.empty())
                return;
            p = m_pedidos.front();
            m_pedidos.pop_front();
        }
        switch (p.tipo) {
        case Pedido::Enviar:
            IniciarEnvio(p.chave, p.destinos, p.caminho);
            break;
        case Pedido::Salvar:
            IniciarRecebimento(p.chave, p.arquivo, p.caminho, p.exato);
            break;
        case Pedido::Recusar:
            Decidir(p.arquivo, false);
            break;
        case Pedido::Cancelar:
            // A live send is cancelled directly; otherwise the last published state decides: a
            // save is refused on the server, and an offered send is withdrawn through a temporary
            // Envio with criado set so its rows are deleted. A key never published does nothing.
            if (Envio *e = EnvioDe(p.chave)) {
                CancelarEnvio(*e, QStringLiteral("Envio cancelado."));
                break;
            }
            {
                QMutexLocker l(&lock);
                const auto it = transferencias.constFind(p.chave);
                if (it == transferencias.constEnd())
                    break;
                const TTransferencia t = *it;
                l.unlock();
                if (!t.Envio) {
                    Decidir(t.Arquivo, false);
                } else if (t.EtapaAtual == TTransferencia::Etapa::Oferecido) {
                    // Offered already: withdrawn, for those who did not decide yet.
                    Envio e;
                    e.t = t;
                    e.criado = true;
                    CancelarEnvio(e, QStringLiteral("Envio cancelado."));
                }
            }
            break;
        }
    }
}

void TArquivos::Trabalho::Olhar()
{
    // What an earlier run left under way.
    if (!m_diarioLido.isEmpty()) {
        const QJsonArray lido = m_diarioLido;
        // Cleared before resuming so that SalvarDiario, which also writes the entries still in
        // m_diarioLido, does not list them twice.
        m_diarioLido = {};
        for (const auto &v : lido) {
            const QJsonObject o = v.toObject();
            if (o.contains(QStringLiteral("caminho"))) {
                auto e = std::make_unique<Envio>();
                e->t.Chave = proximaChave++;
                e->t.Envio = true;
                e->t.Arquivo = o.value(QStringLiteral("arquivo")).toInt();
                e->t.Caminho = o.value(QStringLiteral("caminho")).toString();
                e->t.Nome = QFileInfo(e->t.Caminho).fileName();
                e->t.Tamanho = qint64(o.value(QStringLiteral("tamanho")).toDouble());
                e->t.Destinos = o.value(QStringLiteral("destinos")).toVariant().toStringList();
                e->modificado = qint64(o.value(QStringLiteral("modificado")).toDouble());
                e->sha = o.value(QStringLiteral("sha")).toString();
                // The chunk count is the size divided by TamanhoParte, rounded up: 2.5 chunks'
                // worth gives 3.
                e->partes = int((e->t.Tamanho + TamanhoParte - 1) / TamanhoParte);
                e->criado = true;
                e->t.EtapaAtual = TTransferencia::Etapa::Enviando;
                // Remembered so decisions about this file are reported with this key.
                m_chaveDoArquivo[e->t.Arquivo] = e->t.Chave;
                Envio &ref = *e;
                m_envios.push_back(std::move(e));
                Retomar(ref);
            } else {
                auto r = std::make_unique<Recebimento>();
                r->t.Chave = proximaChave++;
                r->t.Envio = false;
                r->t.Arquivo = o.value(QStringLiteral("arquivo")).toInt();
                r->temporario = o.value(QStringLiteral("temporario")).toString();
                r->pasta = o.value(QStringLiteral("pasta")).toString();
                r->exato = o.value(QStringLiteral("exato")).toString();
                r->final = o.value(QStringLiteral("final")).toString();
                r->t.EtapaAtual = TTransferencia::Etapa::Recebendo;
                Recebimento &ref = *r;
                m_recebimentos.push_back(std::move(r));
                Retomar(ref);
            }
        }
        SalvarDiario();
    }
    VerOfertas();
    VerDecisoes();
    if (!m_ultimaLimpeza.isValid() || m_ultimaLimpeza.elapsed() >= kLimpezaMs) {
        m_ultimaLimpeza.start();
        Limpar();
    }
}

void TArquivos::Trabalho::VerOfertas()
{
    // NOME is read as octets so the connection's character set does not convert it; the bytes are
    // decoded as UTF-8 below.
    Q().setSql({QStringLiteral("SELECT A.ID, A.ORIGEM, CAST(A.NOME AS VARCHAR(4000) CHARACTER SET OCTETS) NOME,"),
                QStringLiteral("  A.TAMANHO, A.PARA, A.CRIADO_EM"),
                QStringLiteral("FROM VELURIN_ARQUIVO_DESTINO D JOIN VELURIN_ARQUIVO A ON A.ID = D.ARQUIVO"),
                QStringLiteral("WHERE D.DESTINO = :EU AND D.ESTADO = :OFERTA AND A.ESTADO = :PRONTO"),
                QStringLiteral("ORDER BY A.ID")});
    Q().paramByName(QStringLiteral("EU")).setString(m_usuario);
    Q().paramByName(QStringLiteral("OFERTA")).setString(kOferta);
    Q().paramByName(QStringLiteral("PRONTO")).setString(kPronto);
    QMap<qint32, TOfertaArquivo> atuais;
    for (Q().open(); !Q().eof(); Q().next()) {
        TOfertaArquivo o;
        o.Arquivo = Q().fieldByName(QStringLiteral("ID")).asInteger();
        o.Origem = Q().fieldByName(QStringLiteral("ORIGEM")).asString();
        o.Nome = QString::fromUtf8(Q().fieldByName(QStringLiteral("NOME")).asBytes());
        o.Tamanho = Q().fieldByName(QStringLiteral("TAMANHO")).asInt64();
        o.Para = Q().fieldByName(QStringLiteral("PARA")).asString();
        o.Criado = Q().fieldByName(QStringLiteral("CRIADO_EM")).asDateTime();
        atuais.insert(o.Arquivo, o);
    }
    Q().close();
    // The select is committed at once so the read transaction does not stay open across the cycle.
    Commit();

    QList<TOfertaArquivo> novas;
    QList<qint32> retiradas;
    {
        QMutexLocker l(&lock);
        // The open offers are compared with those of the last look: new IDs are signalled as
        // received, vanished IDs as withdrawn.
        for (const auto &o : atuais)
            if (!ofertas.contains(o.Arquivo))
                novas.append(o);
        for (auto it = ofertas.cbegin(); it != ofertas.cend(); ++it)
            if (!atuais.contains(it.key()))
                retiradas.append(it.key());
        for (const auto &o : novas)
            ofertas.insert(o.Arquivo, o);
        for (qint32 id : retiradas)
            ofertas.remove(id);
    }
    QPointer<TArquivos> dono(m_dono);
    for (const auto &o : novas)
        QMetaObject::invokeMethod(m_dono, [dono, o] {
            if (dono)
                emit dono->ofertaRecebida(o);
        }, Qt::QueuedConnection);
    for (qint32 id : retiradas) {
        QString texto = QStringLiteral("O arquivo não está mais disponível: quem o enviou cancelou o envio.");
        // A save in progress of a withdrawn offer is stopped and its partial file removed; a save
        // already renamed (final set) goes on to write its mark.
        if (Recebimento *r = RecebimentoDe(id); r && r->final.isEmpty() && !r->t.Terminada()) {
            r->arquivo.close();
            QFile::remove(r->temporario);
            r->t.EtapaAtual = TTransferencia::Etapa::Cancelado;
            r->t.Texto = texto;
            Publicar(r->t, nullptr, true);
            SalvarDiario();
        }
        QMetaObject::invokeMethod(m_dono, [dono, id, texto] {
            if (dono)
                emit dono->ofertaRetirada(id, texto);
        }, Qt::QueuedConnection);
    }
}

void TArquivos::Trabalho::VerDecisoes()
{
    Q().setSql({QStringLiteral("SELECT D.ARQUIVO, D.DESTINO, D.ESTADO,"),
                QStringLiteral("  CAST(A.NOME AS VARCHAR(4000) CHARACTER SET OCTETS) NOME"),
                QStringLiteral("FROM VELURIN_ARQUIVO_DESTINO D JOIN VELURIN_ARQUIVO A ON A.ID = D.ARQUIVO"),
                QStringLiteral("WHERE A.ORIGEM = :EU AND D.ESTADO <> :OFERTA")});
    Q().paramByName(QStringLiteral("EU")).setString(m_usuario);
    Q().paramByName(QStringLiteral("OFERTA")).setString(kOferta);
    QList<TDecisaoArquivo> decisoes;
    for (Q().open(); !Q().eof(); Q().next()) {
        TDecisaoArquivo d;
        d.Arquivo = Q().fieldByName(QStringLiteral("ARQUIVO")).asInteger();
        d.Destino = Q().fieldByName(QStringLiteral("DESTINO")).asString();
        d.Salvo = Q().fieldByName(QStringLiteral("ESTADO")).asString().trimmed() == kSalvo;
        d.Nome = QString::fromUtf8(Q().fieldByName(QStringLiteral("NOME")).asBytes());
        // Chave is 0 for files not sent in this run of the thread.
        d.Chave = m_chaveDoArquivo.value(d.Arquivo);
        decisoes.append(d);
    }
    Q().close();
    if (decisoes.isEmpty()) {
        Commit();
        return;
    }
    // Told, then forgotten; a file nobody is left to decide goes.
    Q().setSql({QStringLiteral("DELETE FROM VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO = :A AND DESTINO = :D")});
    for (const auto &d : decisoes) {
        Q().paramByName(QStringLiteral("A")).setInteger(d.Arquivo);
        Q().paramByName(QStringLiteral("D")).setString(d.Destino);
        Q().execSql();
    }
    // Only PRONTO files lose their main row here, so a send still uploading keeps its rows even
    // when every addressee has decided.
    Q().setSql({QStringLiteral("DELETE FROM VELURIN_ARQUIVO A WHERE A.ORIGEM = :EU AND A.ESTADO = :PRONTO"),
                QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM VELURIN_ARQUIVO_DESTINO D WHERE D.ARQUIVO = A.ID)")});
    Q().paramByName(QStringLiteral("EU")).setString(m_usuario);
    Q().paramByName(QStringLiteral("PRONTO")).setString(kPronto);
    Q().execSql();
    // The deletions are committed before the signals go out, so a decision whose rows could not be
    // deleted is not reported.
    Commit();
    QPointer<TArquivos> dono(m_dono);
    for (const auto &d : decisoes)
        QMetaObject::invokeMethod(m_dono, [dono, d] {
            if (dono)
                emit dono->decisao(d);
        }, Qt::QueuedConnection);
}

void TArquivos::Trabalho::Limpar()
{
    // The user's files nobody took within the days the host allows.
    Q().setSql({QStringLiteral("SELECT ID FROM VELURIN_ARQUIVO"),
                QStringLiteral("WHERE ORIGEM = :EU AND CRIADO_EM < CURRENT_TIMESTAMP - CAST(:DIAS AS INTEGER)")});
    Q().paramByName(QStringLiteral("EU")).setString(m_usuario);
    Q().paramByName(QStringLiteral("DIAS")).setInteger(m_dias);
    QList<qint32> velhos;
    for (Q().open(); !Q().eof(); Q().next())
        velhos.append(Q().fieldByName(QStringLiteral("ID")).asInteger());
    Q().close();
    Commit();
    for (qint32 id : velhos) {
        bool ativo = false;
        for (const auto &e : m_envios)
            ativo = ativo || (e->t.Arquivo == id && !e->t.Terminada());
        // A file this thread is still sending is skipped, however old its row.
        if (ativo)
            continue;
        // Each old file is marked CANCELADO, then its chunks, addressees and row are removed, and
        // each file is committed on its own.
        for (const QString &sql : {QStringLiteral("UPDATE VELURIN_ARQUIVO SET ESTADO = 'CANCELADO' WHERE ID = :A"),
                                   QStringLiteral("DELETE FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = :A"),
                                   QStringLiteral("DELETE FROM VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO = :A"),
                                   QStringLiteral("DELETE FROM VELURIN_ARQUIVO WHERE ID = :A")}) {
            Q().setSql({sql});
            Q().paramByName(QStringLiteral("A")).setInteger(id);
            Q().execSql();
        }
        Commit();
    }
}

// ------------------------------------------------------------------ sends

void TArquivos::Trabalho::IniciarEnvio(quint64 chave, const QStringList &destinos, const QString &caminho)
{
    auto e = std::make_unique<Envio>();
    e->t.Chave = chave;
    e->t.Envio = true;
    e->t.Destinos = destinos;
    e->t.Caminho = caminho;
    e->t.Nome = QFileInfo(caminho).fileName();
    e->t.EtapaAtual = TTransferencia::Etapa::Preparando;
    e->arquivo.setFileName(caminho);
    Envio &ref = *e;
    // The Envio is listed before any check, so even a failed start publishes a Falhou state and
    // Passo then drops it.
    m_envios.push_back(std::move(e));
    if (!ref.arquivo.open(QIODevice::ReadOnly)) {
        Falhar(ref.t, QStringLiteral("O arquivo %1 não pôde ser lido: %2").arg(caminho, ref.arquivo.errorString()));
        return;
    }
    if (!disponivel) {
        Falhar(ref.t, QStringLiteral("O banco de dados não foi atualizado: o envio de arquivos fica desligado."));
        return;
    }
    // Size and time of change are taken now; Retomar cancels the send if either differs later.
    ref.t.Tamanho = ref.arquivo.size();
    ref.modificado = QFileInfo(caminho).lastModified().toMSecsSinceEpoch();
    if (ref.t.Tamanho > limite) {
        Falhar(ref.t, TextoAcimaDoLimite(ref.t.Nome, ref.t.Tamanho, limite));
        return;
    }
    ref.partes = int((ref.t.Tamanho + TamanhoParte - 1) / TamanhoParte);
    // The hash runs alongside the upload; Concluir waits for it.
    ref.IniciarHash();
    Publicar(ref.t, nullptr, true);
}

bool TArquivos::Trabalho::Passo()
{
    bool trabalhou = false;
    // Each live transfer moves one step per call, so sends and saves take turns on the thread; an
    // interruption stops the round early.
    for (auto &e : m_envios)
        if (!e->t.Terminada() && !isInterruptionRequested())
            trabalhou = PassoEnvio(*e) || trabalhou;
    for (auto &r : m_recebimentos)
        if (!r->t.Terminada() && !isInterruptionRequested())
            trabalhou = PassoRecebimento(*r) || trabalhou;
    // Ended transfers are forgotten here (their last state was published).
    std::erase_if(m_envios, [](const auto &e) { return e->t.Terminada(); });
    std::erase_if(m_recebimentos, [](const auto &r) { return r->t.Terminada(); });
    return trabalhou;
}

bool TArquivos::Trabalho::PassoEnvio(Envio &e)
{
    if (e.t.EtapaAtual == TTransferencia::Etapa::Preparando) {
        if (!disponivel) {
            Falhar(e.t, QStringLiteral("O banco de dados não foi atualizado: o envio de arquivos fica desligado."));
            return true;
        }
        try {
            // The rows are created on the first step, not in IniciarEnvio; a server refusal fails
            // only this send, while a lost link is rethrown for run().
            CriarLinhas(e);
        } catch (const db::Error &erro) {
            if (erro.isConnectionLost() || m_conexao->Banco()->lost())
                throw;
            m_conexao->Transacao()->rollback();
            Falhar(e.t, QStringLiteral("O servidor recusou o arquivo %1: %2").arg(e.t.Nome, TextoDoServidor(erro)));
            return true;
        }
        e.t.EtapaAtual = TTransferencia::Etapa::Enviando;
        e.medidor.Iniciar(0);
        Publicar(e.t, &e.medidor, true);
        return true;
    }

    if (e.proxima < e.partes) {
        // Example: chunk 2 of a file of 2.5 chunks starts at twice TamanhoParte and reads the last
        // half chunk.
        const qint64 inicio = qint64(e.proxima) * TamanhoParte;
        const qint64 n = std::min(TamanhoParte, e.t.Tamanho - inicio);
        QByteArray bloco;
        if (e.arquivo.seek(inicio))
            bloco = e.arquivo.read(n);
        // A short read means the file shrank or could not be read: the send is cancelled on the
        // server, and its state is then set to Falhou.
        if (bloco.size() != n) {
            CancelarEnvio(e, QStringLiteral("O arquivo %1 não pôde ser lido até o fim: o envio foi cancelado.")
                                 .arg(e.t.Caminho));
            e.t.EtapaAtual = TTransferencia::Etapa::Falhou;
            return true;
        }
        Q().setSql({QStringLiteral("INSERT INTO VELURIN_ARQUIVO_PARTE (ARQUIVO, N, DADOS) VALUES (:A, :N, :D)")});
        Q().paramByName(QStringLiteral("A")).setInteger(e.t.Arquivo);
        Q().paramByName(QStringLiteral("N")).setInteger(e.proxima);
        Q().paramByName(QStringLiteral("D")).setBytes(bloco);
        try {
            Q().execSql();
            // Each chunk commits on its own, so after a cut the server's count of chunks says
            // where to go on.
            Commit();
        } catch (const db::Error &erro) {
            if (erro.isConnectionLost() || m_conexao->Banco()->lost())
                throw;
            m_conexao->Transacao()->rollback();
            if (erro.has(isc_unique_key_violation) || erro.has(isc_no_dup)) {
                // A commit whose answer a cut took landed after all (the
                // server finished it after this side had counted): the
                // chunk is there, the same bytes.
                ++e.proxima;
                e.t.Feito = std::min(e.t.Tamanho, qint64(e.proxima) * TamanhoParte);
                return true;
            }
            // The row went meanwhile (cancelled by the administrator, or by
            // this user elsewhere).
            Falhar(e.t, QStringLiteral("O servidor recusou o arquivo %1: %2").arg(e.t.Nome, TextoDoServidor(erro)));
            SalvarDiario();
            return true;
        }
        ++e.proxima;
        e.t.Feito = std::min(e.t.Tamanho, qint64(e.proxima) * TamanhoParte);
        // Unforced: progress reaches the owner at most once per interval, but the meter sees every
        // chunk.
        Publicar(e.t, &e.medidor, false);
        return true;
    }
    Concluir(e);
    return true;
}

void TArquivos::Trabalho::CriarLinhas(Envio &e)
{
    // The file row starts as ENVIANDO and each addressee gets an OFERTA row, in one transaction;
    // addressees do not see the file until Concluir sets PRONTO, which VerOfertas requires.
    const QString nome = NomeParaEnvio(e.t.Nome);
    Q().setSql({QStringLiteral("INSERT INTO VELURIN_ARQUIVO (ORIGEM, NOME, TAMANHO, SHA256, PARTES, PARA, ESTADO)"),
                QStringLiteral("VALUES (:ORIGEM, :NOME, :TAMANHO, :SHA, :PARTES, :PARA, :ESTADO) RETURNING ID")});
    Q().paramByName(QStringLiteral("ORIGEM")).setString(m_usuario);
    Q().paramByName(QStringLiteral("NOME")).setString(nome);
    Q().paramByName(QStringLiteral("TAMANHO")).setInt64(e.t.Tamanho);
    // The SHA-256 comes with "PRONTO" (Concluir).
    Q().paramByName(QStringLiteral("SHA")).setString(QString());
    Q().paramByName(QStringLiteral("PARTES")).setInteger(e.partes);
    // PARA lists the addressees only for a send to more than one; a single addressee gets NULL.
    if (e.t.Destinos.size() > 1)
        Q().paramByName(QStringLiteral("PARA")).setString(CodificarPara(e.t.Destinos));
    else
        Q().paramByName(QStringLiteral("PARA")).clear();
    Q().paramByName(QStringLiteral("ESTADO")).setString(kEnviando);
    Q().open();
    e.t.Arquivo = Q().fieldByName(QStringLiteral("ID")).asInteger();
    Q().close();
    Q().setSql({QStringLiteral("INSERT INTO VELURIN_ARQUIVO_DESTINO (ARQUIVO, DESTINO, ESTADO) VALUES (:A, :D, :E)")});
    for (const QString &d : e.t.Destinos) {
        Q().paramByName(QStringLiteral("A")).setInteger(e.t.Arquivo);
        Q().paramByName(QStringLiteral("D")).setString(d);
        Q().paramByName(QStringLiteral("E")).setString(kOferta);
        Q().execSql();
    }
    Commit();
    e.criado = true;
    m_chaveDoArquivo[e.t.Arquivo] = e.t.Chave;
    // The journal is written once the ID exists, so a crash from here on resumes this upload.
    SalvarDiario();
}

void TArquivos::Trabalho::Concluir(Envio &e)
{
    // Every chunk is on the server: offered, and each addressee told in an
    // ordinary message that an older program shows too.
    const QString nome = NomeParaEnvio(e.t.Nome);
    // An empty hash means the file could not be read through, so the send is cancelled instead of
    // offered.
    if (e.AguardarHash().isEmpty()) {
        CancelarEnvio(e, QStringLiteral("O arquivo %1 não pôde ser lido até o fim: o envio foi cancelado.").arg(e.t.Caminho));
        e.t.EtapaAtual = TTransferencia::Etapa::Falhou;
        return;
    }
    Q().setSql({QStringLiteral("UPDATE VELURIN_ARQUIVO SET ESTADO = :PRONTO, SHA256 = :SHA"),
                QStringLiteral("WHERE ID = :A AND ESTADO = :ENVIANDO")});
    Q().paramByName(QStringLiteral("SHA")).setString(e.sha);
    Q().paramByName(QStringLiteral("PRONTO")).setString(kPronto);
    Q().paramByName(QStringLiteral("ENVIANDO")).setString(kEnviando);
    Q().paramByName(QStringLiteral("A")).setInteger(e.t.Arquivo);
    try {
        Q().execSql();
    } catch (const db::Error &erro) {
        // Only an update conflict is handled here; any other error goes to run(), which rolls
        // back.
        if (!erro.isUpdateConflict())
            throw;
        // The same, from before a cut, was still being committed: what it
        // did is read again.
        m_conexao->Transacao()->rollback();
        Retomar(e);
        return;
    }
    const QDateTime agora = QDateTime::currentDateTime();
    // One ordinary message per addressee carries the notice and the file ID, committed in the same
    // transaction as PRONTO.
    Q().setSql({QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG, PARA, ARQUIVO)"),
                QStringLiteral("VALUES (:ORIGEM, :DESTINO, 'MSG', :TEXTO, :DATA, :HORAS, 'NO', :PARA, :A)")});
    for (const QString &d : e.t.Destinos) {
        Q().paramByName(QStringLiteral("ORIGEM")).setString(m_usuario);
        Q().paramByName(QStringLiteral("DESTINO")).setString(d);
        Q().paramByName(QStringLiteral("TEXTO")).setString(TextoAvisoArquivo(nome, e.t.Tamanho));
        Q().paramByName(QStringLiteral("DATA")).setDate(agora.date());
        Q().paramByName(QStringLiteral("HORAS")).setTime(agora.time());
        if (e.t.Destinos.size() > 1)
            Q().paramByName(QStringLiteral("PARA")).setString(CodificarPara(e.t.Destinos));
        else
            Q().paramByName(QStringLiteral("PARA")).clear();
        Q().paramByName(QStringLiteral("A")).setInteger(e.t.Arquivo);
        Q().execSql();
    }
    Commit();
    e.arquivo.close();
    e.t.Feito = e.t.Tamanho;
    // Oferecido ends the transfer: Passo drops it next and the journal no longer lists it.
    e.t.EtapaAtual = TTransferencia::Etapa::Oferecido;
    Publicar(e.t, &e.medidor, true);
    SalvarDiario();
}

void TArquivos::Trabalho::CancelarEnvio(Envio &e, const QString &texto)
{
    e.arquivo.close();
    // Rows exist only once criado is set; before that only the local state changes.
    if (e.criado) {
        for (const QString &sql : {QStringLiteral("UPDATE VELURIN_ARQUIVO SET ESTADO = 'CANCELADO' WHERE ID = :A"),
                                   QStringLiteral("DELETE FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = :A"),
                                   QStringLiteral("DELETE FROM VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO = :A"),
                                   QStringLiteral("DELETE FROM VELURIN_ARQUIVO WHERE ID = :A")}) {
            Q().setSql({sql});
            Q().paramByName(QStringLiteral("A")).setInteger(e.t.Arquivo);
            Q().execSql();
        }
        Commit();
    }
    e.t.EtapaAtual = TTransferencia::Etapa::Cancelado;
    e.t.Texto = texto;
    Publicar(e.t, nullptr, true);
    SalvarDiario();
}

void TArquivos::Trabalho::Retomar(Envio &e)
{
    // Goes on after the last chunk the server has, if the file is as it was.
    const QFileInfo info(e.t.Caminho);
    // N counts the committed chunks, which is where the upload restarts, since each chunk is
    // committed alone.
    Q().setSql({QStringLiteral("SELECT A.ESTADO, (SELECT COUNT(*) FROM VELURIN_ARQUIVO_PARTE P WHERE P.ARQUIVO = A.ID) N"),
                QStringLiteral("FROM VELURIN_ARQUIVO A WHERE A.ID = :A AND A.ORIGEM = :EU")});
    Q().paramByName(QStringLiteral("A")).setInteger(e.t.Arquivo);
    Q().paramByName(QStringLiteral("EU")).setString(m_usuario);
    Q().open();
    const bool existe = !Q().eof();
    const QString estado = existe ? Q().fieldByName(QStringLiteral("ESTADO")).asString().trimmed() : QString();
    const int feitas = existe ? Q().fieldByName(QStringLiteral("N")).asInteger() : 0;
    Q().close();
    Commit();
    if (!existe || estado != kEnviando) {
        // A file no longer ENVIANDO is taken as offered when it is PRONTO, otherwise as cancelled;
        // either way the transfer ends.
        e.t.EtapaAtual = estado == kPronto ? TTransferencia::Etapa::Oferecido : TTransferencia::Etapa::Cancelado;
        e.t.Texto = QStringLiteral("O envio de %1 não está mais no servidor.").arg(e.t.Nome);
        Publicar(e.t, nullptr, true);
        return;
    }
    if (!e.arquivo.isOpen()) {
        e.arquivo.setFileName(e.t.Caminho);
        e.arquivo.open(QIODevice::ReadOnly);
    }
    // Any change to the local file since the start cancels the send: the chunks already up would
    // not match the rest.
    if (!info.isFile() || info.size() != e.t.Tamanho || info.lastModified().toMSecsSinceEpoch() != e.modificado
        || !e.arquivo.isOpen()) {
        CancelarEnvio(e, QStringLiteral("O arquivo %1 mudou ou saiu do lugar desde o início do envio: o envio foi "
                                        "cancelado.").arg(e.t.Caminho));
        e.t.EtapaAtual = TTransferencia::Etapa::Falhou;
        Publicar(e.t, nullptr, true);
        return;
    }
    e.IniciarHash();
    // min keeps a count above the chunk total from pushing the cursor past the end.
    e.proxima = std::min(feitas, e.partes);
    e.t.Feito = std::min(e.t.Tamanho, qint64(e.proxima) * TamanhoParte);
    e.t.EtapaAtual = TTransferencia::Etapa::Enviando;
    e.medidor.Iniciar(e.t.Feito);
    Publicar(e.t, nullptr, true);
}

// ------------------------------------------------------------------ saves

void TArquivos::Trabalho::IniciarRecebimento(quint64 chave, qint32 arquivo, const QString &destino, bool exato)
{
    // A second request to save a file already being saved is ignored.
    if (RecebimentoDe(arquivo))
        return;
    auto r = std::make_unique<Recebimento>();
    r->t.Chave = chave;
    r->t.Envio = false;
    r->t.Arquivo = arquivo;
    r->t.EtapaAtual = TTransferencia::Etapa::Recebendo;
    if (exato) {
        r->exato = destino;
        // For an exact path the temporary file goes in the target's own folder, so the final
        // rename stays on one file system.
        r->pasta = QFileInfo(destino).absolutePath();
    } else {
        r->pasta = destino;
    }
    Recebimento &ref = *r;
    m_recebimentos.push_back(std::move(r));
    Retomar(ref);
}

void TArquivos::Trabalho::Retomar(Recebimento &r)
{
    // The offer is read only while it is still open for this user and PRONTO.
    Q().setSql({QStringLiteral("SELECT A.ORIGEM, CAST(A.NOME AS VARCHAR(4000) CHARACTER SET OCTETS) NOME,"),
                QStringLiteral("  A.TAMANHO, A.SHA256, A.PARTES"),
                QStringLiteral("FROM VELURIN_ARQUIVO_DESTINO D JOIN VELURIN_ARQUIVO A ON A.ID = D.ARQUIVO"),
                QStringLiteral("WHERE D.ARQUIVO = :A AND D.DESTINO = :EU AND D.ESTADO = :OFERTA AND A.ESTADO = :PRONTO")});
    Q().paramByName(QStringLiteral("A")).setInteger(r.t.Arquivo);
    Q().paramByName(QStringLiteral("EU")).setString(m_usuario);
    Q().paramByName(QStringLiteral("OFERTA")).setString(kOferta);
    Q().paramByName(QStringLiteral("PRONTO")).setString(kPronto);
    Q().open();
    const bool existe = !Q().eof();
    if (existe) {
        r.t.Origem = Q().fieldByName(QStringLiteral("ORIGEM")).asString();
        r.t.Nome = QString::fromUtf8(Q().fieldByName(QStringLiteral("NOME")).asBytes());
        r.t.Tamanho = Q().fieldByName(QStringLiteral("TAMANHO")).asInt64();
        r.sha = Q().fieldByName(QStringLiteral("SHA256")).asString().trimmed().toLower();
        r.partes = Q().fieldByName(QStringLiteral("PARTES")).asInteger();
    }
    Q().close();
    Commit();
    // Checked before existe: once renamed, the file is saved whatever the server shows, and only
    // the mark is left to write.
    if (!r.final.isEmpty()) {
        // Saved already; only the mark was missing.
        r.t.Caminho = r.final;
        ConcluirRecebimento(r);
        return;
    }
    if (!existe) {
        if (!r.temporario.isEmpty())
            QFile::remove(r.temporario);
        r.t.EtapaAtual = TTransferencia::Etapa::Cancelado;
        r.t.Texto = QStringLiteral("O arquivo não está mais disponível no servidor.");
        Publicar(r.t, nullptr, true);
        SalvarDiario();
        return;
    }
    // The stored chunk count must equal the size divided by TamanhoParte, rounded up; a size of
    // 2.5 chunks with PARTES 2 is refused.
    if (r.partes != int((r.t.Tamanho + TamanhoParte - 1) / TamanhoParte) || r.t.Tamanho < 0) {
        Falhar(r.t, QStringLiteral("O arquivo %1 está registrado com um tamanho inválido.").arg(NomeSeguro(r.t.Nome)));
        return;
    }
    QDir().mkpath(r.pasta);
    if (r.temporario.isEmpty())
        r.temporario = QDir(r.pasta).filePath(QStringLiteral(".velurin-%1-%2.parcial").arg(r.t.Arquivo).arg(r.t.Chave));
    r.arquivo.setFileName(r.temporario);
    // O_NOFOLLOW-like care: a link planted under the temporary name is not followed.
    if (QFileInfo(r.temporario).isSymLink())
        QFile::remove(r.temporario);
    if (!r.arquivo.open(QIODevice::ReadWrite)) {
        Falhar(r.t, QStringLiteral("O arquivo não pôde ser gravado em %1: %2").arg(r.pasta, r.arquivo.errorString()));
        SalvarDiario();
        return;
    }
    // What is there already counts in whole chunks; the hash is taken anew.
    const qint64 inteiras = std::min<qint64>(r.arquivo.size() / TamanhoParte, r.partes);
    r.arquivo.resize(inteiras * TamanhoParte);
    r.AguardarHash();
    r.hash.Reiniciar();
    r.arquivo.seek(0);
    for (qint64 i = 0; i < inteiras; ++i)
        r.hash.Adicionar(r.arquivo.read(TamanhoParte));
    r.proxima = int(inteiras);
    r.t.Feito = std::min(r.t.Tamanho, inteiras * TamanhoParte);
    r.medidor.Iniciar(r.t.Feito);
    Publicar(r.t, nullptr, true);
    SalvarDiario();
}

bool TArquivos::Trabalho::PassoRecebimento(Recebimento &r)
{
    if (!r.final.isEmpty()) {
        ConcluirRecebimento(r);
        return true;
    }
    if (r.proxima < r.partes) {
        Q().setSql({QStringLiteral("SELECT DADOS FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = :A AND N = :N")});
        Q().paramByName(QStringLiteral("A")).setInteger(r.t.Arquivo);
        Q().paramByName(QStringLiteral("N")).setInteger(r.proxima);
        Q().open();
        const bool existe = !Q().eof();
        const QByteArray bloco = existe ? Q().fieldByName(QStringLiteral("DADOS")).asBytes() : QByteArray();
        Q().close();
        Commit();
        // The last chunk may be shorter: what is expected is the rest of the size.
        const qint64 esperado = std::min(TamanhoParte, r.t.Tamanho - qint64(r.proxima) * TamanhoParte);
        // A missing chunk means the sender cancelled; a wrong size means the server's copy is
        // incomplete. Either way the partial file is removed.
        if (!existe || bloco.size() != esperado) {
            r.arquivo.close();
            QFile::remove(r.temporario);
            if (!existe) {
                r.t.EtapaAtual = TTransferencia::Etapa::Cancelado;
                r.t.Texto = QStringLiteral("O arquivo não está mais disponível: quem o enviou cancelou o envio.");
                Publicar(r.t, nullptr, true);
            } else {
                Falhar(r.t, QStringLiteral("O conteúdo de %1 no servidor está incompleto.").arg(NomeSeguro(r.t.Nome)));
            }
            SalvarDiario();
            return true;
        }
        if (!r.arquivo.seek(qint64(r.proxima) * TamanhoParte) || r.arquivo.write(bloco) != bloco.size()) {
            const QString motivo = r.arquivo.errorString();
            r.arquivo.close();
            QFile::remove(r.temporario);
            Falhar(r.t, QStringLiteral("O arquivo não pôde ser gravado em %1: %2").arg(r.pasta, motivo));
            SalvarDiario();
            return true;
        }
        // The previous chunk's hash must end before this one starts, since Sha256 takes blocks in
        // order; the lambda copies the block and hashes it while the next chunk is fetched.
        r.AguardarHash();
        r.hashEmCurso = std::async(std::launch::async, [&hash = r.hash, bloco] { hash.Adicionar(bloco); });
        ++r.proxima;
        r.t.Feito = std::min(r.t.Tamanho, qint64(r.proxima) * TamanhoParte);
        Publicar(r.t, &r.medidor, false);
        return true;
    }

    // Everything is here: checked, then given its name.
    const bool gravado = r.arquivo.flush() && ::fsync(r.arquivo.handle()) == 0;
    r.arquivo.close();
    r.AguardarHash();
    const QString sha = r.hash.Hex();
    // A failed write or a hash mismatch removes the temporary file and saves nothing.
    if (!gravado || sha != r.sha) {
        QFile::remove(r.temporario);
        Falhar(r.t, gravado ? QStringLiteral("O arquivo %1 chegou diferente do que foi enviado (SHA-256): nada foi "
                                             "salvo.").arg(NomeSeguro(r.t.Nome))
                            : QStringLiteral("O arquivo não pôde ser gravado em %1.").arg(r.pasta));
        SalvarDiario();
        return true;
    }
    const QByteArray temp = QFile::encodeName(r.temporario);
    QString final;
    if (!r.exato.isEmpty()) {
        // rename replaces a file already at the exact path.
        if (::rename(temp.constData(), QFile::encodeName(r.exato).constData()) == 0)
            final = r.exato;
    } else {
        // Never over an existing file: link() refuses a name that is taken.
        const QString nome = NomeSeguro(r.t.Nome);
        // Another process may take the free name before link(): on EEXIST a new free name is
        // sought, up to 1000 times; any other error stops the search.
        for (int tentativa = 0; tentativa < 1000 && final.isEmpty(); ++tentativa) {
            const QString candidato = CaminhoLivre(r.pasta, nome);
            if (::link(temp.constData(), QFile::encodeName(candidato).constData()) == 0)
                final = candidato;
            else if (errno != EEXIST)
                break;
        }
        // link leaves two names; the temporary one is removed once the final one exists.
        if (!final.isEmpty())
            ::unlink(temp.constData());
    }
    if (final.isEmpty()) {
        const QString motivo = QString::fromLocal8Bit(strerror(errno));
        QFile::remove(r.temporario);
        Falhar(r.t, QStringLiteral("O arquivo não pôde ser salvo em %1: %2").arg(r.pasta, motivo));
        SalvarDiario();
        return true;
    }
    // final is journalled before the mark is written, so a crash between them leaves only the mark
    // to write on resume.
    r.final = final;
    r.t.Caminho = final;
    SalvarDiario();
    ConcluirRecebimento(r);
    return true;
}

void TArquivos::Trabalho::ConcluirRecebimento(Recebimento &r)
{
    // The sender's VerDecisoes reads this SALVO row, reports it and deletes it.
    Q().setSql({QStringLiteral("UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = :SALVO, DECIDIDO_EM = CURRENT_TIMESTAMP"),
                QStringLiteral("WHERE ARQUIVO = :A AND DESTINO = :EU AND ESTADO = :OFERTA")});
    Q().paramByName(QStringLiteral("SALVO")).setString(kSalvo);
    Q().paramByName(QStringLiteral("A")).setInteger(r.t.Arquivo);
    Q().paramByName(QStringLiteral("EU")).setString(m_usuario);
    Q().paramByName(QStringLiteral("OFERTA")).setString(kOferta);
    Q().execSql();
    Commit();
    {
        QMutexLocker l(&lock);
        ofertas.remove(r.t.Arquivo);
    }
    r.t.Feito = r.t.Tamanho;
    r.t.EtapaAtual = TTransferencia::Etapa::Salvo;
    Publicar(r.t, &r.medidor, true);
    SalvarDiario();
}

void TArquivos::Trabalho::Decidir(qint32 arquivo, bool salvo)
{
    // A save in progress is stopped first, unless its file was already renamed.
    if (Recebimento *r = RecebimentoDe(arquivo); r && !r->t.Terminada()) {
        if (!r->final.isEmpty())
            return;     // saved already: too late to refuse
        r->arquivo.close();
        QFile::remove(r->temporario);
        r->t.EtapaAtual = TTransferencia::Etapa::Cancelado;
        r->t.Texto = QStringLiteral("Recebimento cancelado.");
        Publicar(r->t, nullptr, true);
    }
    // The update matches only an offer still open, so repeating it changes nothing.
    Q().setSql({QStringLiteral("UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = :E, DECIDIDO_EM = CURRENT_TIMESTAMP"),
                QStringLiteral("WHERE ARQUIVO = :A AND DESTINO = :EU AND ESTADO = :OFERTA")});
    Q().paramByName(QStringLiteral("E")).setString(salvo ? kSalvo : kRecusado);
    Q().paramByName(QStringLiteral("A")).setInteger(arquivo);
    Q().paramByName(QStringLiteral("EU")).setString(m_usuario);
    Q().paramByName(QStringLiteral("OFERTA")).setString(kOferta);
    Q().execSql();
    Commit();
    {
        QMutexLocker l(&lock);
        ofertas.remove(arquivo);
    }
    SalvarDiario();
}

// ------------------------------------------------------------------ owner

TArquivos::TArquivos(const QString &usuario, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Trabalho>(this, usuario))
{
    // Registered once per process so these types can travel in queued signals.
    static const bool registrados = [] {
        qRegisterMetaType<TOfertaArquivo>();
        qRegisterMetaType<TTransferencia>();
        qRegisterMetaType<TDecisaoArquivo>();
        return true;
    }();
    Q_UNUSED(registrados);
    // sodium_init must succeed before the hashing functions are used; it may be called more than
    // once.
    if (sodium_init() < 0)
        qWarning("libsodium could not start: files cannot be checked");
    // One journal per user, in the private data folder.
    d->diario = CriarPastaPrivada(PastaDados()) + QStringLiteral("arquivos-%1.json").arg(usuario);
}

TArquivos::~TArquivos()
{
    Parar();
}

// The pause has a floor of 10 ms.
void TArquivos::DefinirPausa(int ms) { d->pausa = std::max(10, ms); }
void TArquivos::Olhar() { d->Acordar(true); }
void TArquivos::DefinirDiario(const QString &arquivo) { d->diario = arquivo; }

void TArquivos::Iniciar()
{
    // A finished thread is not started again, so one TArquivos serves one session.
    if (!d->isRunning() && !d->isFinished())
        d->start();
}

void TArquivos::PedirFim()
{
    // Asks the thread to stop and returns; Parar also waits for run() to end, which writes the
    // journal.
    if (d->isRunning())
        d->Parar();
}

void TArquivos::Parar()
{
    if (!d->isRunning())
        return;
    d->Parar();
    d->wait();
}

bool TArquivos::Disponivel() const { return d->disponivel; }
qint64 TArquivos::Limite() const { return d->limite; }

quint64 TArquivos::Enviar(const QStringList &destinos, const QString &caminho, QString *erro)
{
    const QFileInfo info(caminho);
    QString motivo;
    if (!info.exists())
        motivo = QStringLiteral("O arquivo %1 não existe.").arg(caminho);
    else if (!info.isFile())
        motivo = QStringLiteral("%1 não é um arquivo: só arquivos podem ser enviados.").arg(caminho);
    else if (!info.isReadable())
        motivo = QStringLiteral("O arquivo %1 não pode ser lido.").arg(caminho);
    else if (d->isRunning() && info.size() > Limite() && Disponivel())
        motivo = TextoAcimaDoLimite(info.fileName(), info.size(), Limite());
    else if (destinos.isEmpty())
        motivo = QStringLiteral("Ninguém foi escolhido para receber o arquivo.");
    else if (!d->isRunning())
        motivo = QStringLiteral("A sessão terminou: conecte-se de novo para enviar arquivos.");
    if (!motivo.isEmpty()) {
        if (erro)
            *erro = motivo;
        return 0;
    }
    // The key is returned before the thread has looked at the file; 0 means refused, with the
    // reason in *erro.
    const quint64 chave = d->proximaChave++;
    d->Pedir({Trabalho::Pedido::Enviar, chave, 0, destinos, info.absoluteFilePath(), false});
    return chave;
}

quint64 TArquivos::Salvar(qint32 arquivo, const QString &pasta)
{
    const quint64 chave = d->proximaChave++;
    d->Pedir({Trabalho::Pedido::Salvar, chave, arquivo, {}, pasta, false});
    return chave;
}

quint64 TArquivos::SalvarComo(qint32 arquivo, const QString &caminho)
{
    const quint64 chave = d->proximaChave++;
    d->Pedir({Trabalho::Pedido::Salvar, chave, arquivo, {}, caminho, true});
    return chave;
}

void TArquivos::Recusar(qint32 arquivo)
{
    d->Pedir({Trabalho::Pedido::Recusar, 0, arquivo, {}, {}, false});
}

void TArquivos::Cancelar(quint64 chave)
{
    d->Pedir({Trabalho::Pedido::Cancelar, chave, 0, {}, {}, false});
}

bool TArquivos::Transferencia(quint64 chave, TTransferencia *t) const
{
    // Returns the last published state; false for a key whose transfer was never published.
    QMutexLocker l(&d->lock);
    const auto it = d->transferencias.constFind(chave);
    if (it == d->transferencias.constEnd())
        return false;
    if (t)
        *t = *it;
    return true;
}

QList<TOfertaArquivo> TArquivos::Ofertas() const
{
    QMutexLocker l(&d->lock);
    return d->ofertas.values();
}

} // namespace velurin
