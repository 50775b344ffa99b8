#pragma once
// Helpers for tests that use the real Firebird server: the test database
// (VELURIN_TEST_DATABASE), a Global.ini pointing at it beside the test
// executable, and direct SQL for setting up and checking the tables.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace velurin::teste {

QString bancoTeste();
// The test database is private (scripts/setup-firebird.sh --privado): every
// user an account of the server. Direct SQL then runs as the administrator,
// who reads and changes every row through the views.
bool bancoPrivado();
// A user put straight into the database, as registration would leave it
// (an account with this password on a private database, a hash of the
// upper-cased password on an open one), with presence `online` (NULL when
// empty). Without a password the user cannot log in: only its presence
// row is written.
void cadastrarNoBanco(const QString &nome, const QString &senha = {}, const QString &online = {});

// Writes Global.ini beside the running executable.
void escreverGlobalIni(const QString &conteudo);
void removerGlobalIni();
// Global.ini for the local server and the test database.
void usarBancoTeste();

// Runs statements on a connection of their own, committed at once.
void executarSql(const QString &sql, const QVariantList &parametros = {});
// The rows of a select, each a list of values.
QList<QVariantList> consultar(const QString &sql, const QVariantList &parametros = {});
// The first value of the first row, as text; "<nenhuma>" when there is no row.
QString valor(const QString &sql, const QVariantList &parametros = {});
// How many rows a select gives.
int linhas(const QString &sql, const QVariantList &parametros = {});
// Removes the users that match `condicao` (on USUARIO), with their
// accounts on a private database.
void removerUsuarios(const QString &condicao, const QVariantList &parametros = {});
// Empties VELURIN_MSG and VELURIN_USER, and the outgoing queues kept on
// disk (they belong to the rows that are gone).
void limparTabelas();

// A workstation played by plain SQL, on one connection kept open (as a
// workstation's own): each statement is committed at once.
class EstacaoSql
{
public:
    EstacaoSql();
    ~EstacaoSql();
    EstacaoSql(const EstacaoSql &) = delete;
    EstacaoSql &operator=(const EstacaoSql &) = delete;
    void executar(const QString &sql, const QVariantList &parametros = {});
    // False, with nothing written, when another transaction holds the row.
    bool tentar(const QString &sql, const QVariantList &parametros = {});

private:
    struct Dados;
    Dados *d;
};

// Statements as the database's administrator (SYSDBA, whose password the
// set-up keeps root-only): for what the program's own account may not do.
// False when that password cannot be read here.
bool podeAdministrar();
// The server administrator's password (root-only file of the set-up);
// empty when it cannot be read here.
QString senhaAdmin();
void executarSqlAdmin(const QString &sql);

} // namespace velurin::teste
