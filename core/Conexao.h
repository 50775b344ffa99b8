#pragma once
// Connection objects: read the database coordinates from Global.ini (Locais.h
// tells which files), own one connection, its transaction and two reusable
// queries, and turn every database failure into a Portuguese text in
// MsgErro, which the caller shows. The user directory (VELURIN_USER) works
// on top of them.
#include "Mensagens.h"
#include "db/Firebird.h"

#include <QString>

#include <memory>

namespace velurin {

// How a login or a registration came out.
enum class TResultado {
    Aceito,             // logged in, registered, or the own password changed
    NaoCadastrado,      // "Usuário não Cadastrado!"
    SenhaNaoConfere,    // "Senha não confere!"
    JaCadastrado,       // "Usuário já cadastrado!"
    SemConexao,         // the server or the database could not be reached
    Falhou,             // the server refused a statement
};

class TMyConexaoBase
{
public:
    TMyConexaoBase();
    virtual ~TMyConexaoBase();
    TMyConexaoBase(const TMyConexaoBase &) = delete;
    TMyConexaoBase &operator=(const TMyConexaoBase &) = delete;

    db::Query *Query1() const { return FQuery1.get(); }
    db::Query *Query2() const { return FQuery2.get(); }
    QString MsgErro() const { return FMsgErro; }
    void SetMsgErro(const QString &texto) { FMsgErro = texto; }
    QString HostName() const { return FHostName; }
    QString Database() const { return FDatabase; }

protected:
    std::unique_ptr<db::Transaction> Transaction;
    std::unique_ptr<db::Database> Connection;
    std::unique_ptr<db::Query> FQuery1;
    std::unique_ptr<db::Query> FQuery2;
    QString FMsgErro;
    QString FHostName;
    QString FDatabase;
    QString FUsername;
    QString FPassword;
};

class TMyConexao : public TMyConexaoBase
{
public:
    TMyConexao();
    ~TMyConexao() override;

    // (Re)connects; false with MsgErro set.
    bool Conectar();
    // Closes both queries and the connection, committing the transaction.
    // Limpar also empties Usuario. Errors of the commit reach the caller.
    void Desconectar(bool Limpar);

    // Open or run a query; a failure sets MsgErro and returns.
    // ExecutarComando returns whether the command ran; with tolerarConflito
    // an update conflict with another transaction is not reported.
    void AbrirConsulta(db::Query *query);
    bool ExecutarComando(db::Query *query, bool tolerarConflito = false);

    QString Usuario() const { return FUsuario; }
    void SetUsuario(const QString &usuario) { FUsuario = usuario; }
    bool Conectado() const { return FConectado; }
    // Reloads the list of the other users and returns it (the same object).
    TUserList &UserList();

    // The connection itself, for statements in a transaction of their own.
    db::Database *Banco() const { return Connection.get(); }
    // The connection's default transaction (its parameters may be changed
    // before it starts).
    db::Transaction *Transacao() const { return Transaction.get(); }
    // Statements run through this object so far (for measurements).
    int Comandos() const { return Connection->statementCount(); }

    // The user directory.
    void CarregarUsuarios();
    // Registers a new user. A name that exists already is refused with
    // "Usuário já cadastrado!" unless it is `usuarioLogado`, the user
    // logged in on this workstation, which thereby changes its own password.
    // False, with MsgErro set, when nothing was written.
    bool CadastrarUsuarios(const QString &xUsuario, const QString &xSenha, const QString &usuarioLogado = {});
    // Checks a login; on success Usuario is the name as stored, which may
    // differ from xUsuario in the case of its letters (accented ones too).
    bool ConectarUsuarios(const QString &xUsuario, const QString &xSenha);
    // How the last CadastrarUsuarios or ConectarUsuarios came out (MsgErro
    // holds its text).
    TResultado Resultado() const { return FResultado; }

private:
    void Reportar(const QString &prefixo, const db::Error &erro);

    std::unique_ptr<TUserList> FUserList;
    QString FUsuario;
    bool FConectado = false;
    TResultado FResultado = TResultado::Falhou;
};

} // namespace velurin
