#pragma once
// A user's session on a workstation: what the window program and the
// headless workstation (velurin-peer) share. It checks a login, registers
// users and changes the own password, runs the messaging thread while the
// user is logged in, takes the messages to send, and ends the session.
//
// Everything the messaging thread finds is told through the signals below,
// on the thread the session lives on. The thread waits while they are
// handled: a message is acknowledged on the server only once its signal has
// returned, so the receivers must have taken it by then (its window created
// and the text shown). This thread must keep running its event loop while
// a session is active; nothing here waits for the messaging thread.
//
// A received message travels: the thread reads the row → the session's
// signal on this thread → its receivers (the conversation router, or
// velurin-peer's output) → the thread acknowledges the row.
#include "Conexao.h"
#include "Mensagens.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QTimer;

namespace velurin {

class TVelurinMensagens;
class TArquivos;

// How a login or a registration came out (TResultado: Conexao.h).
struct TResposta
{
    TResultado resultado = TResultado::Falhou;
    QString usuario;    // the name as stored (a login's session goes on under it)
    QString detalhe;    // the connection's or the server's text, for SemConexao and Falhou
    // Private database: the password was given by the administrator; the
    // user must choose its own (Cadastrar with its own name) before the
    // server takes its messages.
    bool trocarSenha = false;
    bool aceita() const { return resultado == TResultado::Aceito; }
};

// The text the user is shown for a refusal (empty for Aceito).
QString TextoResultado(const TResposta &resposta);
// What a user whose password the administrator gave is told at login.
QString TextoSenhaProvisoria(const QString &usuario);

// How an end came out.
struct TFimSessao
{
    bool saidaRegistrada = true;    // the user's departure reached the server
    int restantes = 0;              // messages still waiting (kept on disk for the next login)
    bool completo() const { return saidaRegistrada && restantes == 0; }
};

// "3 mensagens não enviadas aguardam o próximo login de ANA."
QString TextoAguardando(int restantes, const QString &usuario);
// The notices of a session that starts and of a user who arrives.
QString TextoInicio();                              // "Cliente "Velurin" Inicializado!"
QString TextoChegada(const QString &usuario);       // "Usuário ANA conectado..."

class TSessao : public QObject
{
    Q_OBJECT
public:
    // Longest user name and password a workstation takes.
    static constexpr int MaxNome = 15;
    static constexpr int MaxSenha = 15;

    explicit TSessao(QObject *parent = nullptr);
    ~TSessao() override;

    // Checks a login on a connection of its own; starts nothing. On
    // success `usuario` is the name as stored, which may differ from the
    // typed one in the case of its letters.
    TResposta Verificar(const QString &usuario, const QString &senha);
    // Whether the database can be reached now; the reason in *erro if not.
    bool Alcancavel(QString *erro);
    // Registers a user. The name of the user logged in here (Usuario())
    // gives that user a new password instead; any other name that exists is
    // refused. Touches nothing of a running session.
    TResposta Cadastrar(const QString &usuario, const QString &senha);

    // Starts the session of a user whose login was accepted (`usuario` as
    // stored): reads the other users (in `outros`, the server's order) and
    // starts the messaging thread. False, with the reason in *erro, when
    // the server could not be reached.
    bool Iniciar(const QString &usuario, QStringList *outros, QString *erro);

    // The pause between the thread's full cycles (2000 ms) and whether it
    // is woken by database events; for sessions started from now on.
    void DefinirPausaCiclo(int ms) { FPausaCiclo = ms; }
    void DefinirEventos(bool ativos) { FEventos = ativos; }

