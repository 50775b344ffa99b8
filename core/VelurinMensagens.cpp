#include "VelurinMensagens.h"

#include "Arquivos.h"
#include "ErrosBanco.h"
#include "Presenca.h"
#include "Win1252.h"
#include "db/Eventos.h"

#include <QCoreApplication>

#include <ibase.h>

#include <algorithm>

// The message table protocol, as every workstation speaks it.
//
// VELURIN_MSG holds one row per message. The sender writes it with FLAG
// "NO" (pending), reusing one of its own rows that reads "OK" (delivered)
// or inserting a new one when it has none:
//   SELECT ID, FLAG FROM VELURIN_MSG WHERE ORIGEM = :ORIGEM AND FLAG = :FLAG
//   UPDATE VELURIN_MSG SET ORIGEM = .., DESTINO = .., COMANDO = .., MENSAGEM = ..,
//          DATA = .., HORAS = .., FLAG = 'NO' WHERE ID = :ID
//   INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) ..
// The addressee selects its rows that read "NO" (oldest first, in bounded
// batches), hands each to the windows and sets it to "OK":
//   SELECT FIRST n ID, ORIGEM, .. FROM VELURIN_MSG WHERE DESTINO = :DESTINO AND FLAG = :FLAG
//          ORDER BY DATA, HORAS, ID
//   UPDATE VELURIN_MSG SET FLAG = :FLAG WHERE ID = :ID
// COMANDO is "MSG" (a text), "AVS" (an attention call: the addressee plays
// Aviso.wav) or "OFF" (the addressee's program ends); any other command is
// only acknowledged. No row is ever deleted.
//
// VELURIN_USER.ONLINE is presence: every running workstation writes "OK"
// for its own user about every two seconds; now and then (on a sweep, no
// more often than every sixth cycle, nor than six times the longest cycle
// an older workstation takes) it sets "NO" for each other user it reads as
// "OK", so a program that died drops out of sight. A program that ends
// normally writes "OFF" for its own user as its last statement. Anything
// but "OK" reads as offline; sweeps never touch other values.
//
// The database posts the event VELURIN_MSG_<DESTINO in upper case> when a
// row becomes pending (trigger VELURIN_MSG_EVENTO): the addressee reads at
// once instead of at its next cycle. Workstations that only poll neither
// notice nor need it.
//
// Newer databases have three things more, which older workstations never
// name: VELURIN_MSG.PARA, the addressees of a message sent to several (one
// ordinary row per addressee, each with the same PARA; NULL otherwise; see
// CodificarPara), VELURIN_USER.ESTADO, the user's own "DISPONIVEL",
// "AUSENTE" or "OCUPADO" written with its "OK" (presence stays "OK"), and
// the event VELURIN_ENT_<ORIGEM in upper case>, posted when a row is
// acknowledged (trigger VELURIN_MSG_ENTREGA): the sender marks the message
// delivered at once, or else finds its row "OK" at its next pass. A sender
// about to reuse a row of its own reads it "OK" first, and so marks it
// delivered before it is reused. On a database without them these features
// are off (the user is told once); everything else works as before.
//
// Values read back (COMANDO, ONLINE) are compared trimmed, case significant.
// What a workstation writes becomes visible to the others at its commit: a
// batch of messages with the presence "OK" in a full cycle, each
// acknowledgement on its own.

namespace velurin {

namespace {

const QString kOk = QStringLiteral("OK");
const QString kNo = QStringLiteral("NO");
const QString kOff = QStringLiteral("OFF");

constexpr int kLoteEscrita = 50;       // queue entries written per commit
constexpr int kLoteLeitura = 50;       // pending rows read per batch
constexpr int kLimiteOperacaoMs = 10000;
constexpr int kPausaReconexaoMs = 2000;

enum TipoEvento { evPronto, evPostado, evPerdido, evFalhou };

} // namespace

QString TVelurinMensagens::Linha::chave() const
{
    return QStringLiteral("%1\x1f%2\x1f%3\x1f%4\x1f%5\x1f%6")
        .arg(id)
        .arg(origem, comando, data.date().toString(Qt::ISODate), horas.time().toString(Qt::ISODateWithMs), texto);
}

// ------------------------------------------------------------- TThreadBase

TThreadBase::TThreadBase(const QString &Usuario)
    : FConexao(std::make_unique<TMyConexao>(Usuario))
    , FLocalUser(Usuario)
{
}

TThreadBase::~TThreadBase()
{
    Terminar();
    wait();
}

QString TThreadBase::LocalUser() const
{
    QMutexLocker lock(&FLock);
    return FLocalUser;
}

void TThreadBase::Terminar()
{
    requestInterruption();
    QMutexLocker lock(&FLock);
    FDespertar.wakeAll();
}

void TThreadBase::Acordar()
{
    QMutexLocker lock(&FLock);
    FAcordado = true;
    FDespertar.wakeAll();
}

bool TThreadBase::Pausar(int ms, bool acordavel)
{
    QDeadlineTimer prazo(std::max(0, ms));
    QMutexLocker lock(&FLock);
    for (;;) {
        if (isInterruptionRequested())
            return false;
        if (acordavel && FAcordado) {
            FAcordado = false;
            return true;
        }
        if (prazo.hasExpired() || !FDespertar.wait(&FLock, prazo))
            return false;
    }
}

// ------------------------------------------------------- TVelurinMensagens

TVelurinMensagens::TVelurinMensagens(const QString &Usuario, QObject *contexto, TReceptorMensagens *receptor)
    : TThreadBase(Usuario)
    , FContexto(contexto)
    , FReceptor(receptor)
    , FTransacaoVarredura(std::make_unique<db::Transaction>())
    , FVarredura(std::make_unique<db::Query>(FConexao->Banco()))
    , FTransacaoConsulta(std::make_unique<db::Transaction>())
    , FConsulta(std::make_unique<db::Query>(FConexao->Banco()))
    , FSonda(std::make_unique<db::Query>(FConexao->Banco()))
{
    db::Database *banco = FConexao->Banco();
    banco->operationTimeoutMs = kLimiteOperacaoMs;
    // A row another workstation holds (a sweep of its own presence that has
    // not committed yet) is waited for only briefly.
    FConexao->Transacao()->params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                     QStringLiteral("wait"), QStringLiteral("lock_timeout=1")};

