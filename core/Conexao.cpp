#include "Conexao.h"

#include "ArquivoIni.h"
#include "ErrosBanco.h"
#include "Locais.h"
#include "Senha.h"
#include "UConst.h"

#include <ibase.h>

namespace velurin {
namespace {

const QString kSecao = QStringLiteral("Global");

} // namespace

TMyConexaoBase::TMyConexaoBase()
{
    // The database account lives in the defaults file; Global.ini may name
    // another (Locais.h: which files, in which order).
    const ArquivoIni padroes(ArquivoPadroes());
    FHostName = LerConfiguracao(QStringLiteral("HostName"), QStringLiteral("localhost"));
    FDatabase = LerConfiguracao(QStringLiteral("Database"));
    FUsername = LerConfiguracao(QStringLiteral("Username"), padroes.ler(kSecao, QStringLiteral("Username")));
    FPassword = LerConfiguracao(QStringLiteral("Password"), padroes.ler(kSecao, QStringLiteral("Password")));
    if (FDatabase.isEmpty())
        FMsgErro = TextoSemBaseDados();

    FQuery1 = std::make_unique<db::Query>();
    FQuery2 = std::make_unique<db::Query>();
    Connection = std::make_unique<db::Database>();
    Transaction = std::make_unique<db::Transaction>();
    Transaction->params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("wait")};
    Connection->params = {QStringLiteral("USER_NAME=") + FUsername, QStringLiteral("PASSWORD=") + FPassword,
                          QStringLiteral("LC_CTYPE=WIN1252")};
    Connection->databaseName = FHostName + u':' + FDatabase;
    // No window waits for ever on a server that stopped answering.
    Connection->operationTimeoutMs = 15000;
    Connection->setDefaultTransaction(Transaction.get());
    Transaction->setDatabase(Connection.get());
    FQuery1->setDatabase(Connection.get());
    FQuery2->setDatabase(Connection.get());
}

TMyConexaoBase::~TMyConexaoBase()
{
    FQuery1.reset();
    FQuery2.reset();
    try {
        Connection->close();
    } catch (const db::Error &) {
    }
    Transaction.reset();
    Connection.reset();
}

TMyConexao::TMyConexao()
    : FUserList(std::make_unique<TUserList>())
{
    FConectado = Connection->connected();
}

TMyConexao::~TMyConexao() = default;

void TMyConexao::Reportar(const QString &prefixo, const db::Error &erro)
{
    FMsgErro = prefixo + erro.message();
}

bool TMyConexao::Conectar()
{
    FMsgErro.clear();
    Desconectar(false);
    try {
        // An empty database name would only make the client guess; refuse
        // it before any network attempt.
        if (FDatabase.isEmpty())
            throw db::Error(QStringLiteral("Base de dados inválida!"));
        Connection->connect();
    } catch (const db::Error &erro) {
        FMsgErro = QStringLiteral("Erro ao conectar: ") + DescreverErroBanco(erro, FHostName, FDatabase);
    }
    FConectado = Connection->connected();
    return FConectado;
}

void TMyConexao::Desconectar(bool Limpar)
{
    if (Limpar)
        FUsuario.clear();
    FConectado = false;
    FQuery1->close();
    FQuery2->close();
    Connection->close();
}

void TMyConexao::AbrirConsulta(db::Query *query)
{
    try {
        query->open();
    } catch (const db::Error &erro) {
        query->close();
        Reportar(QStringLiteral("Erro ao abrir a consulta: \r"), erro);
    }
}

bool TMyConexao::ExecutarComando(db::Query *query, bool tolerarConflito)
{
    try {
        query->execSql();
        return true;
    } catch (const db::Error &erro) {
        if (!(tolerarConflito && erro.isUpdateConflict()))
            Reportar(QStringLiteral("Erro ao executar o comando: \r"), erro);
        return false;
    }
}

TUserList &TMyConexao::UserList()
{
    CarregarUsuarios();
    return *FUserList;
}

void TMyConexao::CarregarUsuarios()
{
    FUserList->Clear();
    if (FUsuario.isEmpty())
        return;
    db::Query *q = FQuery1.get();
    q->setSql({QStringLiteral("SELECT USUARIO FROM VELURIN_USER")});
    AbrirConsulta(q);
    const QString proprio = MaiusculasAZ(FUsuario);
    for (; !q->eof(); q->next()) {
        const QString nome = q->fieldByName(QStringLiteral("USUARIO")).asString();
        if (MaiusculasAZ(nome) == proprio)
            continue;
        FUserList->Add(std::make_unique<TUserData>(TUserData{nome, QStringLiteral("OFF")}));
    }
    q->close();
}

