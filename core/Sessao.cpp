#include "Sessao.h"

#include "Arquivos.h"
#include "Senha.h"
#include "VelurinMensagens.h"

#include <QCoreApplication>
#include <QTimer>

namespace velurin {

// The messaging thread's receiver: every call arrives on the session's
// thread and becomes the session's signal.
class TSessao::Receptor : public TReceptorMensagens
{
public:
    explicit Receptor(TSessao *sessao) : FSessao(sessao) {}
    void MensagemRecebida(const TMsgRecebida &msg) override
    {
        // A file's notice: the file is offered on the server already.
        if (msg.Arquivo != 0 && FSessao->FArquivos)
            FSessao->FArquivos->Olhar();
        emit FSessao->mensagemRecebida(msg);
    }
    void AvisoRecebido(const TMsgRecebida &msg) override { emit FSessao->avisoRecebido(msg); }
    void MensagensPendentes(const QString &origem) override { emit FSessao->mensagensPendentes(origem); }
    void PresencaMudou(const TUserStatus &status) override { emit FSessao->presencaMudou(status); }
    void Iniciada() override { emit FSessao->iniciada(); }
    void UsuarioChegou(const QString &usuario) override { emit FSessao->usuarioChegou(usuario); }
    void Notificacao(const QString &texto, bool erro) override { emit FSessao->notificacao(texto, erro); }
    void EstadoConexaoMudou(const TEstadoConexao &estado) override { emit FSessao->estadoConexao(estado); }
    void EncerramentoPedido() override { emit FSessao->encerramentoPedido(); }
    void MensagemEntregue(const TEntrega &entrega) override { emit FSessao->mensagemEntregue(entrega); }
    void EstadoMudou(const TEstadoUsuario &estado) override { emit FSessao->estadoMudou(estado); }

private:
    TSessao *FSessao;
};

QString TextoResultado(const TResposta &resposta)
{
    switch (resposta.resultado) {
    case TResultado::Aceito:
        return {};
    case TResultado::NaoCadastrado:
        return QStringLiteral("Usuário não Cadastrado!");
    case TResultado::SenhaNaoConfere:
        return QStringLiteral("Senha não confere!");
    case TResultado::JaCadastrado:
        return QStringLiteral("Usuário já cadastrado!");
    case TResultado::SemConexao:
    case TResultado::Falhou:
        break;
    }
    return resposta.detalhe;
}

QString TextoSenhaProvisoria(const QString &usuario)
{
    return QStringLiteral("A senha de %1 foi dada pelo administrador: escolha uma senha sua (Cadastrar, com o próprio "
                          "nome). Até lá as mensagens de %1 não são enviadas.")
        .arg(usuario);
}

QString TextoAguardando(int restantes, const QString &usuario)
{
    if (restantes == 1)
        return QStringLiteral("1 mensagem não enviada aguarda o próximo login de %1.").arg(usuario);
    return QStringLiteral("%1 mensagens não enviadas aguardam o próximo login de %2.").arg(restantes).arg(usuario);
}

QString TextoInicio()
{
    return QStringLiteral("Cliente \"Velurin\" Inicializado!");
}

QString TextoChegada(const QString &usuario)
{
    return QStringLiteral("Usuário ") + usuario + QStringLiteral(" conectado...");
}

namespace {

constexpr int kLimiteDestruicaoMs = 3000;

// A connection for one short operation of the session; it reports nothing
// itself (the session's caller shows what comes out).
struct ConexaoAvulsa
{
    TMyConexao conexao;
    ConexaoAvulsa() = default;
    // As `usuario`, on a private database (TMyConexao(usuario)).
    explicit ConexaoAvulsa(const QString &usuario) : conexao(usuario) {}
    ~ConexaoAvulsa()
    {
        try {
            conexao.Desconectar(true);
        } catch (const db::Error &) {
        }
    }
};

TResposta SemConexao(const TMyConexao &conexao)
{
    return {TResultado::SemConexao, {}, conexao.MsgErro()};
}

} // namespace

TSessao::TSessao(QObject *parent)
    : QObject(parent)
    , FReceptor(std::make_unique<Receptor>(this))
{
}

TSessao::~TSessao()
{
    // Not ended through Encerrar (an owner that goes at once), or not in
    // time: the thread still gets a few seconds to write the queue and the
    // departure, then it is cut off. Nothing it hands over meanwhile is
    // taken, so nothing is acknowledged.
    FArquivos.reset();
    for (std::unique_ptr<TVelurinMensagens> *t : {&FThread, &FAbandonada}) {
        if (!*t)
            continue;
        (*t)->PedirFim(kLimiteDestruicaoMs);
        if (!(*t)->Aguardar(kLimiteDestruicaoMs + 500)) {
            (*t)->Abortar();
            (*t)->Aguardar(-1);
        }
        t->reset();
    }
    EsquecerSenha();
}

void TSessao::EsquecerSenha()
{
    if (FBancoSenha.isEmpty())
        return;
    TMyConexao::EsquecerSenhaSessao(FBancoSenha, FContaSenha);
    FBancoSenha.clear();
    FContaSenha.clear();
}

QString TSessao::Servidor() const
{
    return TMyConexao().HostName();
}

TResposta TSessao::Verificar(const QString &usuario, const QString &senha)
{
    FUsuarioVerificado.clear();
    FSenhaVerificada.clear();
    ConexaoAvulsa c;
    // On a private database the login is an attach of the user's own: the
    // account of Defaults.ini attaches only to find out the mode, once.
    if (c.conexao.ModoConhecido() != TModoBanco::Privado && !c.conexao.Conectar())
        return SemConexao(c.conexao);
    if (c.conexao.ConectarUsuarios(usuario, senha)) {
        // Its session attaches with the same password (Iniciar).
        TResposta r{TResultado::Aceito, c.conexao.Usuario(), {}};
        if (c.conexao.ModoConhecido() == TModoBanco::Privado) {
            FUsuarioVerificado = c.conexao.Usuario();
            FSenhaVerificada = senha;
            r.trocarSenha = c.conexao.TrocarSenha();
        }
        return r;
    }
    return {c.conexao.Resultado(), {}, c.conexao.MsgErro()};
}

bool TSessao::Alcancavel(QString *erro)
{
    ConexaoAvulsa c;
    if (c.conexao.Conectar())
        return true;
    if (erro)
        *erro = c.conexao.MsgErro();
    return false;
}

TResposta TSessao::Cadastrar(const QString &usuario, const QString &senha)
{
    ConexaoAvulsa c;
    if (!c.conexao.Conectar())
        return SemConexao(c.conexao);
    if (!c.conexao.CadastrarUsuarios(usuario, senha, FThread ? FUsuario : QString()))
        return {c.conexao.Resultado(), {}, c.conexao.MsgErro()};
    try {
        c.conexao.Desconectar(true);    // commits
    } catch (const db::Error &erro) {
        return {TResultado::Falhou, {}, erro.message()};
    }
    const QString cadastrado = c.conexao.NomeCadastrado();
    return {TResultado::Aceito, cadastrado.isEmpty() ? MaiusculasNome(usuario) : cadastrado, {}};
}

bool TSessao::Iniciar(const QString &usuario, QStringList *outros, QString *erro)
{
    if (FThread)
        return false;
    EsquecerSenha();
    TRecursosBanco recursos;
    bool recursosLidos = false;
    {
        // On a private database the session's connections attach as the
        // user, with the password its login was checked with; it is kept
        // for them while the session lasts.
        ConexaoAvulsa c(usuario);
        if (!FSenhaVerificada.isEmpty() && FUsuarioVerificado == usuario) {
            FBancoSenha = c.conexao.ChaveBanco();
            FContaSenha = usuario;
            TMyConexao::GuardarSenhaSessao(FBancoSenha, FContaSenha, FSenhaVerificada);
        }
        FUsuarioVerificado.clear();
        FSenhaVerificada.clear();
        if (!c.conexao.Conectar()) {
            if (erro)
                *erro = c.conexao.MsgErro();
            EsquecerSenha();
            return false;
        }
        c.conexao.SetUsuario(usuario);
        try {
            recursos = TVelurinMensagens::ConsultarRecursos(c.conexao);
            recursosLidos = true;
        } catch (const db::Error &) {
            // The thread asks again once connected.
        }
        if (outros) {
            outros->clear();
            for (const auto &u : c.conexao.UserList())
                outros->append(u->Usuario);
        }
    }
    FUsuario = usuario;
    FEncerrando = false;
    FThread = std::make_unique<TVelurinMensagens>(usuario, this, FReceptor.get());
    FThread->SetPausaCiclo(FPausaCiclo);
    FThread->SetEventos(FEventos);
    FThread->DefinirEstado(FEstado);
    if (recursosLidos)
        FThread->DefinirRecursos(recursos);
    connect(FThread.get(), &QThread::finished, this, &TSessao::AoFimDaThread, Qt::QueuedConnection);
    FThread->Executar();
    FArquivos = std::make_unique<TArquivos>(usuario);
    FArquivos->DefinirPausa(FPausaCiclo);
    FArquivos->Iniciar();
    return true;
}

bool TSessao::Enviar(const QString &destino, const QString &cmd, const QString &texto, QString *erro, quint64 *seq)
{
    return EnfileirarMsg(FUsuario, destino, cmd, texto, erro, {}, seq);
}

bool TSessao::EnviarVarios(const QStringList &destinos, const QString &texto, bool todos, QString *erro,
                           std::vector<quint64> *seqs, QStringList *enviados, QString *marca)
{
    // One ordinary row per addressee, each once: a name given twice (in
    // any case) is one addressee, and the user is not its own.
    QStringList unicos;
    QSet<QString> vistos{ChaveUsuario(FUsuario)};
    for (const QString &d : destinos) {
        const QString chave = ChaveUsuario(d.trimmed());
        if (chave.isEmpty() || vistos.contains(chave))
            continue;
        vistos.insert(chave);
        unicos << d.trimmed();
    }
    // Where the database has no room for the mark, the messages go plain.
    const bool marcar = (unicos.size() > 1 || todos) && (!FThread || FThread->VariosDisponivel());
    const QString para = marcar ? CodificarPara(unicos, todos) : QString();
    if (!EnfileirarMsgs(FUsuario, unicos, QStringLiteral("MSG"), texto, para, erro, seqs))
        return false;
    if (enviados)
        *enviados = unicos;
    if (marca)
        *marca = para;
    return true;
}

bool TSessao::VariosDisponivel() const
{
    return FThread && FThread->VariosDisponivel();
}

bool TSessao::EstadoDisponivel() const
{
    return FThread && FThread->EstadoDisponivel();
}

void TSessao::DefinirEstado(const QString &valor)
{
    FEstado = valor;
    if (FThread)
        FThread->DefinirEstado(valor);
}

bool TSessao::CadastradosComo(const QString &usuario, const QStringList &nomes, QStringList *guardados,
                              QStringList *desconhecidos, QString *erro)
{
    ConexaoAvulsa c(usuario);
    if (!c.conexao.Conectar()) {
        if (erro)
            *erro = c.conexao.MsgErro();
        return false;
    }
    try {
        db::Query *q = c.conexao.Query1();
        q->setSql({QStringLiteral("SELECT USUARIO FROM VELURIN_USER")});
        q->open();
        QHash<QString, QString> todos;
        for (; !q->eof(); q->next()) {
            const QString n = q->fieldByName(QStringLiteral("USUARIO")).asString().trimmed();
            todos.insert(ChaveUsuario(n), n);
        }
        q->close();
        for (const QString &n : nomes) {
            const QString stored = todos.value(ChaveUsuario(n.trimmed()));
            if (stored.isEmpty()) {
                if (desconhecidos)
                    *desconhecidos << n;
            } else if (guardados) {
                *guardados << stored;
            }
        }
        return true;
    } catch (const db::Error &e) {
        if (erro)
            *erro = e.message();
        return false;
    }
}

void TSessao::Encerrar(int limiteMs)
{
    if (FEncerrando)
        return;
    if (!FThread) {
        FEncerrando = true;
        QTimer::singleShot(0, this, [this] { Concluir(true); });
        return;
    }
    FEncerrando = true;
    FLimiteFim = limiteMs;
    if (FArquivos)
        FArquivos->PedirFim();      // waited for when the session is concluded
    FThread->PedirFim(limiteMs);
    // Out of time: whatever waits for the server is cut off, and the thread
    // gets a little longer to finish; after that the session ends without it.
    FPrazo = new QTimer(this);
    FPrazo->setSingleShot(true);
    connect(FPrazo, &QTimer::timeout, this, [this] {
        if (!FThread)
            return;
        FThread->Abortar();
        QTimer::singleShot(1500, this, [this] {
            if (FThread && FEncerrando)
                Concluir(false);
        });
    });
    FPrazo->start(std::max(0, limiteMs));
}

void TSessao::AoFimDaThread()
{
    if (!FThread || !FEncerrando) {
        // The thread cannot end by itself; whatever ended it, the session
        // is over.
        if (FThread && FThread->isFinished()) {
            FEncerrando = true;
            Concluir(FThread->SaidaRegistrada());
        }
        return;
    }
    Concluir(FThread->SaidaRegistrada());
}

void TSessao::Concluir(bool saidaRegistrada)
{
    // What is under way goes on at the next login.
    FArquivos.reset();
    if (FPrazo) {
        FPrazo->stop();
        FPrazo->deleteLater();
        FPrazo = nullptr;
    }
    if (FThread) {
        if (FThread->isFinished()) {
            FThread.reset();
            if (!FAbandonada)
                EsquecerSenha();
        } else {
            // It did not finish in time: the session is over without it; it
            // is only waited for when the session object goes.
            FAbandonada = std::move(FThread);
        }
    }
    FEncerrando = false;
    TFimSessao fim{saidaRegistrada, TamanhoDataList()};
    emit encerrada(fim);
}

} // namespace velurin
