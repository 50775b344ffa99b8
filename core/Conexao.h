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

// How a database is run (scripts/setup-firebird.sh):
//   Aberto   every workstation attaches with the one account of
//            Defaults.ini, which reads and writes everything; passwords are
//            hashes in VELURIN_USER, checked by the program.
//   Privado  every Velurin user is an account of the server (with the role
//            VELURIN) and the server decides what each one reads and
//            writes; the account of Defaults.ini may only register users
//            (role VELURIN_CADASTRO). Connections require wire encryption.
// The program finds out by itself: the account of Defaults.ini asks for the
// role VELURIN_CADASTRO, which only a private database grants it.
enum class TModoBanco { Desconhecido, Aberto, Privado };

// Why a name cannot be a user of a private database, or empty when it can:
// the rules of the server's VELURIN_NOME_INVALIDO (db/privado-regras.sql),
// checked here first so that no statement is built with it.
QString MotivoNomeInvalido(const QString &nome);
// Why a password cannot be given to an account of a private database, or
// empty (VELURIN_SENHA_INVALIDA).
QString MotivoSenhaInvalida(const QString &senha);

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
    // A connection of `usuario`'s session: on a private database it attaches
    // as that user, with the password the session keeps (GuardarSenhaSessao);
    // on an open one it is the same as TMyConexao().
    explicit TMyConexao(const QString &usuario);
    ~TMyConexao() override;

    // (Re)connects; false with MsgErro set. Finds out the database's mode
    // the first time (Modo).
    bool Conectar();

    // The database's mode, found out once per process and database with a
    // connection of the account of Defaults.ini; Desconhecido, with MsgErro
    // set, while the server cannot be reached. ModoConhecido only tells
    // what was found out before.
    TModoBanco Modo();
    TModoBanco ModoConhecido() const;
    // The database as the server is asked for it ("host:path"): the key of
    // the mode and of the session passwords.
    QString ChaveBanco() const { return Connection->databaseName; }

    // The password of a user whose session runs in this process, for the
    // connections it opens later on a private database (the messaging
    // thread reconnects). Each Guardar is undone by one Esquecer; Trocar
    // replaces the password kept (after the user changed it).
    static void GuardarSenhaSessao(const QString &banco, const QString &usuario, const QString &senha);
    static void EsquecerSenhaSessao(const QString &banco, const QString &usuario);
    static void TrocarSenhaSessao(const QString &banco, const QString &usuario, const QString &senha);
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
    // On a private database the server registers (the procedure
    // VELURIN_CADASTRAR, as the account of Defaults.ini) and the own
    // password changes with ALTER CURRENT USER, as that user; the password
    // is taken as typed. NomeCadastrado is then the name as stored.
    bool CadastrarUsuarios(const QString &xUsuario, const QString &xSenha, const QString &usuarioLogado = {});
    // Checks a login; on success Usuario is the name as stored, which may
    // differ from xUsuario in the case of its letters (accented ones too).
    // On a private database the server checks the password (taken as typed):
    // the connection attaches as the user and stays so.
    bool ConectarUsuarios(const QString &xUsuario, const QString &xSenha);
    // How the last CadastrarUsuarios or ConectarUsuarios came out (MsgErro
    // holds its text).
    TResultado Resultado() const { return FResultado; }
    QString NomeCadastrado() const { return FNomeCadastrado; }
    // Private database: the administrator gave the password of the user
    // that logged in last, who must choose one of its own.
    bool TrocarSenha() const { return FTrocarSenha; }

private:
    void Reportar(const QString &prefixo, const db::Error &erro);
    void DefinirConta(const QString &conta, const QString &senha, bool usuario, bool cifrada);
    void Anexar(bool detectar);
    int TentarConta(const QString &conta, const QString &senha);
    bool EntrarPrivado(const QString &xUsuario, const QString &xSenha);
    bool CadastrarPrivado(const QString &xUsuario, const QString &xSenha, const QString &usuarioLogado);
    bool TrocarPropriaSenha(const QString &usuario, const QString &senha);
    bool Recusar(TResultado resultado, const QString &texto);

    std::unique_ptr<TUserList> FUserList;
    QString FUsuario;
    bool FConectado = false;
    TResultado FResultado = TResultado::Falhou;
    QString FConta;             // the user a private database is attached as
    QString FSenhaConta;        // its password, when this object checked it
    QString FNomeCadastrado;
    bool FTrocarSenha = false;
};

} // namespace velurin
