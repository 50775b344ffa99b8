#pragma once
// The messaging thread: while a user is logged in it does all the
// messaging of the workstation on a database connection of its own, kept
// open for the whole session.
//
// About every two seconds a full cycle reads every user's presence in one
// statement, reports it (a running user is never shown offline because of
// someone's sweep, see Presenca), sweeps stale presence now and then,
// writes the queued messages, publishes the local user's own presence and
// reads the messages addressed to it. Between cycles a short message pass
// (write the queue, read and acknowledge) runs at once when a database
// event says a message is waiting for this user, or when a message is
// queued here; without events the full cycle alone delivers, as it always
// did. When the session ends, what is queued is written while time allows
// and the local user's presence becomes "OFF".
//
// Nothing is lost or written twice when the connection fails: a commit
// whose answer never came is checked against the table before anything
// else is written, the queue is kept on disk, and a row handed to the
// windows is acknowledged and committed at once.
//
// It tells what happens to a receiver (TReceptorMensagens) that lives on
// another thread, the session's (Sessao.h): each call runs there while this
// thread waits, so a row is acknowledged only once a window has taken it.
// Whoever waits for this thread on the receiver's thread must therefore keep
// dispatching, and no lock may be held across a call.
//
// Create it with the user's name as stored and a receiver, then Executar.
// To stop it: PedirFim, then wait for finished (the session does so without
// blocking its thread).
#include "Conexao.h"
#include "Mensagens.h"
#include "Presenca.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

namespace velurin {

namespace db {
class EventListener;
}

// What the messaging thread tells. Every call runs on the receiver's thread
// while the messaging thread waits for it to return.
class TReceptorMensagens
{
public:
    virtual ~TReceptorMensagens() = default;
    // A text message arrived; it is acknowledged once this returns.
    virtual void MensagemRecebida(const TMsgRecebida &msg) = 0;
    // An attention call arrived (Cmd "AVS").
    virtual void AvisoRecebido(const TMsgRecebida &msg) = 0;
    // Unread messages from `origem` were found; they follow at once.
    virtual void MensagensPendentes(const QString &origem) = 0;
    // One user's presence as shown from here.
    virtual void PresencaMudou(const TUserStatus &status) = 0;
    // The thread has started for its user.
    virtual void Iniciada() = 0;
    // A user is seen online who was not (or is seen for the first time).
    virtual void UsuarioChegou(const QString &usuario) = 0;
    // A notice or an error for the user.
    virtual void Notificacao(const QString &texto, bool erro) = 0;
    // The connection to the server was lost or is back; events came or went.
    virtual void EstadoConexaoMudou(const TEstadoConexao &estado) = 0;
    // An "OFF" row asks the program to end. The receiver only schedules the
    // end: the row is acknowledged and committed after this returns.
    virtual void EncerramentoPedido() = 0;
    // A message this session sent was taken by its addressee's program.
    virtual void MensagemEntregue(const TEntrega &) {}
    // Another user's state (away, busy) changed.
    virtual void EstadoMudou(const TEstadoUsuario &) {}
};

// What a database made by an older set-up may lack.
struct TRecursosBanco
{
    bool para = false;              // VELURIN_MSG.PARA: messages to several
    bool estado = false;            // VELURIN_USER.ESTADO: away, busy
    bool gatilhoEntrega = false;    // VELURIN_MSG_ENTREGA: delivered at once
    bool arquivo = false;           // VELURIN_MSG.ARQUIVO: notices of files
};

class TThreadBase : public QThread
{
    Q_OBJECT
public:
    explicit TThreadBase(const QString &Usuario);
    ~TThreadBase() override;

    QString LocalUser() const;

    // Asks the thread to stop; does not wait. A pause under way ends early.
    void Terminar();
    bool Terminado() const { return isInterruptionRequested(); }

    // Wakes the thread from its pause (any thread): there is work now.
    void Acordar();

protected:
    // Waits ms, or less when Terminar is called, or (acordavel) Acordar.
    // True when Acordar ended it; the wake-up is then consumed.
    bool Pausar(int ms, bool acordavel = false);

