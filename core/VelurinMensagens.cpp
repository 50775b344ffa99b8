#include "VelurinMensagens.h"

#include "JanelaAplicacao.h"
#include "UConst.h"

#include <QCoreApplication>
#include <QElapsedTimer>

// The message table protocol, as every workstation speaks it.
//
// VELURIN_MSG holds one row per message. The sender writes it with FLAG
// "NO" (pending), reusing one of its own rows that reads "OK" (delivered)
// or inserting a new one when it has none. The addressee selects its rows
// that read "NO", hands each to the windows and sets it to "OK". COMANDO is
// "MSG" (a text), "AVS" (an attention call: the addressee plays Aviso.wav)
// or "OFF" (the addressee's program ends); any other command is only
// acknowledged. No row is ever deleted.
//
// VELURIN_USER.ONLINE is presence: every running worker writes "OK" for its
// own user once per cycle; on every sixth counted cycle it sets "NO" for each
// other user it reads as "OK". A stopped program thus falls to "NO" at the
// next sweep of anyone. Anything but "OK" reads as offline.
//
// Values read back (COMANDO, ONLINE) are compared trimmed, case significant.
// All of one cycle is one transaction, so the other workstations see its
// writes and acknowledgements only once the cycle has committed.

namespace velurin {

std::atomic<int> ContadorCiclos{0};

namespace {

const QString kOk = QStringLiteral("OK");
const QString kNo = QStringLiteral("NO");
const QString kOff = QStringLiteral("OFF");

// Identifies one pending row by everything its sender wrote, so a row seen
// again after a failed commit is recognised, and a reused row is not.
QString chaveLinha(qint32 id, const QString &origem, const QString &cmd, const QDateTime &data,
                   const QDateTime &horas, const QString &texto)
{
    return QStringLiteral("%1\x1f%2\x1f%3\x1f%4\x1f%5\x1f%6")
        .arg(id)
        .arg(origem, cmd, data.date().toString(Qt::ISODate), horas.time().toString(Qt::ISODateWithMs), texto);
}

} // namespace

// ------------------------------------------------------------- TThreadBase

TThreadBase::TThreadBase(const QString &Usuario)
    : FConexao(std::make_unique<TMyConexao>())
    , FLocalUser(Usuario)
{
    // Failing every two seconds while the server is away, this connection
    // must not keep overwriting the user's clipboard.
    FConexao->SetCopiarErros(false);
}

TThreadBase::~TThreadBase()
{
    Terminar();
    AguardarFim();
}

QString TThreadBase::LocalUser() const
{
    QMutexLocker lock(&FLock);
    return FLocalUser;
}

void TThreadBase::SetLocalUser(const QString &usuario)
{
    QMutexLocker lock(&FLock);
    FLocalUser = usuario;
}

void TThreadBase::Terminar()
{
    requestInterruption();
    QMutexLocker lock(&FLock);
    FDespertar.wakeAll();
}

void TThreadBase::Pausar(int ms)
{
    QMutexLocker lock(&FLock);
    if (!isInterruptionRequested() && ms > 0)
        FDespertar.wait(&FLock, ms);
}

void TThreadBase::AguardarFim()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        AguardarThread(this);
    wait();
}

// ------------------------------------------------------- TVelurinMensagens

TVelurinMensagens::TVelurinMensagens(const QString &Usuario)
    : TThreadBase(Usuario)
    , FAllUsers(std::make_unique<TUserList>())
    , FTransacaoVarredura(std::make_unique<db::Transaction>())
    , FVarredura(std::make_unique<db::Query>(FConexao->Banco()))
{
    FTransacaoVarredura->params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                   QStringLiteral("nowait")};
    FTransacaoVarredura->setDatabase(FConexao->Banco());
    FVarredura->setTransaction(FTransacaoVarredura.get());
    FVarredura->setSql({QStringLiteral("UPDATE VELURIN_USER SET ONLINE = :ONLINE"),
                        QStringLiteral("WHERE USUARIO = :USUARIO")});
}

TVelurinMensagens::~TVelurinMensagens()
{
    // Stop before the members the thread uses go away.
    Terminar();
    AguardarFim();
}

bool TVelurinMensagens::Encerrar(int limiteMs)
{
    Terminar();
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        AguardarThread(this, limiteMs);
    wait();
    return true;
}

