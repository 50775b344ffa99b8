#include "Presenca.h"

#include "Senha.h"

#include <QElapsedTimer>

namespace velurin {

namespace {

const QString kOk = QStringLiteral("OK");
const QString kNo = QStringLiteral("NO");
const QString kOff = QStringLiteral("OFF");

} // namespace

TRegraPresenca::TRegraPresenca(std::function<qint64()> relogioMs)
    : FRelogio(std::move(relogioMs))
{
    if (!FRelogio) {
        QElapsedTimer desde;
        desde.start();
        FRelogio = [desde] { return desde.elapsed(); };
    }
}

void TRegraPresenca::DefinirUsuarioLocal(const QString &usuario)
{
    FUsuarioLocal = usuario;
    FProprio = MaiusculasAZ(usuario);
}

bool TRegraPresenca::EhProprio(const QString &usuario) const
{
    return MaiusculasAZ(usuario) == FProprio;
}

void TRegraPresenca::DefinirRitmo(int baseMs, int porUsuarioMs, int margemMs)
{
    FRitmoBase = baseMs;
    FRitmoPorUsuario = porUsuarioMs;
    FMargem = margemMs;
}

std::vector<TDecisaoPresenca> TRegraPresenca::Avaliar(const std::vector<TLeituraPresenca> &lidas)
{
    const int usuarios = int(lidas.size());
    std::vector<TDecisaoPresenca> decisoes;
    decisoes.reserve(lidas.size());
    for (const TLeituraPresenca &l : lidas)
        if (auto d = AvaliarLinha(l, usuarios))
            decisoes.push_back(std::move(*d));
    return decisoes;
}

std::optional<TDecisaoPresenca> TRegraPresenca::AvaliarLinha(const TLeituraPresenca &lida, int usuarios)
{
    if (EhProprio(lida.usuario))
        return std::nullopt;
    TDecisaoPresenca d{lida.usuario, Atualizar(lida, usuarios), false};
    // A user not seen before counts as offline: one registered since is
    // announced at its first appearance online too.
    bool &online = FConhecidos[lida.usuario];
    if (d.mostrado == kOk && !online) {
        online = true;
        d.chegou = true;
    } else if (d.mostrado == kOff && online) {
        online = false;      // a later return is announced again
    }
    return d;
}

// "NO" starts the wait for a sign of life (or restarts it when the record
// version says an "OK" was written in between); past the tolerance the user
// is shown offline. A user first read as "NO" is not known yet: it is shown
// online as soon as a write shows, offline once the tolerance is over
// without one. A user already shown offline stays so until its row reads
// "OK", a write seen only through its version notwithstanding.
QString TRegraPresenca::Atualizar(const TLeituraPresenca &lida, int usuarios)
{
    const qint64 agora = Agora();
    Estado &p = FEstados[lida.usuario];
    if (lida.valor == kOk) {
        p.desdeMs = -1;
        p.mostrado = kOk;
    } else if (lida.valor == kNo) {
        const bool escrita = p.versao >= 0 && lida.versao != p.versao && p.valor == kNo;
        if (escrita || p.desdeMs < 0)
            p.desdeMs = agora;
        if (escrita && p.mostrado.isEmpty())
            p.mostrado = kOk;
        if (agora - p.desdeMs > ToleranciaMs(usuarios))
            p.mostrado = kOff;
    } else {
        p.desdeMs = -1;
        p.mostrado = kOff;
    }
    p.valor = lida.valor;
    p.versao = lida.versao;
    return p.mostrado;
}

bool TRegraPresenca::DeveVarrer(int usuarios) const
{
    return FCiclos >= 5 && Agora() - FUltimaVarreduraMs >= 6 * IntervaloMs(usuarios);
}

QStringList TRegraPresenca::AVarrer(const std::vector<TLeituraPresenca> &lidas) const
{
    QStringList nomes;
    for (const TLeituraPresenca &l : lidas)
        if (l.valor == kOk && !EhProprio(l.usuario))
            nomes << l.usuario;
    return nomes;
}

void TRegraPresenca::Varrido(const QString &usuario, qint64 versaoDaEscrita)
{
    // This very write must not read as the user's own: the row is
    // remembered as it now stands.
    Estado &p = FEstados[usuario];
    p.valor = kNo;
    p.versao = versaoDaEscrita;
}

void TRegraPresenca::VarreduraConcluida()
{
    FUltimaVarreduraMs = Agora();
}

void TRegraPresenca::CicloConcluido(bool varreu)
{
    FCiclos = varreu ? 0 : FCiclos + 1;
}

} // namespace velurin
