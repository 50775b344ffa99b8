#pragma once
// The messaging thread: while a user is logged in it polls the shared
// database about every two seconds. One cycle reports every other user's
// presence (and sweeps stale presence on every sixth counted cycle),
// announces arrivals, writes the queued messages, publishes the local
// user's presence, and reads, hands over and acknowledges the messages
// addressed to the local user. Each cycle is one transaction: committed when
// it ends well, rolled back when it fails part-way, so a failed cycle neither
// duplicates nor loses anything.
//
// Create it with an empty name, set LocalUser, then Executar. To stop it:
// clear LocalUser, Terminar, destroy. Destruction waits for the thread to
// end and, on the UI thread, keeps dispatching its notifications meanwhile.
#include "Conexao.h"
#include "Mensagens.h"

#include <QMutex>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

namespace velurin {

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

protected:
    // Waits ms, or less when Terminar is called.
    void Pausar(int ms);
    // Waits for the thread's end; on the UI thread dispatching meanwhile.
    void AguardarFim();

    std::unique_ptr<TMyConexao> FConexao;

private:
    mutable QMutex FLock;
    QWaitCondition FDespertar;
    QString FLocalUser;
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
    // aborted and the thread ends at once. True when the thread ended with
    // its work committed; entries it could not write stay in the queue
    // (TamanhoDataList) and on disk for the next login.
    bool Encerrar(int limiteMs = 4000);

    // Instant delivery by database events (on by default); set before
    // Executar. Off, the thread only polls, as older workstations do.
    void SetEventos(bool ativos) { FEventosPedidos = ativos; }
    bool Eventos() const { return FEventosPedidos; }
    // Message passes that a database event started (tests, measurements).
    int PassagensPorEvento() const { return FPassagensPorEvento.load(); }
    QString RemoteUser() const { return FRemoteUser; }
    void SetRemoteUser(const QString &u) { FRemoteUser = u; }

    // A fresh copy of the other users, each "OFF"; the caller owns it.
    std::unique_ptr<TUserList> GetUserList();
    std::unique_ptr<TUserList> UserList() { return GetUserList(); }
    bool CadastrarUsuarios(const QString &xUsuario, const QString &xSenha);

    // Pauses of the protocol: 2000 ms between cycles, 100 ms after each
    // notification or handled row. Tests and the headless workstation may
    // shorten them.
    void SetPausas(int cicloMs, int passoMs) { FPausaCiclo = cicloMs; FPausaPasso = passoMs; }

signals:
    // After each cycle that did its work and committed: its wall time
    // (pauses included) and the statements it ran.
    void cicloConcluido(qint64 duracaoUs, int comandos);

protected:
    void run() override;

private:
    // Raises when the cycle must end (and roll back).
    void ExecutarCiclo();
    std::vector<TMsgData> CopiarFila();
    QString BuscarUsuario(const QString &Usuario) const;
    void MarcarUsuario(const QString &Usuario, bool Online);
    bool VerificarOnline(const QString &Usuario, bool Varrer);
    void VarrerUsuario(const QString &Usuario);
    void LerMensagens();
    // False when the database refused the message's content: that entry is
    // dropped. Raises on any other failure.
    bool GravarMensagem(const TMsgData &Msg);
    bool JaGravada(const TMsgData &Msg);
    void PublicarPresenca();
    void AguardarFila();

    QString FRemoteUser;
    std::unique_ptr<TUserList> FAllUsers;
    std::unique_ptr<db::Transaction> FTransacaoVarredura;
    std::unique_ptr<db::Query> FVarredura;
    int FPausaCiclo = 2000;
    int FPausaPasso = 100;
    bool FEventosPedidos = true;
    std::atomic<int> FPassagensPorEvento{0};

    TUserStatus FUltimoStatus;          // as the last presence notice carried it
    QHash<QString, int> FVezesOffline;  // consecutive offline reads per user

    // Outcome of the cycle under way, applied after its commit.
    int FGravadas = 0;                  // queue entries written or dropped
    QSet<QString> FEntregues;           // rows handed over, acknowledgement not yet committed
    QSet<QString> FConfirmadas;         // rows acknowledged in this cycle
    bool FIncerteza = false;            // a commit failed: written rows may exist
};

} // namespace velurin
