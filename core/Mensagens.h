#pragma once
// Velurin's messaging records and the outgoing queue. What the messaging
// thread tells the windows travels as these records in the session's
// signals (Sessao.h).
#include <QDate>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velurin {

// One message.
struct TMsgData
{
    qint32 Id = 0;
    QString Origem;
    QString Destino;
    QString Cmd;        // "MSG" text, "AVS" attention call
    QDate Data;
    QTime Horas;
    QString Msg;
    quint64 Seq = 0;    // the queue's own key for the entry (kept on disk with it)
    QString Para;       // a message to several: all its addressees (CodificarPara); else empty
};

// One user and its presence ("OK", "OFF", or empty when none is known).
struct TUserData
{
    QString Usuario;
    QString Status;
};

// An owning list: removing or replacing an entry destroys it.
template <typename T>
class TObjectList
{
public:
    int Count() const { return int(m_items.size()); }
    int Add(std::unique_ptr<T> obj)
    {
        m_items.push_back(std::move(obj));
        return Count() - 1;
    }
    void Insert(int index, std::unique_ptr<T> obj)
    {
        if (index < 0 || index > Count())
            throw std::out_of_range("List index out of bounds");
        m_items.insert(m_items.begin() + index, std::move(obj));
    }
    T *GetObject(int index) const
    {
        check(index);
        return m_items[size_t(index)].get();
    }
    // Replaces the entry; the old one is destroyed unless it is `item` itself.
    void SetObject(int index, T *item)
    {
        check(index);
        if (m_items[size_t(index)].get() != item)
            m_items[size_t(index)].reset(item);
    }
    T *operator[](int index) const { return GetObject(index); }
    void Delete(int index)
    {
        check(index);
        m_items.erase(m_items.begin() + index);
    }
    void Clear() { m_items.clear(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    void check(int index) const
    {
        if (index < 0 || index >= Count())
            throw std::out_of_range("List index out of bounds");
    }
    std::vector<std::unique_ptr<T>> m_items;
};

using TDataList = TObjectList<TMsgData>;
using TUserList = TObjectList<TUserData>;

// A received message or attention call, as its row held it.
struct TMsgRecebida
{
    QString Origem;
    QString Destino;
    QString Cmd;
    QDate Data;
    QTime Horas;
    QString Msg;
    QString Para;       // sent to several: all its addressees (DecodificarPara)
    qint32 Arquivo = 0; // the notice of a file (TArquivos): the file's ID
};

// A message of the local user that its addressee's program has taken (its
// row was acknowledged).
struct TEntrega
{
    quint64 Seq = 0;    // the queue's key it was sent with
    QString Destino;
};

// A user's own state besides presence (VELURIN_USER.ESTADO): empty or
// "DISPONIVEL" (available), "AUSENTE" (away), "OCUPADO" (busy). Presence
// stays "OK" in all three.
namespace estado {
inline const QString Disponivel = QStringLiteral("DISPONIVEL");
inline const QString Ausente = QStringLiteral("AUSENTE");
inline const QString Ocupado = QStringLiteral("OCUPADO");
// Whether a value is one of the three (case and blanks as stored).
bool Valido(const QString &valor);
// "Disponível", "Ausente", "Ocupado" (empty: "Disponível").
QString Texto(const QString &valor);
} // namespace estado

// VELURIN_MSG.PARA of a message to several: the addressees' names joined by
// ",", in the order given. When they do not fit in the column (250
// characters) the list ends with "+N": N names more. "*" is a message to
// everyone registered.
inline constexpr int LarguraPara = 250;
QString CodificarPara(const QStringList &destinos, bool todos = false);
// The names a PARA holds, and how many more it could not hold (*mais).
// *todos tells a message to everyone.
QStringList DecodificarPara(const QString &para, int *mais = nullptr, bool *todos = nullptr);
// How a message to several is marked where `leitor` (a name, compared as
// ChaveUsuario) reads it: "para todos", "para ANA", "para ANA e BETO",
// "para ANA, BETO e mais 3" (the others than the reader). Empty for an
// ordinary message.
QString TextoPara(const QString &para, const QString &leitor);

// One user's presence, or the sender of unread messages. Receivers match a
// user by name: Index is only the user's position in the list the current
// cycle read (the server's order), which changes as users register.
struct TUserStatus
{
    int Index = 0;      // position in the user list of the current cycle
    QString Usuario;
    QString Status;     // "OK" online, "OFF" offline
};

// Another user's state changed (estado::*; empty when none is known).
struct TEstadoUsuario
{
    QString Usuario;
    QString Estado;
};

// The state of the messaging thread's connection to the database.
struct TEstadoConexao
{
    bool Conectado = false;     // false: the server cannot be reached now
    QString Erro;               // why, while not connected
    bool Eventos = false;       // instant delivery by database events is on
};

// The key by which a user is found: the name with every letter in upper
// case, one character for one (as the server's UPPER compares names, the
// accented letters included).
QString ChaveUsuario(const QString &nome);

// ---- the outgoing queue --------------------------------------------------
// Conversation windows append; the messaging thread copies, writes and then
// removes. Every operation holds the queue's lock for its own span only.
//
// While the messaging thread of a user runs, that user's entries are also
// kept on disk (see FilaSaida.h): an entry is on disk before AdicionarMsg
// returns and leaves the disk once its row has been committed.

// Appends msg; the queue owns it from now on. False, with the reason in
// *erro, when it could not be kept on disk: it is then not queued.
bool AdicionarMsg(std::unique_ptr<TMsgData> msg, QString *erro = nullptr);
// Queues a message written now (today's date, the current time; Id 0). The
// time stamps of one program never repeat and never go back. False as
// AdicionarMsg.
// `para` marks a message to several (CodificarPara); *seq gets the entry's
// key.
bool EnfileirarMsg(const QString &origem, const QString &destino, const QString &cmd, const QString &texto,
                   QString *erro = nullptr, const QString &para = {}, quint64 *seq = nullptr);
// One text to several addressees, each its own entry with its own time
// stamp, kept on disk with one flush: all or none are queued. *seqs gets
// the keys in the order of `destinos`.
bool EnfileirarMsgs(const QString &origem, const QStringList &destinos, const QString &cmd, const QString &texto,
                    const QString &para, QString *erro = nullptr, std::vector<quint64> *seqs = nullptr);
// Called (on the appending thread) after every append: the messaging
// thread wakes up to send at once.
void DefinirAvisoFila(std::function<void()> aviso);
// Removes the entries with these keys (TMsgData::Seq), from the disk too.
// False when the disk refused: they are gone from memory all the same, and
// the next login finds them in the table and does not send them again.
bool RemoverMsgs(const std::vector<quint64> &seqs, QString *erro = nullptr);

// Keeps the queue of `usuario` on the database `banco` ("host:path") on
// disk from now on (FilaSaida.h). The entries the file still holds go to
// the front of the queue; *lidas gets their keys: they may have been sent
// already (the program ended before it knew), so they are checked against
// the table before they are written again. The user's entries already
// queued in memory are written to the file. False, with the reason, when
// the file cannot be used (the queue then lives in memory only).
bool AbrirFilaSaida(const QString &banco, const QString &usuario, std::vector<quint64> *lidas, QString *erro);
// Stops keeping the queue on disk (what is in the file stays there).
void FecharFilaSaida();
// A copy of every queued message, oldest first.
std::vector<TMsgData> CopiarDataList();
int TamanhoDataList();
// Empties the queue (tests, and a program that ends).
void LimparDataList();

} // namespace velurin
