#pragma once
// Files sent through the database, without any port but the database's.
//
// The tables (db/schema.sql; views with guards on a private database):
//   VELURIN_ARQUIVO          one row per file: ORIGEM, NOME (UTF8), TAMANHO,
//                            SHA256, PARTES, PARA, ESTADO ('ENVIANDO' while
//                            the content goes up, 'PRONTO' once every chunk
//                            is committed, 'CANCELADO'), CRIADO_EM
//   VELURIN_ARQUIVO_DESTINO  one row per addressee: ESTADO 'OFERTA' until it
//                            decides, then 'SALVO' or 'RECUSADO'
//   VELURIN_ARQUIVO_PARTE    the content, chunks of 1 MiB (N from 0), each
//                            committed on its own: a cut loses one at most
//   VELURIN_CONFIG           ARQUIVO_LIMITE_MB, ARQUIVO_DIAS (set on the host)
//
// A file's life: the sender writes the file's row and one row per addressee
// ('ENVIANDO'), then the chunks (its SHA-256 taken meanwhile on a thread of
// its own), then in one transaction 'PRONTO' with the SHA-256 and, per
// addressee, an ordinary "MSG" row that names the file in VELURIN_MSG.ARQUIVO
// ("Enviou o arquivo X (12,3 MB). Atualize o Velurin para recebê-lo.":
// what an older program shows). The addressee's program, woken by that
// notice (the messaging thread's event) or its poll, offers the file; saving reads the
// chunks in order into a temporary file beside the final one, checks the
// SHA-256 and only then gives it its name; then it marks its row 'SALVO'
// (or 'RECUSADO'). The server deletes the content once nobody is left to
// decide; the sender's program, at its next look, tells its user each
// outcome and deletes the rows. (The server also posts VELURIN_ARQ_<user>;
// this program does not register it: a second registration of events in
// one process made both fail again and again on a fixed event port.) A sender's program deletes its
// files nobody took after ARQUIVO_DIAS days.
//
// A cut or the program's end in the middle: each side goes on from the last
// chunk committed (read) at its next connection. What was under way is kept
// in a journal of the user's (arquivos-<user>.json in the data folder).
//
// Everything runs on one thread of its own with a connection of its own;
// the signals come on the thread that owns the TArquivos. No file is ever
// held whole in memory.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace velurin {

// Bytes of one chunk.
constexpr qint64 TamanhoParte = 1024 * 1024;

// An offer to this user.
struct TOfertaArquivo
{
    qint32 Arquivo = 0;         // the file's ID on the server
    QString Origem;             // the sender, as stored
    QString Nome;               // the name as the sender gave it (NomeSeguro makes a file name of it)
    qint64 Tamanho = 0;
    QString Para;               // the addressees' mark (CodificarPara), empty for one
    QDateTime Criado;
};

// A transfer this program takes part in, as it stands.
struct TTransferencia
{
    enum class Etapa {
        Preparando,     // a send: its rows are being written
        Enviando,       // a send: content going up (Feito of Tamanho)
        Oferecido,      // a send: every chunk is on the server, the addressees decide
        Recebendo,      // a save: content coming down (Feito of Tamanho)
        Salvo,          // a save: the file is in Caminho, checked
        Cancelado,      // by this user, or (a save) by the sender
        Falhou,         // Texto says why
    };
    quint64 Chave = 0;          // this program's key of the transfer
    bool Envio = true;
    qint32 Arquivo = 0;         // the file's ID on the server (0 until its row exists)
    QString Origem;             // a save: the sender
    QStringList Destinos;       // a send: the addressees, as stored
    QString Nome;
    qint64 Tamanho = 0;
    qint64 Feito = 0;
    double BytesPorSegundo = 0;
    int SegundosRestantes = -1; // -1: not known yet
    Etapa EtapaAtual = Etapa::Preparando;
    QString Caminho;            // a send: the file sent; a save: where it was written
    QString Texto;              // Falhou, Cancelado: what to tell the user
    bool Terminada() const
    {
        return EtapaAtual == Etapa::Salvo || EtapaAtual == Etapa::Cancelado || EtapaAtual == Etapa::Falhou
               || EtapaAtual == Etapa::Oferecido;
    }
};

// What an addressee decided about a file this user sent.
struct TDecisaoArquivo
{
    qint32 Arquivo = 0;
    quint64 Chave = 0;          // the send's key in this program, 0 when sent by an earlier run
    QString Destino;
    QString Nome;
    bool Salvo = false;         // false: refused
};