std::unique_ptr<TUserList> TVelurinMensagens::GetUserList()
{
    FConexao->SetUsuario(LocalUser());
    auto copia = std::make_unique<TUserList>();
    for (const auto &u : FConexao->UserList())
        copia->Add(std::make_unique<TUserData>(*u));
    return copia;
}

bool TVelurinMensagens::CadastrarUsuarios(const QString &xUsuario, const QString &xSenha)
{
    return FConexao->CadastrarUsuarios(xUsuario, xSenha);
}

std::vector<TMsgData> TVelurinMensagens::CopiarFila()
{
    return CopiarDataList();
}

QString TVelurinMensagens::BuscarUsuario(const QString &Usuario) const
{
    for (const auto &u : *FAllUsers)
        if (u->Usuario == Usuario)
            return u->Status;
    return {};
}

void TVelurinMensagens::MarcarUsuario(const QString &Usuario, bool Online)
{
    for (const auto &u : *FAllUsers) {
        if (u->Usuario == Usuario) {
            u->Status = Online ? kOk : kOff;
            return;
        }
    }
}

void TVelurinMensagens::AguardarFila()
{
    while (DataListBusy)
        QThread::yieldCurrentThread();
}

void TVelurinMensagens::run()
{
    Notificar(QStringLiteral("Cliente \"Velurin\" Inicializado!"), false);
    if (FConexao->Conectar()) {
        FAllUsers = GetUserList();
        try {
            FConexao->Desconectar(true);
        } catch (const db::Error &erro) {
            Notificar(erro.message(), true);
        }
        Pausar(FPausaPasso);
    }

    while (!Terminado()) {
        QElapsedTimer relogio;
        relogio.start();
        const int comandosAntes = FConexao->Comandos();
        bool conectado = false;
        try {
            conectado = FConexao->Conectar();
        } catch (const db::Error &erro) {
            // Closing what was left of an earlier connection failed.
            Notificar(erro.message(), true);
        }
        if (conectado) {
            bool concluido = false;
            try {
                ExecutarCiclo();
                concluido = true;
            } catch (const db::Error &erro) {
                Notificar(erro.message(), true);
            } catch (const std::exception &erro) {
                Notificar(QString::fromLocal8Bit(erro.what()), true);
            }
            if (concluido) {
                try {
                    FConexao->Desconectar(true);
                    // Committed: what was written may leave the queue, and
                    // the acknowledged rows are settled.
                    for (int i = 0; i < FGravadas; ++i) {
                        AguardarFila();
                        RemoverMsg(0);
                    }
                    for (const QString &chave : std::as_const(FConfirmadas))
                        FEntregues.remove(chave);
                    FIncerteza = false;
                    if (!LocalUser().isEmpty())
                        emit cicloConcluido(relogio.nsecsElapsed() / 1000, FConexao->Comandos() - comandosAntes);
                } catch (const db::Error &erro) {
                    // The commit's answer was lost: the rows may or may not
                    // be there. The next cycle looks before writing again.
                    Notificar(erro.message(), true);
                    FIncerteza = FIncerteza || FGravadas > 0;
                }
            } else {
                FConexao->Reverter(true);
            }
        }
        Pausar(FPausaCiclo);
    }
}

void TVelurinMensagens::ExecutarCiclo()
{
    FGravadas = 0;
    FConfirmadas.clear();
    if (LocalUser().isEmpty())
        return;

    const bool varrer = ContadorCiclos >= 5;
    const std::unique_ptr<TUserList> usuarios = GetUserList();
    for (int i = 0; i < usuarios->Count() && !Terminado(); ++i) {
        const QString nome = usuarios->GetObject(i)->Usuario;
        const bool online = VerificarOnline(nome, varrer);
        if (online) {
            FVezesOffline.remove(nome);
            if (BuscarUsuario(nome) == kOff) {
                MarcarUsuario(nome, true);
                Notificar(QStringLiteral("Usuário ") + nome + QStringLiteral(" conectado..."), false);
            }
        } else {
            // Gone for good when still offline on a sweep cycle after an
            // offline read before it (one read alone may just follow some
            // other workstation's sweep): its return is announced again.
            const int vezes = ++FVezesOffline[nome];
            if (varrer && vezes >= 2 && BuscarUsuario(nome) == kOk)
                MarcarUsuario(nome, false);
        }
        FUltimoStatus = TUserStatus{i, nome, online ? kOk : kOff};
        EnviarMsgApp(WM_USER_STATUS, 0, 0, FUltimoStatus);
        Pausar(FPausaPasso);
    }

    for (const TMsgData &msg : CopiarFila()) {
        AguardarFila();
        GravarMensagem(msg);
        ++FGravadas;
        Pausar(FPausaPasso);
    }

    PublicarPresenca();

    ContadorCiclos = varrer ? 0 : ContadorCiclos + 1;

    LerMensagens();
}