    // Sweeps run in a transaction of their own that never waits and commits
    // at once. Held until the end of the cycle, two workstations sweeping
    // each other deadlocked; a row that is locked belongs to a program that
    // is writing its own "OK" right now, and skipping it is the right answer.
    FTransacaoVarredura->params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                   QStringLiteral("nowait")};
    FTransacaoVarredura->setDatabase(banco);
    FVarredura->setTransaction(FTransacaoVarredura.get());
    FVarredura->setSql({QStringLiteral("UPDATE VELURIN_USER SET ONLINE = :ONLINE"),
                        QStringLiteral("WHERE USUARIO = :USUARIO")});

    // Settling a lost commit: a row that an unfinished transaction wrote is
    // waited for (no_rec_version), a little, so its fate is known.
    FTransacaoConsulta->params = {QStringLiteral("read_committed"), QStringLiteral("no_rec_version"),
                                  QStringLiteral("wait"), QStringLiteral("lock_timeout=5"), QStringLiteral("read")};
    FTransacaoConsulta->setDatabase(banco);
    FConsulta->setTransaction(FTransacaoConsulta.get());
    FSonda->setSql({QStringLiteral("SELECT 1 FROM RDB$DATABASE")});
}

TVelurinMensagens::~TVelurinMensagens()
{
    // Stop before the members the thread uses go away. Whoever owns the
    // thread waits for its end before destroying it; this is the last
    // resort of an owner that could not.
    if (isRunning()) {
        PedirFim(0);
        Abortar();
    }
    Aguardar(-1);
}

bool TVelurinMensagens::Aguardar(int limiteMs)
{
    QDeadlineTimer prazo(limiteMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(limiteMs));
    const bool noReceptor = FContexto && QThread::currentThread() == FContexto->thread();
    while (!wait(20)) {
        if (noReceptor)
            QCoreApplication::removePostedEvents(FContexto, QEvent::MetaCall);
        if (prazo.hasExpired())
            return false;
    }
    return true;
}

void TVelurinMensagens::PedirFim(int limiteMs)
{
    FPrazoFinal = FRelogio.isValid() ? FRelogio.elapsed() + std::max(0, limiteMs - 250) : -1;
    Terminar();
}

void TVelurinMensagens::Abortar()
{
    FConexao->Banco()->abort();
}

template <typename F>
bool TVelurinMensagens::Avisar(F f)
{
    if (!FReceptor || !FContexto)
        return true;
    if (QThread::currentThread() == FContexto->thread()) {
        f();
        return true;
    }
    // The call is an event for the receiver's thread; one that is thrown
    // away unrun (the receiver went) leaves `feito` false.
    bool feito = false;
    QMetaObject::invokeMethod(FContexto, [&] {
        f();
        feito = true;
    }, Qt::BlockingQueuedConnection);
    return feito;
}

void TVelurinMensagens::Notificar(const QString &texto, bool erro)
{
    Avisar([&] { FReceptor->Notificacao(texto, erro); });
}

// ---------------------------------------------------------------- the loop

void TVelurinMensagens::run()
{
    FRelogio.start();
    Avisar([&] { FReceptor->Iniciada(); });
    FUsuario = LocalUser();
    FPresenca.DefinirUsuarioLocal(FUsuario);
    if (FUsuario.isEmpty()) {
        // Nobody logged in: nothing to do until told to stop.
        while (!Terminado())
            Pausar(FPausaCiclo > 0 ? FPausaCiclo : 50);
        return;
    }

    // The queue of this user on this database is kept on disk from now on;
    // what an earlier run left there may have been written already.
    std::vector<quint64> lidas;
    QString erroFila;
    if (AbrirFilaSaida(FConexao->Banco()->databaseName, FUsuario, &lidas, &erroFila)) {
        for (const quint64 s : lidas)
            FIncertas.insert(s);
    } else {
        Notificar(QStringLiteral("As mensagens a enviar não podem ser guardadas em disco (%1): "
                                 "ficam só na memória enquanto o programa estiver aberto.")
                      .arg(erroFila),
                  true);
    }
    DefinirAvisoFila([this] {
        FFilaNova = true;
        Acordar();
    });

    qint64 proximoCiclo = 0;
    while (!Terminado()) {
        if (!FConexao->Banco()->connected()) {
            if (!Conectar()) {
                Pausar(kPausaReconexaoMs);
                continue;
            }
            proximoCiclo = 0;
        }
        try {
            if (Agora() >= proximoCiclo) {
                CicloCompleto();
                proximoCiclo = Agora() + FPausaCiclo;
            } else {
                AtenderDespertar();
            }
        } catch (const db::Error &erro) {
            TratarFalha(erro);
        } catch (const std::exception &erro) {
            TratarFalha(db::Error(QString::fromLocal8Bit(erro.what())));
        }
        // Until the next cycle, or earlier when an event or the queue calls.
        while (!Terminado() && Agora() < proximoCiclo && !FEventoPendente && !FFilaNova && !FEventosMudaram
               && !FEstadoNovo)
            Pausar(int(proximoCiclo - Agora()), true);
    }
    Finalizar();
}

