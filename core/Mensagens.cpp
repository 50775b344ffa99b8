#include "Mensagens.h"

#include "JanelaAplicacao.h"
#include "Win1252.h"

#include <QCoreApplication>
#include <QThread>

namespace velurin {

TMsgThread MsgThread;
TMsgRecebida MsgRecebida;
TUserStatus UserStatus;
TEstadoConexao EstadoConexao;
std::atomic<bool> DataListBusy{false};

namespace {

QMutex g_filaLock;
std::function<void()> g_aviso;

TDataList &fila()
{
    static TDataList lista;
    return lista;
}

// Puts a notification's payload into its record, cut as the record holds it.
void publicar(Carga &carga)
{
    if (auto *t = std::get_if<TMsgThread>(&carga)) {
        MsgThread = *t;
    } else if (auto *r = std::get_if<TMsgRecebida>(&carga)) {
        MsgRecebida = *r;
        MsgRecebida.Origem = CortarAnsi(r->Origem, TMsgRecebida::CapacidadeNome);
        MsgRecebida.Destino = CortarAnsi(r->Destino, TMsgRecebida::CapacidadeNome);
        MsgRecebida.Cmd = CortarAnsi(r->Cmd, TMsgRecebida::CapacidadeCmd);
    } else if (auto *u = std::get_if<TUserStatus>(&carga)) {
        UserStatus.Index = u->Index;
        UserStatus.Usuario = CortarAnsi(u->Usuario, TUserStatus::CapacidadeNome);
        UserStatus.Status = CortarAnsi(u->Status, TUserStatus::CapacidadeStatus);
    } else if (auto *e = std::get_if<TEstadoConexao>(&carga)) {
        EstadoConexao = *e;
    }
}

} // namespace

QString CortarAnsi(const QString &texto, int capacidade)
{
    return win1252::decode(win1252::encode(texto).left(capacidade));
}

qintptr EnviarMsgApp(quint32 msg, qintptr wParam, qintptr lParam, Carga carga)
{
    JanelaAplicacao *janela = JanelaAplicacao::instancia();
    if (!janela)
        return 0;
    qintptr resultado = 0;
    auto entregar = [&] {
        publicar(carga);
        TMessage m{msg, wParam, lParam, 0};
        resultado = janela->despachar(m);
    };
    if (QThread::currentThread() == janela->thread())
        entregar();
    else
        QMetaObject::invokeMethod(janela, entregar, Qt::BlockingQueuedConnection);
    return resultado;
}

void Notificar(const QString &texto, bool erro)
{
    TMsgThread t;
    (erro ? t.MsgError : t.MsgAlert) = texto;
    EnviarMsgApp(WM_MSG_THREAD, 0, 0, t);
}

bool AdicionarMsg(std::unique_ptr<TMsgData> msg, QString *)
{
    DataListBusy = true;
    {
        QMutexLocker lock(&g_filaLock);
        fila().Add(std::move(msg));
    }
    DataListBusy = false;
    std::function<void()> aviso;
    {
        QMutexLocker lock(&g_filaLock);
        aviso = g_aviso;
    }
    if (aviso)
        aviso();
    return true;
}

void DefinirAvisoFila(std::function<void()> aviso)
{
    QMutexLocker lock(&g_filaLock);
    g_aviso = std::move(aviso);
}

bool EnfileirarMsg(const QString &origem, const QString &destino, const QString &cmd, const QString &texto,
                   QString *erro)
{
    auto msg = std::make_unique<TMsgData>();
    msg->Origem = origem;
    msg->Destino = destino;
    msg->Cmd = cmd;
    msg->Data = QDate::currentDate();
    msg->Horas = QTime::currentTime();
    msg->Msg = texto;
    return AdicionarMsg(std::move(msg), erro);
}

void RemoverMsg(qint32 id)
{
    QMutexLocker lock(&g_filaLock);
    TDataList &f = fila();
    for (int i = 0; i < f.Count(); ++i) {
        if (f[i]->Id == id) {
            f.Delete(i);
            return;
        }
    }
}

std::vector<TMsgData> CopiarDataList()
{
    QMutexLocker lock(&g_filaLock);
    std::vector<TMsgData> copia;
    for (const auto &m : fila())
        copia.push_back(*m);
    return copia;
}

int TamanhoDataList()
{
    QMutexLocker lock(&g_filaLock);
    return fila().Count();
}

void LimparDataList()
{
    QMutexLocker lock(&g_filaLock);
    fila().Clear();
}

} // namespace velurin