    std::unique_ptr<TMyConexao> FConexao;

private:
    mutable QMutex FLock;
    QWaitCondition FDespertar;
    QString FLocalUser;
    bool FAcordado = false;
};

class TVelurinMensagens : public TThreadBase
{
    Q_OBJECT
public:
    // `receptor` lives on `contexto`'s thread, which must keep dispatching
    // while this thread runs.
    TVelurinMensagens(const QString &Usuario, QObject *contexto, TReceptorMensagens *receptor);
    ~TVelurinMensagens() override;

    void Executar() { start(); }

    // Starts the end (any thread; returns at once): what is queued is
    // written while the time allows, the local user's presence becomes
    // "OFF" (its last statement) and the connections close; then the thread
    // finishes. Entries it could not write stay in the queue
    // (TamanhoDataList) and on disk for the next login.
    void PedirFim(int limiteMs);
    // Cuts off whatever database operation is under way (the time for the
    // end is up): the thread finishes at once.
    void Abortar();
    // Blocks until the thread has finished, at most `limiteMs` (-1: no
    // limit); false when the time ran out. On the receiver's thread, what
    // the thread hands over meanwhile is thrown away unrun, so nothing is
    // acknowledged that nobody took. For owners that go away: a session
    // waits for the end through QThread::finished instead.
    bool Aguardar(int limiteMs);
    // After the end: whether the user's departure reached the server.
    bool SaidaRegistrada() const { return FSaidaRegistrada.load(); }

    // Instant delivery by database events (on by default); set before
    // Executar. Off, the thread only polls, as older workstations do.
    void SetEventos(bool ativos) { FEventosPedidos = ativos; }
    bool Eventos() const { return FEventosPedidos; }
    // Message passes that a database event started (tests, measurements).
    int PassagensPorEvento() const { return FPassagensPorEvento.load(); }

    // The local user's own state (estado::*, empty for none), written with
    // its presence from the next pass on (any thread).
    void DefinirEstado(const QString &valor);
    QString EstadoProprio() const;
    // What the database offers, once the thread has looked (a database
    // made by an older set-up lacks the columns): messages to several
    // (VELURIN_MSG.PARA) and states (VELURIN_USER.ESTADO).
    bool VariosDisponivel() const { return FTemPara.load(); }
    bool EstadoDisponivel() const { return FTemEstado.load(); }
    // Asks the database (throws db::Error); the session does so before the
    // thread starts and tells it with DefinirRecursos.
    static TRecursosBanco ConsultarRecursos(TMyConexao &conexao);
    void DefinirRecursos(const TRecursosBanco &r);

    // The pause between full cycles: 2000 ms; tests and the headless
    // workstation may shorten it.
    void SetPausaCiclo(int cicloMs) { FPausaCiclo = cicloMs; }

    // The longest a polling workstation of older versions leaves between
    // two "OK" of its own: 2 s + 0.1 s per registered user. A user whose
    // presence reads "NO" stays shown online for that long plus a margin
    // (3 s), and sweeps are never closer than six such intervals. Tests may
    // shorten all three.
    void SetRitmoPresenca(int baseMs, int porUsuarioMs, int margemMs)
    {
        FPresenca.DefinirRitmo(baseMs, porUsuarioMs, margemMs);
    }

signals:
    // After each full cycle that did its work and committed: its wall time
    // and the statements it ran.
    void cicloConcluido(qint64 duracaoUs, int comandos);

protected:
    void run() override;

private:
    // One pending row, as read.
    struct Linha
    {
        qint32 id = 0;
        QString origem, destino, comando, texto;
        QDateTime data, horas;
        QString para;
        qint32 arquivo = 0;
        QString chave() const;
    };

    qint64 Agora() const { return FRelogio.elapsed(); }
    bool Conectar();
    void PrepararSessao();
    void TratarFalha(const db::Error &erro);
    void ReportarErro(const QString &texto);
    void InformarEstado();
    void InformarEventos(bool depoisDeUmCiclo);

