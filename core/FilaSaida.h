#pragma once
// The outgoing queue of one user on one database, kept on disk, so that a
// message typed is a message kept: it is on disk before the window shows it
// as sent, and leaves the disk only after its row has been committed. A
// program that crashes, is killed, or ends with the server out of reach
// sends what is left at the user's next login.
//
// The file lives in the user's data folder (Locais.h: PastaDados), one per
// user and database, readable by the user only. It is a journal of lines in
// UTF-8, each change appended and flushed to the disk before it counts:
//
//   VELURIN-FILA 1 <TAB> <database> <TAB> <user>          first line
//   + <TAB> seq <TAB> destino <TAB> cmd <TAB> yyyy-MM-dd <TAB> HH:mm:ss.zzz <TAB> texto [<TAB> para]
//   - <TAB> seq                                           sent (committed)
//
// Fields escape backslash, TAB, CR and LF as \\ \t \r \n. A last line cut
// short by a crash is ignored. Opening the file rewrites it with only the
// entries still waiting. One program at a time owns a file (a lock on it);
// another program of the same user gets an error and keeps its queue in
// memory.
#include "Mensagens.h"

#include <QString>

#include <memory>
#include <vector>

namespace velurin {

class FilaSaida
{
public:
    FilaSaida() = default;
    ~FilaSaida();
    FilaSaida(const FilaSaida &) = delete;
    FilaSaida &operator=(const FilaSaida &) = delete;

    // The file of `usuario` on `banco` ("host:path") in `pasta`.
    static QString Arquivo(const QString &pasta, const QString &banco, const QString &usuario);

    // Opens (creating) and locks the file and reads the entries still
    // waiting, oldest first, with their own sequence numbers.
    bool Abrir(const QString &arquivo, const QString &banco, const QString &usuario,
               std::vector<TMsgData> *pendentes, QString *erro);
    void Fechar();
    bool Aberta() const { return FDescritor >= 0; }
    QString Usuario() const { return FUsuario; }

    // Appends and flushes; false (with the reason) when the disk refused.
    bool Gravar(const TMsgData &msg, QString *erro);
    // Several entries with one flush: all of them or none count.
    bool Gravar(const std::vector<std::unique_ptr<TMsgData>> &msgs, QString *erro);
    bool Remover(const std::vector<quint64> &seqs, QString *erro);

private:
    bool Anexar(const QByteArray &linhas, QString *erro);

    int FDescritor = -1;
    QString FUsuario;
};

} // namespace velurin
