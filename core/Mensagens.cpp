/*
 * Keeps the outgoing message queue and encodes the addressee lists of messages to several. The
 * queue is an owning list of TMsgData behind one mutex. While a FilaSaida is open, entries whose
 * sender is its user are written to disk before they join the list, and they leave the disk when
 * they leave the list. Appends give each entry a Seq key, and new messages also get a time stamp
 * that only moves forward. After releasing the lock, an append calls the notice set by
 * DefinirAvisoFila. AbrirFilaSaida merges what the file kept with what is already in memory.
 */
#include "Mensagens.h"

#include "FilaSaida.h"
#include "Locais.h"

#include <QDateTime>

#include <algorithm>

namespace velurin {

namespace {

// Guards the list, the notice, the disk queue and the static counters of novaSequencia and
// carimbo, which are only called with it held.
QMutex g_filaLock;
// Copied under the lock and called after it is released: QMutex is not recursive, so a notice that
// queues again would otherwise deadlock.
std::function<void()> g_aviso;

TDataList &fila()
{
    static TDataList lista;
    return lista;
}

} // namespace

// Upper-casing one QChar at a time keeps the length, where a whole-string mapping may turn one
// letter into two.
QString ChaveUsuario(const QString &nome)
{
    QString r = nome;
    for (QChar &c : r)
        c = c.toUpper();
    return r;
}

namespace estado {

bool Valido(const QString &valor)
{
    const QString v = valor.trimmed();
    return v == Disponivel || v == Ausente || v == Ocupado;
}

// Empty, unknown or unrecognised values all read as "Disponível".
QString Texto(const QString &valor)
{
    const QString v = valor.trimmed();
    if (v == Ausente)
        return QStringLiteral("Ausente");
    if (v == Ocupado)
        return QStringLiteral("Ocupado");
    return QStringLiteral("Disponível");
}

} // namespace estado

// Each name goes in only if room remains for it and for the ",+k" that the later names would need;
// otherwise the tail counts this name and all later ones. Example: if the third of five names does
// not fit, the result is "A,B,+3". Because that room was reserved in the step before, the tail
// itself always fits.
QString CodificarPara(const QStringList &destinos, bool todos)
{
    if (todos)
        return QStringLiteral("*");
    QString r;
    for (qsizetype i = 0; i < destinos.size(); ++i) {
        const QString item = (r.isEmpty() ? QString() : QStringLiteral(",")) + destinos[i];
        const qsizetype restantes = destinos.size() - i - 1;
        // Room for this name and, when others follow, for their count.
        const QString cauda = restantes > 0 ? QStringLiteral(",+%1").arg(restantes) : QString();
        if (r.size() + item.size() + cauda.size() > LarguraPara) {
            r += QStringLiteral(",+%1").arg(destinos.size() - i);
            return r;
        }
        r += item;
    }
    return r;
}

// Empty parts are skipped, and if several "+N" parts appear, the last one sets *mais. A bare "*"
// gives no names.
QStringList DecodificarPara(const QString &para, int *mais, bool *todos)
{
    if (mais)
        *mais = 0;
    if (todos)
        *todos = para.trimmed() == u"*";
    QStringList nomes;
    if (para.trimmed() == u"*")
        return nomes;
    for (const QString &parte : para.split(u',', Qt::SkipEmptyParts)) {
        if (parte.startsWith(u'+')) {
            if (mais)
                *mais = parte.mid(1).toInt();
            continue;
        }
        nomes << parte.trimmed();
    }
    return nomes;
}

QString TextoPara(const QString &para, const QString &leitor)
{
    if (para.trimmed().isEmpty())
        return {};
    int mais = 0;
    bool todos = false;
    QStringList outros = DecodificarPara(para, &mais, &todos);
    if (todos)
        return QStringLiteral("para todos");
    const QString chave = ChaveUsuario(leitor);
    // The reader is not counted among the addressees shown to them.
    outros.removeIf([&](const QString &n) { return ChaveUsuario(n) == chave; });
    const int total = int(outros.size()) + mais;
    if (total == 0)
        return {};
    if (total == 1)
        return QStringLiteral("para ") + outros.value(0);
    if (total == 2 && outros.size() == 2)
        return QStringLiteral("para %1 e %2").arg(outros[0], outros[1]);
    // Example: names ANA, BETO, CARLA with mais 2 give total 5, which shows as "para ANA, BETO e
    // mais 3".
    const QStringList mostrados = outros.mid(0, 2);
    return QStringLiteral("para %1 e mais %2").arg(mostrados.join(QStringLiteral(", ")), QString::number(total - mostrados.size()));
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
    // Milliseconds times 1000 makes a new run start above the keys of an earlier run on a clock
    // that has moved forward. Within one millisecond the key simply adds one: at 5 ms the first
    // key is 5000 and the next 5001.
    ultima = std::max<quint64>(ultima + 1, quint64(QDateTime::currentMSecsSinceEpoch()) * 1000);
    return ultima;
}

// Never twice the same time stamp, never back in time: the stamp orders a
// sender's messages at the addressee and tells them apart. With the
// queue's lock held.
QDateTime carimbo()
{
    static QDateTime ultimo;
    QDateTime agora = QDateTime::currentDateTime();
    if (ultimo.isValid() && agora <= ultimo)
        agora = ultimo.addMSecs(1);
    ultimo = agora;
    return agora;
}

bool noDisco(const TMsgData &m)
{
    // Only the disk queue's own user goes to disk; the name is compared without regard to case.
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
        // The disk comes first: if the write fails, the message is not queued and is destroyed on
        // return, and no notice fires.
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
                   QString *erro, const QString &para, quint64 *seq)
{
    std::vector<quint64> seqs;
    // On success exactly one key was produced, so front() exists.
    if (!EnfileirarMsgs(origem, {destino}, cmd, texto, para, erro, &seqs))
        return false;
    if (seq)
        *seq = seqs.front();
    return true;
}

bool EnfileirarMsgs(const QString &origem, const QStringList &destinos, const QString &cmd, const QString &texto,
                    const QString &para, QString *erro, std::vector<quint64> *seqs)
{
    QMutexLocker lock(&g_filaLock);
    std::vector<std::unique_ptr<TMsgData>> novas;
    novas.reserve(size_t(destinos.size()));
    for (const QString &destino : destinos) {
        auto msg = std::make_unique<TMsgData>();
        msg->Origem = origem;
        msg->Destino = destino;
        msg->Cmd = cmd;
        // Each addressee gets its own stamp, so two entries made in the same millisecond still
        // differ by at least one.
        const QDateTime agora = carimbo();
        msg->Data = agora.date();
        msg->Horas = agora.time();
        msg->Msg = texto;
        msg->Para = para;
        msg->Seq = novaSequencia();
        novas.push_back(std::move(msg));
    }
    // All entries share one sender, so the first one decides for all. A single write means that on
    // failure none is queued and no notice fires.
    if (!novas.empty() && noDisco(*novas.front()) && !disco().Gravar(novas, erro))
        return false;
    for (auto &m : novas) {
        if (seqs)
            seqs->push_back(m->Seq);
        fila().Add(std::move(m));
    }
    const std::function<void()> aviso = g_aviso;
    lock.unlock();
    if (aviso)
        aviso();
    return true;
}

bool RemoverMsgs(const std::vector<quint64> &seqs, QString *erro)
{
    QMutexLocker lock(&g_filaLock);
    TDataList &f = fila();
    std::vector<quint64> doDisco;
    for (const quint64 seq : seqs) {
        // Keys are unique, so the search stops at the first match. An index is needed because
        // Delete takes one.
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
    // Entries already in memory but absent from the file are written to it. A failed write here
    // does not fail the open.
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
    // Rising insert positions keep the file's order, and these entries come ahead of everything
    // already in memory.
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
    // Entries stay in the memory list; only writing them to disk stops.
    disco().Fechar();
}

// A snapshot taken under the lock, so the caller may read it while other threads keep appending.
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