    // Queues a message of the logged-in user. False, with the reason in
    // *erro, when it could not be kept. *seq: the key mensagemEntregue
    // tells it by.
    bool Enviar(const QString &destino, const QString &cmd, const QString &texto, QString *erro = nullptr,
                quint64 *seq = nullptr);
    // One text to several users (or, with `todos`, to everyone
    // registered, whom `destinos` then lists): one ordinary message to
    // each, once, marked with all of them (CodificarPara) where the
    // database keeps it. *enviados: the addressees that remained (a name
    // given twice and the user's own are left out), *seqs their keys in
    // that order, *marca the mark (empty where the database cannot keep it).
    bool EnviarVarios(const QStringList &destinos, const QString &texto, bool todos = false, QString *erro = nullptr,
                      std::vector<quint64> *seqs = nullptr, QStringList *enviados = nullptr, QString *marca = nullptr);
    // Whether the database offers messages to several and the states
    // (false until the messaging thread has looked).
    bool VariosDisponivel() const;
    bool EstadoDisponivel() const;
    // The user's own state (estado::*; empty for none), for the others.
    void DefinirEstado(const QString &valor);
    QString Estado() const { return FEstado; }
    // Looks the names up among the registered users, as `usuario` on a
    // connection of its own (any thread): *guardados gets them as stored,
    // *desconhecidos those that are nobody. False, with *erro, when the
    // server could not be asked.
    static bool CadastradosComo(const QString &usuario, const QStringList &nomes, QStringList *guardados,
                                QStringList *desconhecidos = nullptr, QString *erro = nullptr);

    // Starts the end of the session and returns at once: the thread writes
    // what is queued and the user's departure while `limiteMs` allows, then
    // `encerrada` tells the outcome. A session that is not running ends at
    // once (the signal still comes, from the event loop). Calls while an end
    // is under way change nothing.
    void Encerrar(int limiteMs);

    bool Ativa() const { return FThread != nullptr; }
    bool Encerrando() const { return FEncerrando; }
    // The logged-in user as stored; kept after the end.
    QString Usuario() const { return FUsuario; }
    // The server of the database, as configured.
    QString Servidor() const;
    // The running thread (tests and measurements), or null.
    TVelurinMensagens *Thread() const { return FThread.get(); }
    // Files sent and received while the session runs (Iniciar makes it,
    // the end removes it; connect to its signals after Iniciar), or null.
    TArquivos *Arquivos() const { return FArquivos.get(); }

signals:
    void mensagemRecebida(const velurin::TMsgRecebida &msg);
    void avisoRecebido(const velurin::TMsgRecebida &msg);
    // Unread messages from `origem` follow at once.
    void mensagensPendentes(const QString &origem);
    void presencaMudou(const velurin::TUserStatus &status);
    // The messaging thread has started (TextoInicio).
    void iniciada();
    // A user is seen online who was not (TextoChegada).
    void usuarioChegou(const QString &usuario);
    // A notice or an error for the user.
    void notificacao(const QString &texto, bool erro);
    void estadoConexao(const velurin::TEstadoConexao &estado);
    // An "OFF" row asks the program to end.
    void encerramentoPedido();
    // A message this session sent was taken by its addressee's program.
    void mensagemEntregue(const velurin::TEntrega &entrega);
    // Another user's state changed.
    void estadoMudou(const velurin::TEstadoUsuario &estado);
    // The end started by Encerrar is done.
    void encerrada(const velurin::TFimSessao &fim);

private:
    class Receptor;
    void AoFimDaThread();
    void Concluir(bool saidaRegistrada);
    void EsquecerSenha();

    std::unique_ptr<Receptor> FReceptor;
    std::unique_ptr<TVelurinMensagens> FThread;
    std::unique_ptr<TVelurinMensagens> FAbandonada;     // an end that ran out of time
    std::unique_ptr<TArquivos> FArquivos;
    QString FUsuario;
    int FPausaCiclo = 2000;
    bool FEventos = true;
    QString FEstado;
    bool FEncerrando = false;
    QTimer *FPrazo = nullptr;
    int FLimiteFim = 0;
    // Private database: the login Verificar accepted, for Iniciar, and the
    // password kept for the session's connections (TMyConexao::GuardarSenhaSessao).
    QString FUsuarioVerificado;
    QString FSenhaVerificada;
    QString FBancoSenha;
    QString FContaSenha;
};

} // namespace velurin
