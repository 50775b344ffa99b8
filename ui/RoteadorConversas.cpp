#include "RoteadorConversas.h"

#include "LocalizarJanela.h"
#include "Mensagens.h"
#include "UUsuario.h"

namespace velurin {

TRoteadorConversas::TRoteadorConversas(QObject *parent)
    : QObject(parent)
{
}

TRoteadorConversas::~TRoteadorConversas()
{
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

} // namespace velurin