bool TVelurinMensagens::VerificarOnline(const QString &Usuario, bool Varrer)
{
    db::Query *q = FConexao->Query2();
    q->setSql({QStringLiteral("SELECT ONLINE FROM VELURIN_USER"), QStringLiteral("WHERE USUARIO = :USUARIO")});
    q->paramByName(QStringLiteral("USUARIO")).setString(Usuario);
    FConexao->AbrirConsulta(q);
    // Raises when the select failed; empty when the user has no row.
    const QString valor = q->fieldByName(QStringLiteral("ONLINE")).asString().trimmed();
    q->close();
    if (Varrer && valor == kOk)
        VarrerUsuario(Usuario);
    return valor == kOk;
}

// The sweep runs in a transaction of its own that never waits and commits at
// once. Held until the end of the cycle, as the cycle's other writes are, it
// made two workers that sweep each other at the same time deadlock on the
// two presence rows until the server's deadlock timeout (10 s) broke it. A
// row that is locked belongs to a program that is writing its own "OK" right
// now: it is online, and skipping it is the right answer.
void TVelurinMensagens::VarrerUsuario(const QString &Usuario)
{
    FVarredura->paramByName(QStringLiteral("USUARIO")).setString(Usuario);
    FVarredura->paramByName(QStringLiteral("ONLINE")).setString(kNo);
    if (FConexao->ExecutarComando(FVarredura.get(), true))
        FTransacaoVarredura->commit();
    else
        FTransacaoVarredura->rollback();
}

void TVelurinMensagens::PublicarPresenca()
{
    db::Query *q = FConexao->Query1();
    q->setSql({QStringLiteral("UPDATE VELURIN_USER SET ONLINE = :ONLINE"),
               QStringLiteral("WHERE USUARIO = :USUARIO")});
    q->paramByName(QStringLiteral("USUARIO")).setString(LocalUser());
    q->paramByName(QStringLiteral("ONLINE")).setString(kOk);
    FConexao->ExecutarComando(q, true);
}

bool TVelurinMensagens::JaGravada(const TMsgData &Msg)
{
    db::Query *q = FConexao->Query1();
    q->setSql({QStringLiteral("SELECT ID FROM VELURIN_MSG"),
               QStringLiteral("WHERE ORIGEM = :ORIGEM AND DESTINO = :DESTINO AND COMANDO = :COMANDO"),
               QStringLiteral("  AND DATA = :DATA AND HORAS = :HORAS AND MENSAGEM = :MENSAGEM")});
    q->paramByName(QStringLiteral("ORIGEM")).setString(Msg.Origem);
    q->paramByName(QStringLiteral("DESTINO")).setString(Msg.Destino);
    q->paramByName(QStringLiteral("COMANDO")).setString(Msg.Cmd);
    q->paramByName(QStringLiteral("DATA")).setDate(Msg.Data);
    q->paramByName(QStringLiteral("HORAS")).setTime(Msg.Horas);
    q->paramByName(QStringLiteral("MENSAGEM")).setString(Msg.Msg);
    q->open();
    const bool existe = !q->isEmpty();
    q->close();
    return existe;
}

