#include "RoteadorConversas.h"

#include "LocalizarJanela.h"
#include "Mensagens.h"
#include "UUsuario.h"

#include <QDateTime>
#include <QTimer>

namespace velurin {

TRoteadorConversas::TRoteadorConversas(QObject *parent)
    : QObject(parent)
{
}

TRoteadorConversas::~TRoteadorConversas()
{
    // Histories still owed are written now (nobody is told any more).
    blockSignals(true);
    GravarPendentes(int(FPendentes.size()));
    const QList<TFrmUsuario *> janelas = Conversas();
    qDeleteAll(janelas);
}

void TRoteadorConversas::DefinirUsuarioLocal(const QString &usuario)
{
    FUsuarioLocal = usuario;
    FOnline.clear();
    FConectado = true;
    for (TFrmUsuario *c : Conversas()) {
        c->DefinirPresenca(TFrmUsuario::TPresenca::Desconhecida);
        c->DefinirServidorAlcancavel(true);
    }
}

QString TRoteadorConversas::ChaveRascunho(const QString &usuario) const
{
    // A line break separates the two names (no name holds one).
    return ChaveUsuario(FUsuarioLocal) + u'\n' + ChaveUsuario(usuario);
}

TFrmUsuario *TRoteadorConversas::Conversa(const QString &usuario) const
{
    TFrmUsuario *c = FJanelas.value(ChaveUsuario(usuario));
    return c && !JanelaFechada(c) ? c : nullptr;
}

QList<TFrmUsuario *> TRoteadorConversas::Conversas() const
{
    QList<TFrmUsuario *> r;
    for (const QPointer<TFrmUsuario> &c : FJanelas)
        if (c)
            r << c.data();
    return r;
}

TFrmUsuario *TRoteadorConversas::Criar(const QString &usuario)
{
    // A window of its own for the window manager (no parent widget, so not
    // a transient of the main window): its own taskbar entry, not kept
    // above nor minimised with the main window, and its own mark for
    // attention (Qt counts a transient of the active window as active and
    // marks nothing).
    // What a message to several left for this partner's history is there
    // before the window reads it.
    GravarPendentes(int(FPendentes.size()), usuario);
    auto *conversa = new TFrmUsuario(nullptr);
    const QString chave = ChaveUsuario(usuario);
    FJanelas.insert(chave, conversa);
    conversa->FUserLocal = FUsuarioLocal;
    conversa->FUserRemoto = usuario;
    connect(conversa, &TFrmUsuario::naoLidaMudou, this,
            [this, conversa](bool naoLida) { emit naoLidaMudou(conversa, naoLida); });
    // What it had typed waits for the partner's next window.
    const QString rascunho = ChaveRascunho(usuario);
    connect(conversa, &TFrmUsuario::fechada, this, [this, conversa, rascunho] {
        const QString texto = conversa->Rascunho();
        if (texto.isEmpty())
            FRascunhos.remove(rascunho);
        else
            FRascunhos.insert(rascunho, texto);
    });
    // Ready to receive (title, history) before it is first shown.
    conversa->Preparar();
    conversa->DefinirRascunho(FRascunhos.take(rascunho));
    const auto online = FOnline.constFind(chave);
    conversa->DefinirPresenca(online == FOnline.cend() ? TFrmUsuario::TPresenca::Desconhecida
                              : *online                ? TFrmUsuario::TPresenca::Online
                                                       : TFrmUsuario::TPresenca::Offline);
    conversa->DefinirServidorAlcancavel(FConectado);
    conversa->DefinirEstadoParceiro(FEstados.value(chave));
    conversa->DefinirSilencio(FSilencio);
    return conversa;
}

TFrmUsuario *TRoteadorConversas::Obter(const QString &usuario)
{
    TFrmUsuario *conversa = Conversa(usuario);
    return conversa ? conversa : Criar(usuario);
}

void TRoteadorConversas::Mostrar(TFrmUsuario *conversa)
{
    if (!FSemMostrar)
        conversa->MostrarSemAtivar();
}

TFrmUsuario *TRoteadorConversas::Abrir(const QString &usuario)
{
    TFrmUsuario *conversa = Obter(usuario);
    if (FSemMostrar)
        return conversa;
    RestaurarJanela(conversa);
    conversa->FocarDigitacao();
    return conversa;
}

void TRoteadorConversas::Entregar(const TMsgRecebida &msg, bool aviso)
{
    if (msg.Origem.trimmed().isEmpty())
        return;
    TFrmUsuario *conversa = Obter(msg.Origem);
    Mostrar(conversa);
    if (aviso)
        conversa->ReceberAviso(msg);
    else
        conversa->ReceberMensagem(msg);
}

void TRoteadorConversas::Preparar(const QString &origem)
{
    if (origem.trimmed().isEmpty())
        return;
    Mostrar(Obter(origem));
}

void TRoteadorConversas::DefinirPresenca(const QString &usuario, bool online)
{
    if (usuario.trimmed().isEmpty())
        return;
    FOnline.insert(ChaveUsuario(usuario), online);
    if (TFrmUsuario *c = Conversa(usuario))
        c->DefinirPresenca(online ? TFrmUsuario::TPresenca::Online : TFrmUsuario::TPresenca::Offline);
}

void TRoteadorConversas::DefinirConexao(bool conectado)
{
    FConectado = conectado;
    for (TFrmUsuario *c : Conversas())
        c->DefinirServidorAlcancavel(conectado);
}

QString TRoteadorConversas::Rascunho(const QString &usuario) const
{
    return FRascunhos.value(ChaveRascunho(usuario));
}

void TRoteadorConversas::MarcarEntregue(const TEntrega &entrega)
{
    if (TFrmUsuario *c = Conversa(entrega.Destino))
        c->MarcarEntregue(entrega.Seq);
}

void TRoteadorConversas::DefinirEstado(const QString &usuario, const QString &estado)
{
    FEstados.insert(ChaveUsuario(usuario), estado);
    if (TFrmUsuario *c = Conversa(usuario))
        c->DefinirEstadoParceiro(estado);
}

void TRoteadorConversas::DefinirSilencio(bool silencio)
{
    FSilencio = silencio;
    for (TFrmUsuario *c : Conversas())
        c->DefinirSilencio(silencio);
}

void TRoteadorConversas::RegistrarEnviada(const QStringList &destinos, const QString &texto, const QString &para,
                                          const std::vector<quint64> &seqs)
{
    const QDateTime agora = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < destinos.size(); ++i) {
        const quint64 seq = size_t(i) < seqs.size() ? seqs[size_t(i)] : 0;
        if (TFrmUsuario *c = Conversa(destinos[i])) {
            c->RegistrarEnviada(texto, para, seq);
            continue;
        }
        // No window (with hundreds of addressees there would be hundreds):
        // the history gets what a window would have written.
        FPendentes.push_back({destinos[i],
                              {QString(), TFrmUsuario::CabecalhoPara(agora.date(), agora.time(), FUsuarioLocal, para,
                                                                     destinos[i]),
                               texto}});
    }
    FFalhaPendenteRelatada = false;
    if (!FGravador) {
        FGravador = new QTimer(this);
        FGravador->setInterval(0);
        connect(FGravador, &QTimer::timeout, this, [this] { GravarPendentes(16); });
    }
    if (!FPendentes.empty())
        FGravador->start();
}

void TRoteadorConversas::GravarPendentes(int quantos, const QString &soDe)
{
    const QString chave = ChaveUsuario(soDe);
    for (auto it = FPendentes.begin(); it != FPendentes.end() && quantos > 0;) {
        if (!soDe.isEmpty() && ChaveUsuario(it->parceiro) != chave) {
            ++it;
            continue;
        }
        QString falha;
        if (!TFrmUsuario::AnexarSemJanela(it->parceiro, it->linhas, &falha) && !FFalhaPendenteRelatada) {
            FFalhaPendenteRelatada = true;
            emit falhaHistorico(falha);
        }
        it = FPendentes.erase(it);
        --quantos;
    }
    if (FPendentes.empty() && FGravador)
        FGravador->stop();
}

} // namespace velurin
