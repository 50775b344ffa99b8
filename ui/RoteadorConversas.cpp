#include "RoteadorConversas.h"

#include "LocalizarJanela.h"
#include "Mensagens.h"
#include "PainelArquivos.h"
#include "UUsuario.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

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
    // The files with this partner that are still open, quietly: they were
    // told when they came.
    conversa->DefinirArquivos(FArquivos, MotivoSemArquivos());
    connect(conversa, &TFrmUsuario::ofertaDecidida, this, [this](qint32 arquivo) {
        FOfertas.remove(arquivo);
        FDecididas.insert(arquivo);
    });
    for (const TOfertaArquivo &o : std::as_const(FOfertas))
        if (ChaveUsuario(o.Origem) == chave)
            conversa->PainelArquivos->MostrarOferta(o);
    for (const TTransferencia &t : std::as_const(FTransferencias)) {
        const bool comEle = t.Envio ? std::any_of(t.Destinos.begin(), t.Destinos.end(),
                                                  [&chave](const QString &d) { return ChaveUsuario(d) == chave; })
                                    : ChaveUsuario(t.Origem) == chave;
        if (comEle)
            conversa->PainelArquivos->MostrarTransferencia(t);
    }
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
    AnexarPendente({}, {});
}

void TRoteadorConversas::AnexarPendente(const QString &parceiro, const QStringList &linhas)
{
    if (!linhas.isEmpty())
        FPendentes.push_back({parceiro, linhas});
    FFalhaPendenteRelatada = false;
    if (!FGravador) {
        FGravador = new QTimer(this);
        FGravador->setInterval(0);
        connect(FGravador, &QTimer::timeout, this, [this] { GravarPendentes(16); });
    }
    if (!FPendentes.empty())
        FGravador->start();
}

// ---- files ---------------------------------------------------------------

void TRoteadorConversas::DefinirArquivos(TArquivos *arquivos)
{
    if (FArquivos == arquivos && arquivos)
        return;
    if (FArquivos)
        FArquivos->disconnect(this);
    EsquecerArquivos();
    FArquivos = arquivos;
    if (arquivos) {
        connect(arquivos, &TArquivos::ofertaRecebida, this, &TRoteadorConversas::ReceberOferta);
        connect(arquivos, &TArquivos::ofertaRetirada, this, &TRoteadorConversas::RetirarOferta);
        connect(arquivos, &TArquivos::transferenciaMudou, this, &TRoteadorConversas::AtualizarTransferencia);
        connect(arquivos, &TArquivos::decisao, this, &TRoteadorConversas::ReceberDecisao);
        connect(arquivos, &TArquivos::indisponivel, this, [this](const QString &texto) {
            FArquivosIndisponiveis = texto.isEmpty() ? QStringLiteral("O banco de dados não aceita arquivos.") : texto;
            AvisarArquivos();
        });
        // The session ends: what is under way goes on at the next login.
        connect(arquivos, &QObject::destroyed, this, [this] {
            EsquecerArquivos();
            AvisarArquivos();
        });
        // Whether the database takes files is known once the thread has
        // asked the server; until then the windows say they wait for it.
        connect(arquivos, &TArquivos::disponivel, this, &TRoteadorConversas::AvisarArquivos);
    }
    AvisarArquivos();
    // Offers the session found before anything was connected (each also
    // comes by its signal: shown once).
    if (arquivos)
        for (const TOfertaArquivo &o : arquivos->Ofertas())
            ReceberOferta(o);
}

void TRoteadorConversas::EsquecerArquivos()
{
    FArquivosIndisponiveis.clear();
    FOfertas.clear();
    FDecididas.clear();
    FTransferencias.clear();
    FDestinosEnvios.clear();
    FEnviosRegistrados.clear();
}