void TVelurinMensagens::AtenderDespertar()
{
    const bool evento = FEventoPendente.exchange(false);
    const bool fila = FFilaNova.exchange(false);
    const bool estado = FEstadoNovo.exchange(false);
    if (evento)
        ++FPassagensPorEvento;
    if (evento || fila || estado)
        Passagem(estado);
    if (FEventosMudaram.exchange(false))
        InformarEventos(false);
}

// Events that came or went are told with the connection's state. That
// registration fails is told once, after a full cycle has just shown that
// the server itself answers (during an outage the event channel fails as
// everything else does), and when it is not just a registration that met
// another's on the server's event port.
void TVelurinMensagens::InformarEventos(bool depoisDeUmCiclo)
{
    if ((FConectado && FEventosAtivos) != FEventosInformados)
        InformarEstado();
    QMutexLocker lock(&FEventoLock);
    if (!depoisDeUmCiclo || FFalhaEventos.isEmpty() || FFalhaEventosInformada || FFalhasEventos < 3)
        return;
    FFalhaEventosInformada = true;
    const QString motivo = FFalhaEventos;
    lock.unlock();
    Notificar(QStringLiteral("Entrega instantânea indisponível (%1). As mensagens chegam pela consulta a cada "
                             "2 segundos.")
                  .arg(motivo),
              false);
}

bool TVelurinMensagens::Conectar()
{
    db::Database *banco = FConexao->Banco();
    if (banco->connected()) {
        try {
            banco->close();     // what is left of a lost connection
        } catch (const db::Error &) {
        }
    }
    if (!FConexao->Conectar()) {
        if (!FPerdaInformada) {
            FPerdaInformada = true;
            FConectado = false;
            Notificar(FConexao->MsgErro(), true);
            InformarEstado();
        }
        return false;
    }
    try {
        PrepararSessao();
    } catch (const db::Error &erro) {
        TratarFalha(erro);
        return false;
    }
    if (FPerdaInformada)
        Notificar(QStringLiteral("Conexão com o servidor restabelecida."), false);
    FPerdaInformada = false;
    const bool mudou = !FConectado || !FEstadoInformado;
    FConectado = true;
    FUltimoErro.clear();
    if (mudou)
        InformarEstado();
    return true;
}

// Once per connection: the name under which the database posts this user's
// event, and whether it posts it at all.
void TVelurinMensagens::PrepararSessao()
{
    if (FLarguraPresenca < 0)
        LerLarguraPresenca();
    if (!FRecursosLidos)
        LerRecursos();
    if (!FEventosPedidos || FOuvinte)
        return;
    db::Query *q = FConexao->Query1();
    q->setSql({QStringLiteral("SELECT 'VELURIN_MSG_' || UPPER(CAST(:USUARIO AS VARCHAR(20))) EVENTO,"),
               QStringLiteral("  'VELURIN_ENT_' || UPPER(CAST(:USUARIO AS VARCHAR(20))) EVENTO_ENTREGA,"),
               QStringLiteral("  (SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'VELURIN_MSG_EVENTO'"),
               QStringLiteral("     AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0) GATILHO"),
               QStringLiteral("FROM RDB$DATABASE")});
    q->paramByName(QStringLiteral("USUARIO")).setString(FUsuario);
    q->open();
    FNomeEvento = win1252::encode(q->fieldByName(QStringLiteral("EVENTO")).asString());
    FNomeEventoEntrega = FTemGatilhoEntrega ? win1252::encode(q->fieldByName(QStringLiteral("EVENTO_ENTREGA")).asString())
                                            : QByteArray();
    const bool gatilho = q->fieldByName(QStringLiteral("GATILHO")).asInteger() > 0;
    q->close();
    FConexao->Transacao()->commit();
    if (!gatilho) {
        FFalhaEventosInformada = true;
        Notificar(QStringLiteral("Entrega instantânea indisponível: o banco de dados não avisa as mensagens novas "
                                 "(falta a atualização do banco). As mensagens chegam pela consulta a cada "
                                 "2 segundos."),
                  false);
        FEventosPedidos = false;
        return;
    }
    IniciarEventos();
}

void TVelurinMensagens::LerLarguraPresenca()
{
    db::Query *q = FConexao->Query1();
    q->setSql({QStringLiteral("SELECT COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH) LARGURA"),
               QStringLiteral("FROM RDB$RELATION_FIELDS C JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = C.RDB$FIELD_SOURCE"),
               QStringLiteral("WHERE C.RDB$RELATION_NAME = 'VELURIN_USER' AND C.RDB$FIELD_NAME = 'ONLINE'")});
    q->open();
    FLarguraPresenca = q->isEmpty() ? 0 : q->fieldByName(QStringLiteral("LARGURA")).asInteger();
    q->close();
    FConexao->Transacao()->commit();
}