bool TVelurinMensagens::GravarMensagem(const TMsgData &Msg)
{
    if (FIncerteza && JaGravada(Msg))
        return true;

    db::Query *q = FConexao->Query1();
    q->setSql({QStringLiteral("SELECT ID, FLAG FROM VELURIN_MSG"),
               QStringLiteral("WHERE ORIGEM = :ORIGEM AND FLAG = :FLAG")});
    q->paramByName(QStringLiteral("ORIGEM")).setString(Msg.Origem);
    q->paramByName(QStringLiteral("FLAG")).setString(kOk);
    q->open();
    const qint32 reuso = q->isEmpty() ? 0 : q->fieldByName(QStringLiteral("ID")).asInteger();
    q->close();

    if (reuso <= 0) {
        q->setSql({QStringLiteral("INSERT INTO VELURIN_MSG ("), QStringLiteral("  ORIGEM,"),
                   QStringLiteral("  DESTINO,"), QStringLiteral("  COMANDO,"), QStringLiteral("  MENSAGEM,"),
                   QStringLiteral("  DATA,"), QStringLiteral("  HORAS,"), QStringLiteral("  FLAG)"),
                   QStringLiteral("VALUES ("), QStringLiteral("  :ORIGEM,"), QStringLiteral("  :DESTINO,"),
                   QStringLiteral("  :COMANDO,"), QStringLiteral("  :MENSAGEM,"), QStringLiteral("  :DATA,"),
                   QStringLiteral("  :HORAS,"), QStringLiteral("  :FLAG)")});
    } else {
        q->setSql({QStringLiteral("UPDATE VELURIN_MSG SET"), QStringLiteral("  ORIGEM = :ORIGEM,"),
                   QStringLiteral("  DESTINO = :DESTINO,"), QStringLiteral("  COMANDO = :COMANDO,"),
                   QStringLiteral("  MENSAGEM = :MENSAGEM,"), QStringLiteral("  DATA = :DATA,"),
                   QStringLiteral("  HORAS =:HORAS,"), QStringLiteral("  FLAG = :FLAG"),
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
    try {
        q->execSql();
    } catch (const db::Error &erro) {
        if (!erro.isValueRefused())
            throw;
        // This text can never be stored: drop it instead of blocking the
        // messages behind it forever.
        Notificar(QStringLiteral("A mensagem para %1 não pôde ser enviada: o texto tem caracteres "
                                 "que o banco de dados não aceita ou é longo demais.")
                      .arg(Msg.Destino),
                  true);
        return false;
    }
    return true;
}

void TVelurinMensagens::LerMensagens()
{
    db::Query *q1 = FConexao->Query1();
    db::Query *q2 = FConexao->Query2();
    q1->setSql({QStringLiteral("SELECT ID, ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS FROM VELURIN_MSG"),
                QStringLiteral("WHERE DESTINO = :DESTINO AND FLAG = :FLAG")});
    q1->paramByName(QStringLiteral("DESTINO")).setString(LocalUser());
    q1->paramByName(QStringLiteral("FLAG")).setString(kNo);
    q2->setSql({QStringLiteral("UPDATE VELURIN_MSG SET FLAG = :FLAG"), QStringLiteral("WHERE ID = :ID")});
    FConexao->AbrirConsulta(q1);

    if (!q1->isEmpty()) {
        TUserStatus pendente = FUltimoStatus;
        pendente.Usuario = q1->fieldByName(QStringLiteral("ORIGEM")).asString();
        EnviarMsgApp(WM_MSG_PENDENTE, 0, 0, pendente);
        Pausar(FPausaPasso);
    }

    for (; !q1->eof() && !Terminado(); q1->next()) {
        const qint32 id = q1->fieldByName(QStringLiteral("ID")).asInteger();
        const QString origem = q1->fieldByName(QStringLiteral("ORIGEM")).asString();
        const QString destino = q1->fieldByName(QStringLiteral("DESTINO")).asString();
        const QString comando = q1->fieldByName(QStringLiteral("COMANDO")).asString();
        const QString texto = q1->fieldByName(QStringLiteral("MENSAGEM")).asString();
        const QDateTime data = q1->fieldByName(QStringLiteral("DATA")).asDateTime();
        const QDateTime horas = q1->fieldByName(QStringLiteral("HORAS")).asDateTime();
        const QString chave = chaveLinha(id, origem, comando, data, horas, texto);

        // A row handed over in a cycle whose acknowledgement never reached
        // the database is only acknowledged now, not shown twice.
        if (!FEntregues.contains(chave)) {
            FEntregues.insert(chave);
            const QString cmd = comando.trimmed();
            if (cmd == kOff) {
                if (QCoreApplication *app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
            } else if (cmd == QLatin1String("MSG")) {
                EnviarMsgApp(WM_MSG_RECEBIDA, 0, 0,
                             TMsgRecebida{origem, destino, comando, data.date(), horas.time(), texto});
                Pausar(FPausaPasso);
            } else if (cmd == QLatin1String("AVS")) {
                TocarSom(2);
                Pausar(FPausaPasso);
            }
        }

        q2->paramByName(QStringLiteral("ID")).setInteger(id);
        q2->paramByName(QStringLiteral("FLAG")).setString(kOk);
        if (FConexao->ExecutarComando(q2))
            FConfirmadas.insert(chave);
    }
}

} // namespace velurin