QString TRoteadorConversas::MotivoSemArquivos() const
{
    if (!FArquivos)
        return QStringLiteral("Conecte-se para enviar arquivos.");
    if (!FArquivosIndisponiveis.isEmpty())
        return FArquivosIndisponiveis;
    if (!FArquivos->Disponivel())
        return QStringLiteral("Aguardando o servidor para enviar arquivos...");
    return {};
}

void TRoteadorConversas::AvisarArquivos()
{
    const QString motivo = MotivoSemArquivos();
    for (TFrmUsuario *c : Conversas())
        c->DefinirArquivos(FArquivos, motivo);
    emit arquivosMudaram();
}

void TRoteadorConversas::ReceberOferta(const TOfertaArquivo &oferta)
{
    if (oferta.Arquivo == 0 || oferta.Origem.trimmed().isEmpty() || FOfertas.contains(oferta.Arquivo)
        || FDecididas.contains(oferta.Arquivo))
        return;
    // As a message: the sender's window, without the keyboard.
    TFrmUsuario *conversa = Obter(oferta.Origem);
    Mostrar(conversa);
    conversa->MostrarOferta(oferta);
    FOfertas.insert(oferta.Arquivo, oferta);
}

void TRoteadorConversas::RetirarOferta(qint32 arquivo, const QString &texto)
{
    FOfertas.remove(arquivo);
    for (TFrmUsuario *c : Conversas())
        c->RetirarOferta(arquivo, texto);
}

void TRoteadorConversas::AtualizarTransferencia(const TTransferencia &t)
{
    if (t.Terminada())
        FTransferencias.remove(t.Chave);
    else
        FTransferencias.insert(t.Chave, t);
    if (!t.Envio) {
        if (t.Arquivo != 0) {
            FOfertas.remove(t.Arquivo);
            // A save that failed leaves the offer to the session, which
            // may offer it again.
            if (t.EtapaAtual == TTransferencia::Etapa::Falhou)
                FDecididas.remove(t.Arquivo);
        }
        if (TFrmUsuario *c = Conversa(t.Origem))
            c->MostrarTransferencia(t);
        return;
    }
    FDestinosEnvios.insert(t.Chave, t.Destinos);
    // On the server: each addressee's conversation keeps "Enviou o
    // arquivo ...", as the addressee's does; once per send.
    const bool registrar = t.EtapaAtual == TTransferencia::Etapa::Oferecido && !FEnviosRegistrados.contains(t.Chave);
    if (registrar)
        FEnviosRegistrados.insert(t.Chave);
    const QString para = t.Destinos.size() > 1 ? CodificarPara(t.Destinos) : QString();
    const QDateTime agora = QDateTime::currentDateTime();
    for (const QString &destino : t.Destinos) {
        if (TFrmUsuario *c = Conversa(destino)) {
            c->MostrarTransferencia(t);
            if (registrar)
                c->RegistrarArquivoEnviado(t, para);
        } else if (registrar) {
            AnexarPendente(destino, {QString(),
                                     TFrmUsuario::CabecalhoPara(agora.date(), agora.time(), FUsuarioLocal, para, destino),
                                     TextoAvisoArquivoCurto(t.Nome, t.Tamanho)});
        }
    }
}

void TRoteadorConversas::ReceberDecisao(const TDecisaoArquivo &d)
{
    if (d.Destino.trimmed().isEmpty())
        return;
    TFrmUsuario *conversa = Conversa(d.Destino);
    // A file sent to this addressee alone brings its conversation up, as
    // a message would; one sent to several does not open a window per
    // addressee (its history gets the line).
    if (!conversa && FDestinosEnvios.value(d.Chave).size() <= 1) {
        conversa = Obter(d.Destino);
        Mostrar(conversa);
    }
    if (conversa) {
        conversa->RegistrarDecisao(d);
        return;
    }
    const QDateTime agora = QDateTime::currentDateTime();
    AnexarPendente(d.Destino, {QString(), TFrmUsuario::Cabecalho(agora.date(), agora.time(), d.Destino),
                               TPainelArquivos::TextoDecisao(d)});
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