TRecursosBanco TVelurinMensagens::ConsultarRecursos(TMyConexao &conexao)
{
    db::Query *q = conexao.Query1();
    q->setSql({QStringLiteral("SELECT"),
               QStringLiteral("  (SELECT COUNT(*) FROM RDB$RELATION_FIELDS"),
               QStringLiteral("     WHERE RDB$RELATION_NAME = 'VELURIN_MSG' AND RDB$FIELD_NAME = 'PARA') PARA,"),
               QStringLiteral("  (SELECT COUNT(*) FROM RDB$RELATION_FIELDS"),
               QStringLiteral("     WHERE RDB$RELATION_NAME = 'VELURIN_USER' AND RDB$FIELD_NAME = 'ESTADO') ESTADO,"),
               QStringLiteral("  (SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = 'VELURIN_MSG_ENTREGA'"),
               QStringLiteral("     AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0) ENTREGA,"),
               QStringLiteral("  (SELECT COUNT(*) FROM RDB$RELATION_FIELDS"),
               QStringLiteral("     WHERE RDB$RELATION_NAME = 'VELURIN_MSG' AND RDB$FIELD_NAME = 'ARQUIVO') ARQUIVO"),
               QStringLiteral("FROM RDB$DATABASE")});
    q->open();
    TRecursosBanco r;
    r.para = q->fieldByName(QStringLiteral("PARA")).asInteger() > 0;
    r.estado = q->fieldByName(QStringLiteral("ESTADO")).asInteger() > 0;
    r.gatilhoEntrega = q->fieldByName(QStringLiteral("ENTREGA")).asInteger() > 0;
    r.arquivo = q->fieldByName(QStringLiteral("ARQUIVO")).asInteger() > 0;
    q->close();
    conexao.Transacao()->commit();
    return r;
}

void TVelurinMensagens::DefinirRecursos(const TRecursosBanco &r)
{
    FTemPara = r.para;
    FTemEstado = r.estado;
    FTemGatilhoEntrega = r.gatilhoEntrega;
    FTemArquivo = r.arquivo;
    FRecursosDados = true;
}

void TVelurinMensagens::LerRecursos()
{
    if (!FRecursosDados)
        DefinirRecursos(ConsultarRecursos(*FConexao));
    FRecursosLidos = true;
    if (!FTemPara || !FTemEstado)
        Notificar(QStringLiteral("O banco de dados não foi atualizado: mensagens a vários usuários e os estados "
                                 "Ausente e Ocupado ficam desligados. O administrador atualiza o banco com "
                                 "scripts/setup-firebird.sh."),
                  false);
}

void TVelurinMensagens::DefinirEstado(const QString &valor)
{
    {
        QMutexLocker lock(&FEstadoLock);
        if (FEstadoProprio == valor)
            return;
        FEstadoProprio = valor;
    }
    FEstadoNovo = true;
    Acordar();
}

QString TVelurinMensagens::EstadoProprio() const
{
    QMutexLocker lock(&FEstadoLock);
    return FEstadoProprio;
}

void TVelurinMensagens::IniciarEventos()
{
    {
        QMutexLocker lock(&FEventoLock);
        FFalhasEventos = 0;
        FFalhaEventos.clear();
    }
    db::Database *banco = FConexao->Banco();
    FOuvinte = std::make_unique<db::EventListener>(banco->params, banco->databaseName, FNomeEvento,
                                                   [this](db::EventListener::Kind k, const QString &erro) {
                                                       AoEvento(int(k), erro);
                                                   },
                                                   FNomeEventoEntrega);
    FOuvinte->start();
}

// On the listener's thread: note it and wake the worker.
void TVelurinMensagens::AoEvento(int tipo, const QString &erro)
{
    switch (db::EventListener::Kind(tipo)) {
    case db::EventListener::Kind::Ready:
    case db::EventListener::Kind::Posted: {
        FEventosAtivos = true;
        FEventoPendente = true;
        QMutexLocker lock(&FEventoLock);
        FFalhasEventos = 0;
        break;
    }
    case db::EventListener::Kind::Lost:
        FEventosAtivos = false;
        break;
    case db::EventListener::Kind::Failed: {
        FEventosAtivos = false;
        QMutexLocker lock(&FEventoLock);
        FFalhaEventos = erro;
        ++FFalhasEventos;
        break;
    }
    }
    FEventosMudaram = true;
    Acordar();
}

void TVelurinMensagens::InformarEstado()
{
    TEstadoConexao estado{FConectado, FConectado ? QString() : FConexao->MsgErro(), FConectado && FEventosAtivos};
    FEventosInformados = estado.Eventos;
    FEstadoInformado = true;
    Avisar([&] { FReceptor->EstadoConexaoMudou(estado); });
}

void TVelurinMensagens::ReportarErro(const QString &texto)
{
    // The same failure, cycle after cycle, is reported once.
    if (texto == FUltimoErro)
        return;
    FUltimoErro = texto;
    Notificar(texto, true);
}

void TVelurinMensagens::TratarFalha(const db::Error &erro)
{
    db::Database *banco = FConexao->Banco();
    if (erro.isConnectionLost() || banco->lost()) {
        const QString motivo = banco->timedOut()
                                   ? QStringLiteral("o servidor não respondeu em %1 segundos").arg(kLimiteOperacaoMs / 1000)
                                   : DescreverErroBanco(erro, FConexao->HostName(), FConexao->Database());
        FConexao->SetMsgErro(QStringLiteral("Erro ao conectar: ") + motivo);
        banco->abort();
        try {
            banco->close();
        } catch (const db::Error &) {
        }
        FTransacaoVarredura->abandon();
        FTransacaoConsulta->abandon();
        // The event channel went the same way, unnoticed while it was
        // idle: it starts anew with the next connection.
        if (FOuvinte) {
            FOuvinte->stop(300);
            FOuvinte.reset();
            FEventosAtivos = false;
        }
        // Nothing is said yet: a connection that comes back at once (a
        // glitch, a lost answer) is not an outage. The next connect tells.
        return;
    }
    // Anything else undoes the work of the pass; the queue keeps its entries.
    try {
        FConexao->Transacao()->rollback();
    } catch (const db::Error &) {
    }
    ReportarErro(erro.message());
}

// ------------------------------------------------------------ full cycle

