#pragma once
// Presence as the messaging thread shows it: what one full read of
// VELURIN_USER (USUARIO, ONLINE, RDB$RECORD_VERSION) means for each other
// user, which arrivals are announced, and when and whom this workstation
// sweeps.
//
// Every running workstation writes "OK" for its own user about every two
// seconds; now and then one of them sets "NO" for each other user it reads
// as "OK" (a sweep), so a program that died drops out of sight. A program
// that ends normally writes "OFF" for its own user as its last statement.
//
// A user who keeps writing "OK" is never shown offline: others' sweeps set
// "NO" between two of its writes. "NO" shows a departure only when the row
// has not been written for longer than the longest gap a polling
// workstation leaves between two "OK" (the tolerance, see DefinirRitmo). A
// write shows in the row's record version: sweeps only write rows that read
// "OK", so a new version over a "NO" means an "OK" came in between. "OFF"
// (a program that ended) and anything else show a departure at once.
//
// The rule keeps no thread, no connection and no timer of its own: the
// caller reads the rows, writes the sweeps and reports; the rule decides.
// Time comes from the clock it is given (milliseconds, monotonic).
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace velurin {

// One user's row as read: ONLINE trimmed, the record version as the
// database gave it.
struct TLeituraPresenca
{
    QString usuario;
    QString valor;
    qint64 versao = -1;
};

// What to show for one other user after a read.
struct TDecisaoPresenca
{
    QString usuario;
    QString mostrado;       // "OK", "OFF", or empty while not known (nothing to report)
    bool chegou = false;    // shown "OK" while last known "OFF": announce the arrival
};

class TRegraPresenca
{
public:
    // Without a clock, the time since construction.
    explicit TRegraPresenca(std::function<qint64()> relogioMs = {});

    // The session's user: its own row is neither shown nor swept. Names are
    // compared with MaiusculasAZ, as logins are.
    void DefinirUsuarioLocal(const QString &usuario);
    QString UsuarioLocal() const { return FUsuarioLocal; }
    bool EhProprio(const QString &usuario) const;

    // The longest a polling workstation of older versions leaves between
    // two "OK" of its own: 2 s + 0.1 s per registered user. A user whose
    // presence reads "NO" stays shown online for that long plus a margin
    // (3 s), and sweeps are never closer than six such intervals. Tests may
    // shorten all three.
    void DefinirRitmo(int baseMs, int porUsuarioMs, int margemMs);
    qint64 IntervaloMs(int usuarios) const { return FRitmoBase + qint64(FRitmoPorUsuario) * usuarios; }
    qint64 ToleranciaMs(int usuarios) const { return IntervaloMs(usuarios) + FMargem; }

    // One full read of every user's row (our own included): a decision for
    // each other user, in the order read. Its position in the result is the
    // user's position in this cycle's list.
    std::vector<TDecisaoPresenca> Avaliar(const std::vector<TLeituraPresenca> &lidas);
    // The same for one row of a read of `usuarios` rows, for a caller that
    // does other work between rows; nothing for our own row.
    std::optional<TDecisaoPresenca> AvaliarLinha(const TLeituraPresenca &lida, int usuarios);

    // Whether the cycle starting now sweeps, `usuarios` being the rows
    // read: no sooner than the sixth cycle since the last sweep (or since
    // the start), nor within six intervals of its end.
    bool DeveVarrer(int usuarios) const;
    // Whom a sweep sets to "NO": the rows that read "OK", our own excepted.
    QStringList AVarrer(const std::vector<TLeituraPresenca> &lidas) const;
    // A sweep write of `usuario` committed in the transaction `versaoDaEscrita`
    // (the record version it left).
    void Varrido(const QString &usuario, qint64 versaoDaEscrita);
    // The sweep's writes are over, whether or not each one took: the next
    // sweep counts its six intervals from now.
    void VarreduraConcluida();
    // A full cycle completed; `varreu` when it swept. A cycle that fails
    // before completing leaves the count as it was.
    void CicloConcluido(bool varreu);
    int CiclosDesdeVarredura() const { return FCiclos; }

private:
    // What one user's presence looks like from here.
    struct Estado
    {
        QString mostrado;           // "OK", "OFF", or empty while not known
        QString valor;              // ONLINE as last read, trimmed
        qint64 versao = -1;         // RDB$RECORD_VERSION as last read
        qint64 desdeMs = -1;        // since when nothing says it is alive
    };

    qint64 Agora() const { return FRelogio(); }
    QString Atualizar(const TLeituraPresenca &lida, int usuarios);

    std::function<qint64()> FRelogio;
    QString FUsuarioLocal;
    QString FProprio;                   // FUsuarioLocal through MaiusculasAZ
    int FRitmoBase = 2000;
    int FRitmoPorUsuario = 100;
    int FMargem = 3000;

    QHash<QString, Estado> FEstados;
    // Users as last announced: true online, false offline (or never seen).
    QHash<QString, bool> FConhecidos;

    int FCiclos = 0;                    // full cycles completed since the last sweep
    qint64 FUltimaVarreduraMs = 0;
};

} // namespace velurin