    void CicloCompleto();
    void VarrerUsuario(const QString &Usuario);
    // Writes (a batch of) the queue, publishes presence when asked, commits,
    // then reads, hands over and acknowledges the pending rows.
    void Passagem(bool presenca);
    // False when a commit whose answer was lost cannot be settled yet.
    bool ResolverIncertas();
    void GravarFila(bool presenca);
    // False when the database refused the text: the entry is dropped.
    bool GravarMensagem(const TMsgData &Msg);
    qint32 IdGravado(const TMsgData &msg);
    // False when someone's sweep holds the row (nothing written).
    bool PublicarPresenca(const QString &valor);
    bool ConexaoViva();
    void LerMensagens();
    // False when the receiver did not take it (its thread is going away):
    // the row is then left pending.
    bool Entregar(const Linha &l);
    // Runs f on the receiver's thread and waits for it; false when it did
    // not run.
    template <typename F>
    bool Avisar(F f);
    void Notificar(const QString &texto, bool erro);
    // The width of VELURIN_USER.ONLINE, read once per session: the
    // departure is written as "OFF" where it fits, otherwise "OF".
    void LerLarguraPresenca();
    // Which columns and triggers of later versions the database has.
    void LerRecursos();
    // Tells the receiver which awaited messages were acknowledged, among
    // this user's delivered rows `ok`.
    void InformarEntregues(const std::vector<qint32> &ok);
    void VerificarEntregas();
    void Finalizar();
    void IniciarEventos();
    void AoEvento(int tipo, const QString &erro);
    void AtenderDespertar();

    QObject *FContexto;
    TReceptorMensagens *FReceptor;
    QString FUsuario;                   // the session's user, as stored
    std::unique_ptr<db::Transaction> FTransacaoVarredura;
    std::unique_ptr<db::Query> FVarredura;
    std::unique_ptr<db::Transaction> FTransacaoConsulta;
    std::unique_ptr<db::Query> FConsulta;
    std::unique_ptr<db::Query> FSonda;
    int FPausaCiclo = 2000;
    QElapsedTimer FRelogio;

    TUserStatus FUltimoStatus;          // as the last presence notice carried it
    int FLarguraPresenca = -1;          // characters ONLINE holds; -1 not known yet
    TRegraPresenca FPresenca{[this] { return Agora(); }};

    // The connection as the windows were told.
    bool FConectado = false;
    bool FEstadoInformado = false;
    bool FPerdaInformada = false;
    QString FUltimoErro;

    // Queue entries whose commit's answer was lost, and rows the lost
    // transaction may still hold.
    QSet<quint64> FIncertas;
    QSet<qint32> FLinhasPresas;
    // Rows handed over whose acknowledgement is not known to be committed.
    QSet<QString> FEntregues;

    // Delivered marks: this session's rows whose acknowledgement is awaited
    // (row ID -> message), and the rows of the batch being written, which
    // join them once their commit is known.
    QHash<qint32, TEntrega> FAguardando;
    std::vector<std::pair<qint32, TEntrega>> FGravadasLote;

    // What the database offers (LerRecursos), and the states as reported.
    bool FRecursosLidos = false;     // looked at (and the user told) in this session
    bool FRecursosDados = false;     // known
    std::atomic<bool> FTemPara{false};
    std::atomic<bool> FTemEstado{false};
    bool FTemGatilhoEntrega = false;
    bool FTemArquivo = false;
    QHash<QString, QString> FEstados;   // key: ChaveUsuario
    mutable QMutex FEstadoLock;
    QString FEstadoProprio;
    std::atomic<bool> FEstadoNovo{false};

    // Events.
    bool FEventosPedidos = true;
    std::unique_ptr<db::EventListener> FOuvinte;
    QByteArray FNomeEvento;
    QByteArray FNomeEventoEntrega;      // empty without the delivery trigger
    std::atomic<bool> FEventoPendente{false};
    std::atomic<bool> FEventosAtivos{false};
    std::atomic<bool> FFilaNova{false};
    std::atomic<bool> FEventosMudaram{false};
    std::atomic<int> FPassagensPorEvento{0};
    QMutex FEventoLock;
    QString FFalhaEventos;              // reported once, on the worker's thread
    int FFalhasEventos = 0;             // failed registrations in a row
    bool FFalhaEventosInformada = false;
    bool FEventosInformados = false;

    // The end: by then everything must be done.
    std::atomic<qint64> FPrazoFinal{-1};
    std::atomic<bool> FSaidaRegistrada{false};
};

} // namespace velurin