void TVelurinMensagens::CicloCompleto()
{
    QElapsedTimer relogio;
    relogio.start();
    const int comandosAntes = FConexao->Comandos();

    // Every user's presence in one statement. The record version tells
    // whether a row was written since it was last read.
    db::Query *q = FConexao->Query1();
    q->setSql({FTemEstado ? QStringLiteral("SELECT USUARIO, ONLINE, ESTADO, RDB$RECORD_VERSION VERSAO FROM VELURIN_USER")
                          : QStringLiteral("SELECT USUARIO, ONLINE, RDB$RECORD_VERSION VERSAO FROM VELURIN_USER")});
    q->open();
    std::vector<TLeituraPresenca> lidas;
    QHash<QString, QString> estados;
    for (; !q->eof(); q->next()) {
        lidas.push_back({q->fieldByName(QStringLiteral("USUARIO")).asString(),
                         q->fieldByName(QStringLiteral("ONLINE")).asString().trimmed(),
                         q->fieldByName(QStringLiteral("VERSAO")).asInteger()});
        if (FTemEstado) {
            // Available is the state of whoever has none.
            const QString e = q->fieldByName(QStringLiteral("ESTADO")).asString().trimmed();
            estados.insert(ChaveUsuario(lidas.back().usuario),
                           estado::Valido(e) && e != estado::Disponivel ? e : QString());
        }
    }
    q->close();
    FConexao->Transacao()->commit();

    // What each user's row means is the presence rule's to decide.
    const int usuarios = int(lidas.size());
    const bool varrer = FPresenca.DeveVarrer(usuarios);
    int indice = 0;
    for (const TLeituraPresenca &l : lidas) {
        if (Terminado())
            break;
        const auto d = FPresenca.AvaliarLinha(l, usuarios);
        if (!d)
            continue;   // our own row
        if (d->chegou)
            Avisar([&] { FReceptor->UsuarioChegou(l.usuario); });
        if (!d->mostrado.isEmpty()) {
            FUltimoStatus = TUserStatus{indice, l.usuario, d->mostrado};
            Avisar([&] { FReceptor->PresencaMudou(FUltimoStatus); });
        }
        if (FTemEstado) {
            const QString chave = ChaveUsuario(l.usuario);
            const QString e = estados.value(chave);
            // Told when it changes; at the start only a state someone has.
            if (FEstados.contains(chave) ? FEstados.value(chave) != e : !e.isEmpty()) {
                FEstados.insert(chave, e);
                const TEstadoUsuario mudou{l.usuario, e};
                Avisar([&] { FReceptor->EstadoMudou(mudou); });
            }
        }
        ++indice;
        // A message that arrives meanwhile does not wait for the cycle.
        AtenderDespertar();
    }

    if (varrer && !Terminado()) {
        const QStringList aVarrer = FPresenca.AVarrer(lidas);
        for (const TLeituraPresenca &l : lidas) {
            if (aVarrer.contains(l.usuario))
                VarrerUsuario(l.usuario);
            AtenderDespertar();
        }
        FPresenca.VarreduraConcluida();
    }
    if (Terminado())
        return;

    FEventoPendente = false;     // the full pass reads anyway
    FFilaNova = false;
    Passagem(true);

    FPresenca.CicloConcluido(varrer);
    FUltimoErro.clear();
    InformarEventos(true);
    emit cicloConcluido(relogio.nsecsElapsed() / 1000, FConexao->Comandos() - comandosAntes);
}

void TVelurinMensagens::VarrerUsuario(const QString &Usuario)
{
    FVarredura->paramByName(QStringLiteral("USUARIO")).setString(Usuario);
    FVarredura->paramByName(QStringLiteral("ONLINE")).setString(kNo);
    try {
        FVarredura->execSql();
        // This very write must not read as the user's own.
        const qint64 versao = FTransacaoVarredura->id();
        FTransacaoVarredura->commit();
        FPresenca.Varrido(Usuario, versao);
    } catch (const db::Error &erro) {
        if (erro.isConnectionLost())
            throw;
        // Locked by its owner (or swept meanwhile): nothing to do.
        try {
            FTransacaoVarredura->rollback();
        } catch (const db::Error &) {
        }
    }
}

// ---------------------------------------------------------- message pass

void TVelurinMensagens::Passagem(bool presenca)
{
    GravarFila(presenca);
    VerificarEntregas();
    LerMensagens();
}

void TVelurinMensagens::InformarEntregues(const std::vector<qint32> &ok)
{
    for (const qint32 id : ok) {
        const auto it = FAguardando.constFind(id);
        if (it == FAguardando.constEnd())
            continue;
        const TEntrega entrega = it.value();
        FAguardando.erase(it);
        Avisar([&] { FReceptor->MensagemEntregue(entrega); });
    }
}

void TVelurinMensagens::VerificarEntregas()
{
    if (FAguardando.isEmpty())
        return;
    db::Query *q = FConexao->Query1();
    q->setSql({QStringLiteral("SELECT ID FROM VELURIN_MSG WHERE ORIGEM = :ORIGEM AND FLAG = :FLAG")});
    q->paramByName(QStringLiteral("ORIGEM")).setString(FUsuario);
    q->paramByName(QStringLiteral("FLAG")).setString(kOk);
    q->open();
    std::vector<qint32> ok;
    for (; !q->eof(); q->next())
        ok.push_back(q->fieldByName(QStringLiteral("ID")).asInteger());
    q->close();
    FConexao->Transacao()->commit();
    InformarEntregues(ok);
}

