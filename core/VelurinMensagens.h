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
// Create it with an empty name, set LocalUser, then Executar. To stop it:
// Encerrar (or destroy it). Waits of the UI thread for it keep dispatching
// its notifications.
#include "Conexao.h"
#include "Mensagens.h"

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

// Counts polling cycles for the presence sweep; kept across workers.
extern std::atomic<int> ContadorCiclos;

class TThreadBase : public QThread
{
    Q_OBJECT
public:
    explicit TThreadBase(const QString &Usuario);
    ~TThreadBase() override;

    QString LocalUser() const;
    void SetLocalUser(const QString &usuario);

    // Asks the thread to stop; does not wait. A pause under way ends early.
    void Terminar();
    bool Terminado() const { return isInterruptionRequested(); }

    // Wakes the thread from its pause (any thread): there is work now.
    void Acordar();

protected:
    // Waits ms, or less when Terminar is called, or (acordavel) Acordar.
    // True when Acordar ended it; the wake-up is then consumed.
    bool Pausar(int ms, bool acordavel = false);
    // Waits for the thread's end; on the UI thread dispatching meanwhile.
    void AguardarFim();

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
    explicit TVelurinMensagens(const QString &Usuario);
    ~TVelurinMensagens() override;

    void Executar() { start(); }

    // Ends the thread as the program's exit does, on the UI thread: what is
    // queued is written while the time allows, the local user's presence
    // becomes "OFF" (its last statement) and the connections close. The UI
    // thread keeps dispatching the thread's notifications meanwhile. When
    // `limiteMs` is up, whatever database operation is still under way is
    // aborted and the thread ends at once. True when the thread has ended
    // (the object may then be destroyed); entries it could not write stay
    // in the queue (TamanhoDataList) and on disk for the next login.
    bool Encerrar(int limiteMs = 4000);

    // Instant delivery by database events (on by default); set before
    // Executar. Off, the thread only polls, as older workstations do.
    void SetEventos(bool ativos) { FEventosPedidos = ativos; }
    bool Eventos() const { return FEventosPedidos; }
    // Message passes that a database event started (tests, measurements).
    int PassagensPorEvento() const { return FPassagensPorEvento.load(); }

    QString RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const QString &u) { FRemoteUser = u; }

    // A fresh copy of the other users, each "OFF", read on a connection of
    // its own; the caller owns it.
    std::unique_ptr<TUserList> GetUserList();
    std::unique_ptr<TUserList> UserList() { return GetUserList(); }
    bool CadastrarUsuarios(const QString &xUsuario, const QString &xSenha);

    // Pauses: 2000 ms between full cycles, 100 ms between the notice of
    // unread messages and the first of them. Tests and the headless
    // workstation may shorten them.
    void SetPausas(int cicloMs, int passoMs) { FPausaCiclo = cicloMs; FPausaPasso = passoMs; }

    // The longest a polling workstation of older versions leaves between
    // two "OK" of its own: 2 s + 0.1 s per registered user. A user whose
    // presence reads "NO" stays shown online for that long plus a margin
    // (3 s), and sweeps are never closer than six such intervals. Tests may
    // shorten all three.
    void SetRitmoPresenca(int baseMs, int porUsuarioMs, int margemMs)
    {
        FRitmoBase = baseMs;
        FRitmoPorUsuario = porUsuarioMs;
        FMargemPresenca = margemMs;
    }
    qint64 IntervaloPresencaMs(int usuarios) const { return FRitmoBase + qint64(FRitmoPorUsuario) * usuarios; }
    qint64 ToleranciaPresencaMs(int usuarios) const { return IntervaloPresencaMs(usuarios) + FMargemPresenca; }

signals:
    // After each full cycle that did its work and committed: its wall time
    // and the statements it ran.
    void cicloConcluido(qint64 duracaoUs, int comandos);

protected:
    void run() override;

private:
    // What one user's presence looks like from here.
    struct Presenca
    {
        QString mostrado;           // "OK", "OFF", or empty while not known
        QString valor;              // ONLINE as last read, trimmed
        qint64 versao = -1;         // RDB$RECORD_VERSION as last read
        qint64 desdeMs = -1;        // since when nothing says it is alive
    };
    // One pending row, as read.
    struct Linha
    {
        qint32 id = 0;
        QString origem, destino, comando, texto;
        QDateTime data, horas;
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
    QString AtualizarPresenca(const QString &nome, const QString &valor, qint64 versao, int usuarios);
    void VarrerUsuario(const QString &Usuario);
    // Writes (a batch of) the queue, publishes presence when asked, commits,
    // then reads, hands over and acknowledges the pending rows.
    void Passagem(bool presenca);
    // False when a commit whose answer was lost cannot be settled yet.
    bool ResolverIncertas();
    void GravarFila(bool presenca);
    // False when the database refused the text: the entry is dropped.
    bool GravarMensagem(const TMsgData &Msg);
    void PublicarPresenca(const QString &valor);
    bool ConexaoViva();
    void LerMensagens();
    void Entregar(const Linha &l);
    void Finalizar();
    void IniciarEventos();
    void AoEvento(int tipo, const QString &erro);
    void AtenderDespertar();

    QString FRemoteUser;
    QString FUsuario;                   // the session's user, as stored
    std::unique_ptr<TUserList> FAllUsers;
    std::unique_ptr<db::Transaction> FTransacaoVarredura;
    std::unique_ptr<db::Query> FVarredura;
    std::unique_ptr<db::Transaction> FTransacaoConsulta;
    std::unique_ptr<db::Query> FConsulta;
    std::unique_ptr<db::Query> FSonda;
    int FPausaCiclo = 2000;
    int FPausaPasso = 100;
    int FRitmoBase = 2000;
    int FRitmoPorUsuario = 100;
    int FMargemPresenca = 3000;
    QElapsedTimer FRelogio;

    TUserStatus FUltimoStatus;          // as the last presence notice carried it
    QHash<QString, Presenca> FPresencas;
    qint64 FUltimaVarreduraMs = 0;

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

    // Events.
    bool FEventosPedidos = true;
    std::unique_ptr<db::EventListener> FOuvinte;
    QByteArray FNomeEvento;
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
};

} // namespace velurin