// Names are compared through the server's UPPER on both sides, so a name
// with accented letters (which the program leaves as typed) is found too.
bool TMyConexao::CadastrarUsuarios(const QString &xUsuario, const QString &xSenha, const QString &usuarioLogado)
{
    db::Query *q = FQuery1.get();
    q->setSql({QStringLiteral("SELECT COUNT(*) QTDE FROM VELURIN_USER"),
               QStringLiteral("WHERE UPPER(USUARIO) = UPPER(:USUARIO)")});
    q->paramByName(QStringLiteral("USUARIO")).setString(MaiusculasAZ(xUsuario));
    FResultado = TResultado::Falhou;
    AbrirConsulta(q);
    if (!q->active())
        return false;       // reported by AbrirConsulta; MsgErro says why
    const int qtde = q->fieldByName(QStringLiteral("QTDE")).asInteger();
    q->close();
    q->clearSql();
    if (qtde > 0) {
        // Only the user logged in here may give its own name a new password.
        bool proprio = false;
        if (!usuarioLogado.isEmpty()) {
            q->setSql({QStringLiteral("SELECT COUNT(*) QTDE FROM VELURIN_USER"),
                       QStringLiteral("WHERE UPPER(USUARIO) = UPPER(:USUARIO) AND UPPER(USUARIO) = UPPER(:LOGADO)")});
            q->paramByName(QStringLiteral("USUARIO")).setString(MaiusculasAZ(xUsuario));
            q->paramByName(QStringLiteral("LOGADO")).setString(usuarioLogado);
            AbrirConsulta(q);
            proprio = q->active() && q->fieldByName(QStringLiteral("QTDE")).asInteger() > 0;
            q->close();
        }
        if (!proprio) {
            FMsgErro = QStringLiteral("Usuário já cadastrado!");
            FResultado = TResultado::JaCadastrado;
            return false;
        }
        q->setSql({QStringLiteral("UPDATE VELURIN_USER SET SENHA = :SENHA"),
                   QStringLiteral("WHERE UPPER(USUARIO) = UPPER(:USUARIO)")});
    } else {
        q->setSql({QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA)"),
                   QStringLiteral("VALUES (:USUARIO, :SENHA)")});
    }
    q->paramByName(QStringLiteral("USUARIO")).setString(MaiusculasAZ(xUsuario));
    q->paramByName(QStringLiteral("SENHA")).setString(GerarHashSenha(MaiusculasAZ(xSenha)));
    try {
        q->execSql();
        FResultado = TResultado::Aceito;
        return true;
    } catch (const db::Error &erro) {
        if (erro.has(isc_unique_key_violation) || erro.has(isc_no_dup)) {
            // Registered meanwhile by another workstation.
            FMsgErro = QStringLiteral("Usuário já cadastrado!");
            FResultado = TResultado::JaCadastrado;
            return false;
        }
        Reportar(QStringLiteral("Erro ao executar o comando: \r"), erro);
        return false;
    }
}

bool TMyConexao::ConectarUsuarios(const QString &xUsuario, const QString &xSenha)
{
    FUsuario.clear();
    FResultado = TResultado::Falhou;
    db::Query *q = FQuery1.get();
    q->setSql({QStringLiteral("SELECT USUARIO, SENHA FROM VELURIN_USER"),
               QStringLiteral("WHERE UPPER(USUARIO) = UPPER(:USUARIO)")});
    q->paramByName(QStringLiteral("USUARIO")).setString(MaiusculasAZ(xUsuario));
    AbrirConsulta(q);
    if (!q->active())
        return false;       // MsgErro says why
    if (q->isEmpty()) {
        FMsgErro = QStringLiteral("Usuário não Cadastrado!");
        FResultado = TResultado::NaoCadastrado;
        return false;
    }
    const QString armazenada = q->fieldByName(QStringLiteral("Senha")).asString();
    // The session goes on under the name as stored: other workstations
    // address it, and its rows, exactly so.
    const QString cadastrado = q->fieldByName(QStringLiteral("USUARIO")).asString();
    q->close();
    // Registration stores the upper case, so the typed text is compared the same way.
    const QString senha = MaiusculasAZ(xSenha);
    if (!ConferirSenha(armazenada, senha)) {
        FMsgErro = QStringLiteral("Senha não confere!");
        FResultado = TResultado::SenhaNaoConfere;
        return false;
    }
    if (!EhHashSenha(armazenada)) {
        // A password stored in the clear by an older version: hash it now.
        q->setSql({QStringLiteral("UPDATE VELURIN_USER SET SENHA = :SENHA"),
                   QStringLiteral("WHERE UPPER(USUARIO) = UPPER(:USUARIO)")});
        q->paramByName(QStringLiteral("USUARIO")).setString(MaiusculasAZ(xUsuario));
        q->paramByName(QStringLiteral("SENHA")).setString(GerarHashSenha(senha));
        ExecutarComando(q);
    }
    FUsuario = cadastrado;
    FResultado = TResultado::Aceito;
    return true;
}

} // namespace velurin