bool TVelurinMensagens::ResolverIncertas()
{
    if (FIncertas.isEmpty())
        return true;
    // Before anything else is written: is each entry of a commit whose
    // answer never came in the table? Nothing but this program writes rows
    // of its user with these contents and time stamps, and nothing has been
    // written since, so the answer is exact. A transaction still open on the
    // server is waited for; past the lock timeout it stays undecided.
    std::vector<quint64> gravadas;
    bool decidido = true;
    for (const TMsgData &m : CopiarDataList()) {
        if (!FIncertas.contains(m.Seq))
            continue;
        FConsulta->setSql({QStringLiteral("SELECT ID FROM VELURIN_MSG"),
                           QStringLiteral("WHERE ORIGEM = :ORIGEM AND DESTINO = :DESTINO AND COMANDO = :COMANDO"),
                           QStringLiteral("  AND DATA = :DATA AND HORAS = :HORAS AND MENSAGEM = :MENSAGEM")});
        FConsulta->paramByName(QStringLiteral("ORIGEM")).setString(m.Origem);
        FConsulta->paramByName(QStringLiteral("DESTINO")).setString(m.Destino);
        FConsulta->paramByName(QStringLiteral("COMANDO")).setString(m.Cmd);
        FConsulta->paramByName(QStringLiteral("DATA")).setDate(m.Data);
        FConsulta->paramByName(QStringLiteral("HORAS")).setTime(m.Horas);
        FConsulta->paramByName(QStringLiteral("MENSAGEM")).setString(m.Msg);
        try {
            FConsulta->open();
            if (!FConsulta->isEmpty())
                gravadas.push_back(m.Seq);
            FConsulta->close();
        } catch (const db::Error &erro) {
            if (erro.isConnectionLost())
                throw;
            if (!erro.isValueRefused()) {
                // Still held by the unfinished transaction.
                decidido = false;
                break;
            }
            if (!ConexaoViva())
                throw db::Error(erro.message(), {isc_network_error});
            // A text the table cannot hold was never written.
        }
    }
    FConsulta->close();
    FTransacaoConsulta->commit();
    if (!decidido)
        return false;
    RemoverMsgs(gravadas);
    FIncertas.clear();
    FLinhasPresas.clear();
    return true;
}

void TVelurinMensagens::GravarFila(bool presenca)
{
    FGravadasLote.clear();
    const bool livre = ResolverIncertas();
    std::vector<quint64> gravadas;
    std::vector<quint64> recusadas;
    if (livre) {
        for (const TMsgData &m : CopiarDataList()) {
            if (int(gravadas.size()) >= kLoteEscrita)
                break;
            // Only this user's own messages leave from here.
            if (m.Origem.compare(FUsuario, Qt::CaseInsensitive) != 0)
                continue;
            (GravarMensagem(m) ? gravadas : recusadas).push_back(m.Seq);
        }
    }
    if (presenca)
        PublicarPresenca(kOk);
    // A refused text was never in the table, whatever the commit does.
    RemoverMsgs(recusadas);
    try {
        FConexao->Transacao()->commit();
    } catch (const db::Error &erro) {
        // Whatever the failure says, the commit may have been applied: a
        // connection cut right after the request even reports the error of
        // an earlier statement. These entries are settled against the table
        // on a fresh connection before anything else is written.
        for (const quint64 s : gravadas)
            FIncertas.insert(s);
        FConexao->Banco()->abort();
        throw db::Error(QStringLiteral("a confirmação da gravação não chegou (%1)").arg(erro.message()),
                        {isc_network_error});
    }
    RemoverMsgs(gravadas);
    for (const auto &[id, entrega] : FGravadasLote)
        FAguardando.insert(id, entrega);
    FGravadasLote.clear();
    if (!gravadas.empty())
        FFilaNova = true;     // more may wait behind this batch
}

