#include "Mensagens.h"

#include "FilaSaida.h"
#include "JanelaAplicacao.h"
#include "Locais.h"
#include "Win1252.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>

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

namespace {

FilaSaida &disco()
{
    static FilaSaida f;
    return f;
}

// A key for a new entry, never used before by this or an earlier run.
quint64 novaSequencia()
{
    static quint64 ultima = 0;
    ultima = std::max<quint64>(ultima + 1, quint64(QDateTime::currentMSecsSinceEpoch()) * 1000);
    return ultima;
}

bool noDisco(const TMsgData &m)
{
    return disco().Aberta() && m.Origem.compare(disco().Usuario(), Qt::CaseInsensitive) == 0;
}

} // namespace

bool AdicionarMsg(std::unique_ptr<TMsgData> msg, QString *erro)
{
    DataListBusy = true;
    bool guardada = true;
    std::function<void()> aviso;
    {
        QMutexLocker lock(&g_filaLock);
        msg->Seq = novaSequencia();
        if (noDisco(*msg))
            guardada = disco().Gravar(*msg, erro);
        if (guardada)
            fila().Add(std::move(msg));
        aviso = g_aviso;
    }
    DataListBusy = false;
    if (guardada && aviso)
        aviso();
    return guardada;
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
    {
        // Never twice the same time stamp, never back in time: the stamp
        // orders a sender's messages at the addressee and tells them apart.
        static QDateTime ultimo;
        QMutexLocker lock(&g_filaLock);
        QDateTime agora = QDateTime::currentDateTime();
        if (ultimo.isValid() && agora <= ultimo)
            agora = ultimo.addMSecs(1);
        ultimo = agora;
        msg->Data = agora.date();
        msg->Horas = agora.time();
    }
    msg->Msg = texto;
    return AdicionarMsg(std::move(msg), erro);
}

void RemoverMsg(qint32 id)
{
    QMutexLocker lock(&g_filaLock);
    TDataList &f = fila();
    for (int i = 0; i < f.Count(); ++i) {
        if (f[i]->Id == id) {
            if (noDisco(*f[i]))
                disco().Remover({f[i]->Seq}, nullptr);
            f.Delete(i);
            return;
        }
    }
}

bool RemoverMsgs(const std::vector<quint64> &seqs, QString *erro)
{
    QMutexLocker lock(&g_filaLock);
    TDataList &f = fila();
    std::vector<quint64> doDisco;
    for (const quint64 seq : seqs) {
        for (int i = 0; i < f.Count(); ++i) {
            if (f[i]->Seq == seq) {
                if (noDisco(*f[i]))
                    doDisco.push_back(seq);
                f.Delete(i);
                break;
            }
        }
    }
    // Gone from memory in any case: an entry the disk still lists is checked
    // against the table at the next login and not sent twice.
    return disco().Remover(doDisco, erro);
}

bool AbrirFilaSaida(const QString &banco, const QString &usuario, std::vector<quint64> *lidas, QString *erro)
{
    QMutexLocker lock(&g_filaLock);
    std::vector<TMsgData> pendentes;
    const QString arquivo = FilaSaida::Arquivo(PastaDados(), banco, usuario);
    if (!disco().Abrir(arquivo, banco, usuario, &pendentes, erro))
        return false;
    TDataList &f = fila();
    // What waits in memory for this user goes to disk too (unless the file
    // has it from an earlier login of this program).
    std::vector<quint64> naMemoria;
    for (const auto &m : f) {
        if (!noDisco(*m))
            continue;
        naMemoria.push_back(m->Seq);
        if (std::none_of(pendentes.begin(), pendentes.end(), [&](const TMsgData &p) { return p.Seq == m->Seq; }))
            disco().Gravar(*m, erro);
    }
    // What only the file held was queued by an earlier run: to the front,
    // oldest first.
    int posicao = 0;
    for (const TMsgData &p : pendentes)
        if (std::find(naMemoria.begin(), naMemoria.end(), p.Seq) == naMemoria.end())
            f.Insert(posicao++, std::make_unique<TMsgData>(p));
    // Any of them may have been written by an earlier run or login.
    if (lidas)
        for (const auto &m : f)
            if (noDisco(*m))
                lidas->push_back(m->Seq);
    return true;
}

void FecharFilaSaida()
{
    QMutexLocker lock(&g_filaLock);
    disco().Fechar();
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
