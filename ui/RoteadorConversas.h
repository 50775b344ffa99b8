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
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace velurin {

class TFrmUsuario;
struct TMsgRecebida;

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

signals:
    // A window's unread state changed.
    void naoLidaMudou(velurin::TFrmUsuario *conversa, bool naoLida);

private:
    TFrmUsuario *Criar(const QString &usuario);
    TFrmUsuario *Obter(const QString &usuario);
    void Mostrar(TFrmUsuario *conversa);

    QString ChaveRascunho(const QString &usuario) const;

    QString FUsuarioLocal;
    bool FSemMostrar = false;
    bool FConectado = true;
    QHash<QString, QPointer<TFrmUsuario>> FJanelas;     // by ChaveUsuario
    QHash<QString, bool> FOnline;                       // by ChaveUsuario
    QHash<QString, QString> FRascunhos;                 // by local user and partner (ChaveRascunho)
};

} // namespace velurin