bool TVelurinMensagens::GravarMensagem(const TMsgData &Msg)
{
    db::Query *q = FConexao->Query1();
    q->setSql({QStringLiteral("SELECT ID, FLAG FROM VELURIN_MSG"),
               QStringLiteral("WHERE ORIGEM = :ORIGEM AND FLAG = :FLAG")});
    q->paramByName(QStringLiteral("ORIGEM")).setString(Msg.Origem);
    q->paramByName(QStringLiteral("FLAG")).setString(kOk);
    q->open();
    std::vector<qint32> livres;
    for (; !q->eof(); q->next()) {
        const qint32 id = q->fieldByName(QStringLiteral("ID")).asInteger();
        if (!FLinhasPresas.contains(id))
            livres.push_back(id);
    }
    q->close();
    // A row about to be reused was delivered: it is marked so first.
    InformarEntregues(livres);
    const QString colunaPara = FTemPara ? QStringLiteral("  PARA = :PARA,") : QString();

    for (;;) {
        const qint32 reuso = livres.empty() ? 0 : livres.front();
        if (reuso <= 0) {
            q->setSql({QStringLiteral("INSERT INTO VELURIN_MSG ("), QStringLiteral("  ORIGEM,"),
                       QStringLiteral("  DESTINO,"), QStringLiteral("  COMANDO,"), QStringLiteral("  MENSAGEM,"),
                       QStringLiteral("  DATA,"), QStringLiteral("  HORAS,"),
                       FTemPara ? QStringLiteral("  PARA,") : QString(), QStringLiteral("  FLAG)"),
                       QStringLiteral("VALUES ("), QStringLiteral("  :ORIGEM,"), QStringLiteral("  :DESTINO,"),
                       QStringLiteral("  :COMANDO,"), QStringLiteral("  :MENSAGEM,"), QStringLiteral("  :DATA,"),
                       QStringLiteral("  :HORAS,"), FTemPara ? QStringLiteral("  :PARA,") : QString(),
                       QStringLiteral("  :FLAG)")});
        } else {
            q->setSql({QStringLiteral("UPDATE VELURIN_MSG SET"), QStringLiteral("  ORIGEM = :ORIGEM,"),
                       QStringLiteral("  DESTINO = :DESTINO,"), QStringLiteral("  COMANDO = :COMANDO,"),
                       QStringLiteral("  MENSAGEM = :MENSAGEM,"), QStringLiteral("  DATA = :DATA,"),
                       QStringLiteral("  HORAS =:HORAS,"), colunaPara, QStringLiteral("  FLAG = :FLAG"),
                       QStringLiteral("WHERE ID = :ID")});
            q->paramByName(QStringLiteral("ID")).setInteger(reuso);
        }
        q->paramByName(QStringLiteral("ORIGEM")).setString(Msg.Origem);
        q->paramByName(QStringLiteral("DESTINO")).setString(Msg.Destino);
        q->paramByName(QStringLiteral("COMANDO")).setString(Msg.Cmd);
        q->paramByName(QStringLiteral("MENSAGEM")).setString(Msg.Msg);
        q->paramByName(QStringLiteral("DATA")).setDate(Msg.Data);
        q->paramByName(QStringLiteral("HORAS")).setTime(Msg.Horas);
        q->paramByName(QStringLiteral("FLAG")).setString(kNo);
        if (FTemPara) {
            if (Msg.Para.isEmpty())
                q->paramByName(QStringLiteral("PARA")).clear();
            else
                q->paramByName(QStringLiteral("PARA")).setString(Msg.Para);
        }
        try {
            q->execSql();
            if (Msg.Cmd == QLatin1String("MSG") || Msg.Cmd == QLatin1String("AVS"))
                FGravadasLote.emplace_back(reuso > 0 ? reuso : IdGravado(Msg), TEntrega{Msg.Seq, Msg.Destino});
            return true;
        } catch (const db::Error &erro) {
            if (erro.isValueRefused() && ConexaoViva()) {
                // This text can never be stored: drop it instead of blocking
                // the messages behind it forever.
                Notificar(QStringLiteral("A mensagem para %1 não pôde ser enviada: o texto tem caracteres "
                                         "que o banco de dados não aceita ou é longo demais.")
                              .arg(Msg.Destino),
                          true);
                return false;
            }
            if (reuso > 0 && erro.isUpdateConflict()) {
                // Held by a transaction that has not ended: another row.
                FLinhasPresas.insert(reuso);
                livres.erase(livres.begin());
                continue;
            }
            throw;
        }
    }
}

// The row just inserted for `msg`: the newest pending one of this user to
// that addressee (nobody else writes rows of this user).
qint32 TVelurinMensagens::IdGravado(const TMsgData &msg)
{
    db::Query *q = FConexao->Query2();
    q->setSql({QStringLiteral("SELECT MAX(ID) ID FROM VELURIN_MSG"),
               QStringLiteral("WHERE ORIGEM = :ORIGEM AND DESTINO = :DESTINO AND FLAG = :FLAG")});
    q->paramByName(QStringLiteral("ORIGEM")).setString(msg.Origem);
    q->paramByName(QStringLiteral("DESTINO")).setString(msg.Destino);
    q->paramByName(QStringLiteral("FLAG")).setString(kNo);
    q->open();
    const qint32 id = q->isEmpty() ? 0 : q->fieldByName(QStringLiteral("ID")).asInteger();
    q->close();
    return id;
}

// A broken connection may report the error of an earlier statement as the
// failure of the next one: a text refused there is only believed when the
// connection still answers.
bool TVelurinMensagens::ConexaoViva()
{
    try {
        FSonda->open();
        FSonda->close();
        return true;
    } catch (const db::Error &) {
        FConexao->Banco()->abort();
        return false;
    }
}

bool TVelurinMensagens::PublicarPresenca(const QString &valor)
{
    db::Query *q = FConexao->Query2();
    const bool comEstado = FTemEstado && valor == kOk;
    q->setSql({comEstado ? QStringLiteral("UPDATE VELURIN_USER SET ONLINE = :ONLINE, ESTADO = :ESTADO")
                         : QStringLiteral("UPDATE VELURIN_USER SET ONLINE = :ONLINE"),
               QStringLiteral("WHERE USUARIO = :USUARIO")});
    q->paramByName(QStringLiteral("USUARIO")).setString(FUsuario);
    q->paramByName(QStringLiteral("ONLINE")).setString(valor);
    if (comEstado) {
        const QString e = EstadoProprio();
        if (e.isEmpty())
            q->paramByName(QStringLiteral("ESTADO")).clear();
        else
            q->paramByName(QStringLiteral("ESTADO")).setString(e);
    }
    try {
        q->execSql();
        return true;
    } catch (const db::Error &erro) {
        // Someone's sweep holds the row: this cycle's "OK" waits for the next.
        if (!erro.isUpdateConflict())
            throw;
        return false;
    }
}