// "12,3 MB", "850 KB", "17 bytes": sizes as the user reads them.
QString TextoTamanho(qint64 bytes);
// "2,4 MB/s"; "1 min 20 s", "45 s" (empty for an unknown time).
QString TextoVelocidade(double bytesPorSegundo);
QString TextoTempoRestante(int segundos);
// The text of the "MSG" row that tells an addressee of a file.
QString TextoAvisoArquivo(const QString &nome, qint64 tamanho);
// That text without what only an older program needs to hear.
QString TextoAvisoArquivoCurto(const QString &nome, qint64 tamanho);
// Whether a message's text is such a notice (an older program that reuses
// a delivered row for a message of its own leaves its ARQUIVO as it was).
bool EAvisoArquivo(const QString &texto);

// A file name made from a stored one, whatever it holds: the part after the
// last "/" or "\", without control characters, never "." or "..", never
// starting with "." (a hidden file) or "-", at most 200 bytes in UTF-8 (the
// extension kept); "arquivo" when nothing is left.
QString NomeSeguro(const QString &nomeGuardado);
// A path in `pasta` for `nome` (already safe) that no file takes:
// "relatório.pdf", then "relatório (2).pdf", "relatório (3).pdf"...
QString CaminhoLivre(const QString &pasta, const QString &nome);
// The user's download folder (XDG_DOWNLOAD_DIR, else ~/Downloads).
QString PastaDownloads();

class TArquivos : public QObject
{
    Q_OBJECT
public:
    // `usuario`: the logged-in user as stored (its session password must be
    // kept, TMyConexao::GuardarSenhaSessao). Starts its thread at once.
    explicit TArquivos(const QString &usuario, QObject *parent = nullptr);
    ~TArquivos() override;

    // The pause between the thread's looks at the server (2000 ms); before
    // Iniciar.
    void DefinirPausa(int ms);
    // Look at the server now (a file's notice has arrived).
    void Olhar();
    // Where the journal is kept (tests); before Iniciar.
    void DefinirDiario(const QString &arquivo);
    void Iniciar();
    // Asks the thread to stop and returns at once (a transfer under way
    // goes on at the next login); Parar, and the destructor, wait for it.
    void PedirFim();
    void Parar();

    // Known once the thread has looked at the server: whether the database
    // has the tables, and the host's size limit in bytes.
    bool Disponivel() const;
    qint64 Limite() const;

    // Sends the file at `caminho` to the users (as stored). Returns the
    // transfer's key; 0, with *erro, when it cannot even start (no such
    // file, a folder, too big, the database without files).
    quint64 Enviar(const QStringList &destinos, const QString &caminho, QString *erro = nullptr);
    // Saves an offer: into `pasta` under a free name (CaminhoLivre), or
    // as `caminho` exactly (the user chose it; an existing file there is
    // replaced once the content is checked). Returns the transfer's key.
    quint64 Salvar(qint32 arquivo, const QString &pasta);
    quint64 SalvarComo(qint32 arquivo, const QString &caminho);
    // Refuses an offer; also what cancelling a save does.
    void Recusar(qint32 arquivo);
    // Cancels a transfer: a send is taken off the server, also once it is
    // offered, until its addressees decided (they are told); a save is
    // refused and its partial file removed.
    void Cancelar(quint64 chave);

    // The transfer as it stands, the offers not decided.
    bool Transferencia(quint64 chave, TTransferencia *t) const;
    QList<TOfertaArquivo> Ofertas() const;

signals:
    // The thread has asked the server: it takes files (Disponivel() is
    // true from now on), or it has no file tables (once; the text for the
    // user).
    void disponivel();
    void indisponivel(const QString &texto);
    void ofertaRecebida(const velurin::TOfertaArquivo &oferta);
    // An offer went before this user decided: the sender cancelled it, or
    // it was purged (texto says which).
    void ofertaRetirada(qint32 arquivo, const QString &texto);
    // A transfer started, moved on (at most every 200 ms) or ended.
    void transferenciaMudou(const velurin::TTransferencia &t);
    void decisao(const velurin::TDecisaoArquivo &d);
    // A notice or an error for the user (e.g. the server refused a file).
    void notificacao(const QString &texto, bool erro);

private:
    class Trabalho;
    std::unique_ptr<Trabalho> d;
};

} // namespace velurin

Q_DECLARE_METATYPE(velurin::TOfertaArquivo)
Q_DECLARE_METATYPE(velurin::TTransferencia)
Q_DECLARE_METATYPE(velurin::TDecisaoArquivo)
