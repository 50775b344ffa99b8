#include "Mensagens.h"

#include "FilaSaida.h"
#include "Locais.h"

#include <QDateTime>

#include <algorithm>

namespace velurin {

namespace {

QMutex g_filaLock;
std::function<void()> g_aviso;

TDataList &fila()
{
    static TDataList lista;
    return lista;
}

} // namespace

QString ChaveUsuario(const QString &nome)
{
    QString r = nome;
    for (QChar &c : r)
        c = c.toUpper();
    return r;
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