void TVelurinMensagens::LerMensagens()
{
    db::Query *q1 = FConexao->Query1();
    db::Query *q2 = FConexao->Query2();
    bool primeiroLote = true;
    for (;;) {
        q1->setSql({QStringLiteral("SELECT FIRST %1 ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS%2%3")
                        .arg(kLoteLeitura)
                        .arg(FTemPara ? QStringLiteral(", PARA") : QString(),
                             FTemArquivo ? QStringLiteral(", ARQUIVO") : QString()),
                    QStringLiteral("FROM VELURIN_MSG"),
                    QStringLiteral("WHERE DESTINO = :DESTINO AND FLAG = :FLAG"),
                    QStringLiteral("ORDER BY DATA, HORAS, ID")});
        q1->paramByName(QStringLiteral("DESTINO")).setString(FUsuario);
        q1->paramByName(QStringLiteral("FLAG")).setString(kNo);
        q1->open();
        std::vector<Linha> linhas;
        for (; !q1->eof(); q1->next())
            linhas.push_back({q1->fieldByName(QStringLiteral("ID")).asInteger(),
                              q1->fieldByName(QStringLiteral("ORIGEM")).asString(),
                              q1->fieldByName(QStringLiteral("DESTINO")).asString(),
                              q1->fieldByName(QStringLiteral("COMANDO")).asString(),
                              q1->fieldByName(QStringLiteral("MENSAGEM")).asString(),
                              q1->fieldByName(QStringLiteral("DATA")).asDateTime(),
                              q1->fieldByName(QStringLiteral("HORAS")).asDateTime(),
                              FTemPara ? q1->fieldByName(QStringLiteral("PARA")).asString() : QString(),
                              FTemArquivo ? q1->fieldByName(QStringLiteral("ARQUIVO")).asInteger() : 0});
        q1->close();
        if (linhas.empty()) {
            FConexao->Transacao()->commit();
            return;
        }
        if (primeiroLote) {
            // The sender's window exists once this returns: the rows
            // follow at once.
            const QString origem = linhas.front().origem;
            if (!Avisar([&] { FReceptor->MensagensPendentes(origem); }))
                return;
            primeiroLote = false;
        }

        q2->setSql({QStringLiteral("UPDATE VELURIN_MSG SET FLAG = :FLAG"), QStringLiteral("WHERE ID = :ID")});
        for (const Linha &l : linhas) {
            if (Terminado())
                return;
            const QString chave = l.chave();
            // A row handed over before, whose acknowledgement was lost, is
            // only acknowledged now, not shown twice.
            if (!FEntregues.contains(chave)) {
                if (!Entregar(l))
                    return;     // nobody took it: it stays pending
                FEntregues.insert(chave);
            }
            // Acknowledged and committed at once: a crash from here on shows
            // nothing again.
            q2->paramByName(QStringLiteral("ID")).setInteger(l.id);
            q2->paramByName(QStringLiteral("FLAG")).setString(kOk);
            try {
                q2->execSql();
            } catch (const db::Error &erro) {
                // Another session of the same user acknowledged it.
                if (!erro.isUpdateConflict())
                    throw;
            }
            FConexao->Transacao()->commit();
            FEntregues.remove(chave);
        }
        if (int(linhas.size()) < kLoteLeitura)
            return;
        // A long backlog: what was typed meanwhile leaves between batches.
        GravarFila(false);
    }
}

bool TVelurinMensagens::Entregar(const Linha &l)
{
    const QString cmd = l.comando.trimmed();
    // ARQUIVO marks the notice of a file only while the row holds that text.
    const qint32 arquivo = l.arquivo != 0 && EAvisoArquivo(l.texto) ? l.arquivo : 0;
    const TMsgRecebida msg{l.origem, l.destino, l.comando, l.data.date(), l.horas.time(), l.texto, l.para, arquivo};
    if (cmd == kOff)
        return Avisar([&] { FReceptor->EncerramentoPedido(); });
    if (cmd == QLatin1String("MSG"))
        return Avisar([&] { FReceptor->MensagemRecebida(msg); });
    if (cmd == QLatin1String("AVS"))
        return Avisar([&] { FReceptor->AvisoRecebido(msg); });
    return true;    // any other command is only acknowledged
}

// ------------------------------------------------------------------ the end

void TVelurinMensagens::Finalizar()
{
    auto resta = [this] {
        const qint64 prazo = FPrazoFinal.load();
        return prazo < 0 ? qint64(4000) : prazo - Agora();
    };
    db::Database *banco = FConexao->Banco();
    auto desfazer = [this] {
        try {
            FConexao->Transacao()->rollback();
        } catch (const db::Error &) {
        }
    };
    if (!banco->connected() && resta() > 1500)
        Conectar();
    // What is queued goes while the time allows...
    try {
        for (int lotes = 0; banco->connected() && resta() > 500 && lotes < 20; ++lotes) {
            const int antes = TamanhoDataList();
            GravarFila(false);
            if (TamanhoDataList() == 0 || TamanhoDataList() == antes)
                break;
        }
    } catch (const db::Error &) {
        desfazer();     // what is left waits on disk
    }
    // ...then the user's presence becomes "OFF" (or "OF" where the column
    // holds two characters): the session's last statement. A sweep that
    // holds the row commits at once, so a conflict is tried again.
    while (banco->connected() && !banco->lost()) {
        try {
            if (PublicarPresenca(FLarguraPresenca >= 0 && FLarguraPresenca < 3 ? QStringLiteral("OF") : kOff)) {
                FConexao->Transacao()->commit();
                FSaidaRegistrada = true;
                break;
            }
            desfazer();
            if (resta() <= 100)
                break;
            QThread::msleep(50);
        } catch (const db::Error &erro) {
            desfazer();
            Notificar(QStringLiteral("A saída de %1 não pôde ser registrada no servidor: %2").arg(FUsuario, erro.message()),
                      true);
            break;
        }
    }
    if (FOuvinte)
        FOuvinte->stop(int(std::clamp<qint64>(resta(), 200, 1000)));
    FOuvinte.reset();
    try {
        FConexao->Desconectar(true);
    } catch (const db::Error &) {
    }
    DefinirAvisoFila({});
    FecharFilaSaida();
}

} // namespace velurin
