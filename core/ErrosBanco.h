#pragma once
// The database failures a user meets, told in Portuguese: what happened, on
// which server and database, and what to do, with the server's own text at
// the end as a detail. And a check of the connection in effect, for
// velurin-peer --onde.
#include "db/Firebird.h"

#include <QString>

namespace velurin {

enum class TipoErroBanco {
    Outro,                 // none of those below
    ServidorInacessivel,   // the server does not answer, or its name is unknown
    BaseNaoEncontrada,     // the server cannot open the database file
    AcessoRecusado,        // user name and password refused, or no permission
    ConexaoPerdida,        // an open connection broke off
    BaseDesligada,         // the database is shut down, or being shut down
};

// Which of the failures above the client's error codes say it is.
TipoErroBanco ClassificarErroBanco(const db::Error &erro);

// The text for a failure on `servidor` (HostName, as configured) and
// `banco` (Database): for the kinds above, what happened and what to do,
// ending with "Detalhe: " and erro.message(); for any other, erro.message()
// unchanged.
QString DescreverErroBanco(const db::Error &erro, const QString &servidor, const QString &banco);

// Tries a connection as the program makes it (TMyConexao: the configuration
// files and the database account in effect) and says how it went, one line
// each:
//   Servidor: <HostName> (responde | não responde | não verificado)
//   Base de dados: <Database> (aberta | não abre | não verificada)
// followed, when the connection failed, by the text of the failure
// (DescreverErroBanco). When no database is named nothing is tried: the
// server is "não verificado", the database "(nenhuma)", and the text is
// TextoSemBaseDados(). It waits at most for the connection's time limit.
QString VerificarConexao();

} // namespace velurin
