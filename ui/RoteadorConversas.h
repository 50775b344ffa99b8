#pragma once
// The conversation windows of a session, one per partner, found by the
// partner's name as the session stores it (the name in VELURIN_USER), the
// way the server's UPPER matches names. What the session receives comes
// here and goes to the sender's window only: the window is created when
// missing and shown without taking the keyboard. A window the user asks
// for comes to the front with the keyboard.
//
// For the session, the router also keeps what a closed window had typed
// and not sent (the next window of that partner gets it back), and what is
// known of each partner's presence and of the server, which every window,
// also one created later, shows.
//
// Files (Arquivos.h) go the same way: an offer reaches its sender's window,
// created when missing and shown without the keyboard; a transfer the
// windows of its partners that are open; what an addressee decided, the
// conversation with that addressee. A window created later gets the offers
// not decided and the transfers not ended with its partner.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include "Arquivos.h"
#include "Mensagens.h"

#include <vector>

class QTimer;

namespace velurin {

class TFrmUsuario;

class TRoteadorConversas : public QObject
{
    Q_OBJECT
public:
    explicit TRoteadorConversas(QObject *parent = nullptr);
    // The windows go with the router.
    ~TRoteadorConversas() override;

    // The user logged in here, for the windows created from now on. A new
    // session knows nothing yet of presence nor of the server.
    void DefinirUsuarioLocal(const QString &usuario);
    // While the program ends, windows receive but are not shown.
    void DefinirSemMostrar(bool semMostrar) { FSemMostrar = semMostrar; }

    // The partner's window, shown or hidden; null when there is none (a
    // window closed for good counts as none).
    TFrmUsuario *Conversa(const QString &usuario) const;
    // Every window, shown or hidden.
    QList<TFrmUsuario *> Conversas() const;

    // The user asked for the conversation: restored or created, in front,
    // with the keyboard.
    TFrmUsuario *Abrir(const QString &usuario);
    // A message or attention call: it reaches its sender's window, shown
    // without the keyboard.
    void Entregar(const TMsgRecebida &msg, bool aviso);
    // Unread messages from `origem` follow: its window is ready and shown.
    void Preparar(const QString &origem);

    // A user's presence as the session last told it.
    void DefinirPresenca(const QString &usuario, bool online);
    // Whether the session's server can be reached.
    void DefinirConexao(bool conectado);
    // What a closed window of the partner had typed (empty: nothing).
    QString Rascunho(const QString &usuario) const;
    // A message of this session was taken by its addressee's program.
    void MarcarEntregue(const TEntrega &entrega);
    // A partner's state (away, busy) as the session last told it.
    void DefinirEstado(const QString &usuario, const QString &estado);
    QString Estado(const QString &usuario) const { return FEstados.value(ChaveUsuario(usuario)); }
    // The user is busy: arriving messages make no sound nor alert (they
    // still arrive and show as unread).
    void DefinirSilencio(bool silencio);
    bool Silencio() const { return FSilencio; }
    // A message to several was sent (EnviarVarios, keys in `seqs` in the
    // order of `destinos`): each addressee's conversation shows and keeps
    // it, an open window at once, the history of one not open a little
    // later (a few files per turn of the event loop, so that hundreds do
    // not hold the screen; a window opened meanwhile gets its lines first).
    void RegistrarEnviada(const QStringList &destinos, const QString &texto, const QString &para,
                          const std::vector<quint64> &seqs);
    // Histories still to be written (tests).
    int HistoricosPendentes() const { return int(FPendentes.size()); }

    // The session's files, after each Iniciar (null when it ends): the
    // router follows its signals and its offers already known.
    void DefinirArquivos(TArquivos *arquivos);
    TArquivos *Arquivos() const { return FArquivos; }
    // Why files cannot be sent now (no session, the server not asked yet,
    // the database without files); empty when they can.
    QString MotivoSemArquivos() const;
    void ReceberOferta(const TOfertaArquivo &oferta);
    void RetirarOferta(qint32 arquivo, const QString &texto);
    void AtualizarTransferencia(const TTransferencia &t);
    void ReceberDecisao(const TDecisaoArquivo &d);

signals:
    // A window's unread state changed.
    void naoLidaMudou(velurin::TFrmUsuario *conversa, bool naoLida);
    // A history could not be written (told once per batch).
    void falhaHistorico(const QString &texto);
    // MotivoSemArquivos changed.
    void arquivosMudaram();

private:
    TFrmUsuario *Criar(const QString &usuario);
    TFrmUsuario *Obter(const QString &usuario);
    void Mostrar(TFrmUsuario *conversa);

    QString ChaveRascunho(const QString &usuario) const;

    QString FUsuarioLocal;
    bool FSemMostrar = false;
    bool FConectado = true;
    bool FSilencio = false;
    QHash<QString, QString> FEstados;                   // by ChaveUsuario
    // Lines for the histories of partners without a window.
    struct THistoricoPendente
    {
        QString parceiro;
        QStringList linhas;
    };
    std::vector<THistoricoPendente> FPendentes;
    bool FFalhaPendenteRelatada = false;
    QTimer *FGravador = nullptr;
    void GravarPendentes(int quantos, const QString &soDe = {});
    // Lines for the history of a partner without a window.
    void AnexarPendente(const QString &parceiro, const QStringList &linhas);

    // Files.
    void AvisarArquivos();
    void EsquecerArquivos();
    QPointer<TArquivos> FArquivos;
    QString FArquivosIndisponiveis;                     // the session's text, once it told
    QHash<qint32, TOfertaArquivo> FOfertas;             // not decided, by file ID
    QSet<qint32> FDecididas;                            // saved or refused here
    QHash<quint64, TTransferencia> FTransferencias;     // not ended, by key
    QHash<quint64, QStringList> FDestinosEnvios;        // the addressees of each send, by key
    QSet<quint64> FEnviosRegistrados;                   // sends told in their conversations
    QHash<QString, QPointer<TFrmUsuario>> FJanelas;     // by ChaveUsuario
    QHash<QString, bool> FOnline;                       // by ChaveUsuario
    QHash<QString, QString> FRascunhos;                 // by local user and partner (ChaveRascunho)
};

} // namespace velurin
