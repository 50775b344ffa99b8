#include "Conexao.h"

#include "ArquivoIni.h"
#include "ErrosBanco.h"
#include "Locais.h"
#include "Senha.h"
#include "UConst.h"

#include "Win1252.h"

#include <QHash>
#include <QMutex>

#include <ibase.h>

namespace velurin {
namespace {

const QString kSecao = QStringLiteral("Global");

// The roles of a private database (db/privado-regras.sql): a user's own,
// and the one of the public sign-up account. An open database knows
// neither, and the server then quietly attaches without a role.
const QString kPapelUsuario = QStringLiteral("VELURIN");
const QString kPapelCadastro = QStringLiteral("VELURIN_CADASTRO");
const QString kCifraExigida = QStringLiteral("WireCrypt = Required");

const QString kNaoCadastrado = QStringLiteral("Usuário não Cadastrado!");
const QString kSenhaNaoConfere = QStringLiteral("Senha não confere!");
const QString kJaCadastrado = QStringLiteral("Usuário já cadastrado!");

// What this process knows of each database ("host:path"): its mode, and
// the passwords of the users whose sessions run here. Never destroyed:
// messaging threads may outlive static objects.
struct Registro
{
    struct Senha
    {
        QString senha;
        int usos = 0;
    };
    QMutex lock;
    QHash<QString, TModoBanco> modos;
    QHash<QString, Senha> senhas;
};

Registro &registro()
{
    static Registro *r = new Registro;
    return *r;
}

QString chaveSenha(const QString &banco, const QString &usuario)
{
    return banco + QChar(u'\n') + usuario;
}

QString senhaGuardada(const QString &banco, const QString &usuario)
{
    Registro &r = registro();
    QMutexLocker lock(&r.lock);
    return r.senhas.value(chaveSenha(banco, usuario)).senha;
}

bool basico(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' || c == u'_' || c == u'-' || c == u'.';
}

} // namespace

QString MotivoNomeInvalido(const QString &nome)
{
    if (nome.trimmed().isEmpty())
        return QStringLiteral("O nome está em branco.");
    if (nome.size() > 20)
        return QStringLiteral("O nome tem mais de 20 caracteres.");
    if (nome.trimmed().size() != nome.size())
        return QStringLiteral("O nome começa ou termina com espaço.");
    if (nome.toUtf8().size() > 31)
        return QStringLiteral("O nome é longo demais para uma conta do servidor.");
    for (const QChar c : nome) {
        if (c >= u'a' && c <= u'z')
            return QStringLiteral("O nome tem letras minúsculas de \"a\" a \"z\".");
        if (!basico(c) && !(c.isLetter() && c.toUpper() != c.toLower()))
            return QStringLiteral("O nome só pode ter letras, algarismos, espaço, \"_\", \"-\" e \".\".");
    }
    if (!win1252::canEncode(nome))
        return QStringLiteral("O nome tem letras que o banco de dados não guarda.");
    return {};
}

QString MotivoSenhaInvalida(const QString &senha)
{
    if (senha.isEmpty())
        return QStringLiteral("A senha está em branco.");
    if (senha.size() > 40)
        return QStringLiteral("A senha tem mais de 40 caracteres.");
    for (const QChar c : senha)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("A senha tem caracteres de controle.");
    if (!win1252::canEncode(senha))
        return QStringLiteral("A senha tem caracteres que o banco de dados não aceita.");
    return {};
}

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
    // The account of Defaults.ini asks for the sign-up role: on a private
    // database it may attach with it alone (TModoBanco).
    DefinirConta(FUsername, FPassword, false, ModoConhecido() == TModoBanco::Privado);
}

TMyConexao::TMyConexao(const QString &usuario)
    : TMyConexao()
{
    FConta = usuario;
}

TMyConexao::~TMyConexao() = default;

TModoBanco TMyConexao::ModoConhecido() const
{
    Registro &r = registro();
    QMutexLocker lock(&r.lock);
    return r.modos.value(Connection->databaseName, TModoBanco::Desconhecido);
}

TModoBanco TMyConexao::Modo()
{
    if (ModoConhecido() == TModoBanco::Desconhecido && !Connection->connected())
        Conectar();
    return ModoConhecido();
}

void TMyConexao::GuardarSenhaSessao(const QString &banco, const QString &usuario, const QString &senha)
{
    Registro &r = registro();
    QMutexLocker lock(&r.lock);
    Registro::Senha &s = r.senhas[chaveSenha(banco, usuario)];
    s.senha = senha;
    ++s.usos;
}

void TMyConexao::EsquecerSenhaSessao(const QString &banco, const QString &usuario)
{
    Registro &r = registro();
    QMutexLocker lock(&r.lock);
    const auto it = r.senhas.find(chaveSenha(banco, usuario));
    if (it != r.senhas.end() && --it->usos <= 0)
        r.senhas.erase(it);
}

void TMyConexao::TrocarSenhaSessao(const QString &banco, const QString &usuario, const QString &senha)
{
    Registro &r = registro();
    QMutexLocker lock(&r.lock);
    const auto it = r.senhas.find(chaveSenha(banco, usuario));
    if (it != r.senhas.end())
        it->senha = senha;
}

void TMyConexao::DefinirConta(const QString &conta, const QString &senha, bool usuario, bool cifrada)
{
    Connection->params = {QStringLiteral("USER_NAME=") + conta, QStringLiteral("PASSWORD=") + senha,
                          QStringLiteral("LC_CTYPE=WIN1252"),
                          QStringLiteral("ROLE=") + (usuario ? kPapelUsuario : kPapelCadastro)};
    // Passwords of private databases travel encrypted, or not at all.
    if (cifrada)
        Connection->params << QStringLiteral("CONFIG=") + kCifraExigida;
}

// Attaches as the session's user on a private database, else as the account
// of Defaults.ini; the first attach to a database tells its mode (the role
// the server gave), and a private one is attached again as it must be.
void TMyConexao::Anexar(bool detectar)
{
    const TModoBanco modo = ModoConhecido();
    if (modo == TModoBanco::Privado && !FConta.isEmpty()) {
        const QString senha = FSenhaConta.isEmpty() ? senhaGuardada(Connection->databaseName, FConta) : FSenhaConta;
        if (senha.isEmpty())
            throw db::Error(QStringLiteral("a senha de %1 não está guardada nesta sessão: entre de novo.").arg(FConta));
        DefinirConta(FConta, senha, true, true);
        try {
            Connection->connect();
        } catch (const db::Error &erro) {
            if (erro.has(isc_login))
                throw db::Error(QStringLiteral("o servidor não aceitou o nome e a senha de %1 (a senha pode ter sido "
                                               "trocada, ou o usuário removido): entre de novo.")
                                    .arg(FConta));
            throw;
        }
        return;
    }
    DefinirConta(FUsername, FPassword, false, modo == TModoBanco::Privado);
    Connection->connect();
    if (modo != TModoBanco::Desconhecido || !detectar)
        return;
    QStringList linha;
    try {
        linha = Connection->probe(
            QStringLiteral("SELECT CURRENT_ROLE, RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') FROM RDB$DATABASE"));
    } catch (const db::Error &) {
        // Attached in a mode not known: not attached at all.
        try {
            Connection->close();
        } catch (const db::Error &) {
        }
        throw;
    }
    const bool privado = linha.value(0).trimmed() == kPapelCadastro;
    {
        Registro &r = registro();
        QMutexLocker lock(&r.lock);
        r.modos.insert(Connection->databaseName, privado ? TModoBanco::Privado : TModoBanco::Aberto);
    }
    if (privado && (!FConta.isEmpty() || linha.value(1).trimmed() != QLatin1String("TRUE"))) {
        Connection->close();
        Anexar(false);
    }
}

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
        // it before any network attempt, saying which files were read.
        if (FDatabase.isEmpty())
            throw db::Error(TextoSemBaseDados());
        Anexar(true);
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
// stored with accented letters in another case (as older installations
// left them) is found too.
bool TMyConexao::CadastrarUsuarios(const QString &xUsuario, const QString &xSenha, const QString &usuarioLogado)
{
    if (Modo() == TModoBanco::Privado)
        return CadastrarPrivado(xUsuario, xSenha, usuarioLogado);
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
    q->paramByName(QStringLiteral("USUARIO")).setString(MaiusculasNome(xUsuario));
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
    if (Modo() == TModoBanco::Privado)
        return EntrarPrivado(xUsuario, xSenha);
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

// ------------------------------------------------------ private database

bool TMyConexao::Recusar(TResultado resultado, const QString &texto)
{
    FMsgErro = texto;
    FResultado = resultado;
    return false;
}

// 1: attached as `conta`; 0: the server refused the name and password (or
// the account does not enter this database); -1: the server could not be
// asked (MsgErro says why).
int TMyConexao::TentarConta(const QString &conta, const QString &senha)
{
    try {
        Desconectar(false);
    } catch (const db::Error &) {
    }
    DefinirConta(conta, senha, true, true);
    try {
        Connection->connect();
        FConectado = true;
        return 1;
    } catch (const db::Error &erro) {
        if (erro.has(isc_login) || erro.has(isc_except))
            return 0;
        FMsgErro = QStringLiteral("Erro ao conectar: ") + DescreverErroBanco(erro, FHostName, FDatabase);
        return -1;
    }
}

// The server checks the password: the login is an attach with the user's
// own account. A refused one asks the sign-up account whether the name
// exists, perhaps stored with its accented letters in another case.
bool TMyConexao::EntrarPrivado(const QString &xUsuario, const QString &xSenha)
{
    FUsuario.clear();
    FConta.clear();
    FSenhaConta.clear();
    FTrocarSenha = false;
    FResultado = TResultado::Falhou;
    const QString nome = MaiusculasNome(xUsuario);
    // A name the server could not hold is nobody's; nothing is sent.
    if (!MotivoNomeInvalido(nome).isEmpty())
        return Recusar(TResultado::NaoCadastrado, kNaoCadastrado);

    int r = TentarConta(nome, xSenha);
    if (r == 0) {
        QString armazenado, situacao;
        try {
            try {
                Desconectar(false);
            } catch (const db::Error &) {
            }
            DefinirConta(FUsername, FPassword, false, true);
            Connection->connect();
            FConectado = true;
        } catch (const db::Error &erro) {
            FConectado = false;
            FMsgErro = QStringLiteral("Erro ao conectar: ") + DescreverErroBanco(erro, FHostName, FDatabase);
            FResultado = TResultado::SemConexao;
            return false;
        }
        db::Query *q = FQuery1.get();
        try {
            q->setSql({QStringLiteral("SELECT USUARIO, SITUACAO FROM VELURIN_CONSULTAR_NOME(:NOME)")});
            q->paramByName(QStringLiteral("NOME")).setString(nome);
            q->open();
            if (!q->isEmpty()) {
                armazenado = q->fieldByName(QStringLiteral("USUARIO")).asString();
                situacao = q->fieldByName(QStringLiteral("SITUACAO")).asString().trimmed();
            }
            q->close();
            Transaction->commit();
        } catch (const db::Error &erro) {
            q->close();
            Reportar(QStringLiteral("Erro ao abrir a consulta: \r"), erro);
            return false;
        }
        if (armazenado.isEmpty() || situacao != QLatin1String("ATIVO"))
            return Recusar(TResultado::NaoCadastrado, kNaoCadastrado);
        if (armazenado == nome)
            return Recusar(TResultado::SenhaNaoConfere, kSenhaNaoConfere);
        r = TentarConta(armazenado, xSenha);
        if (r == 0)
            return Recusar(TResultado::SenhaNaoConfere, kSenhaNaoConfere);
    }
    if (r < 0) {
        FResultado = TResultado::SemConexao;
        return false;
    }

    // Attached as the user. Its row gives the name as stored; an account
    // without one (SYSDBA) is no Velurin user.
    db::Query *q = FQuery1.get();
    try {
        q->setSql({QStringLiteral("SELECT USUARIO, TROCAR_SENHA FROM VELURIN_EU")});
        q->open();
        if (!q->isEmpty()) {
            FUsuario = q->fieldByName(QStringLiteral("USUARIO")).asString();
            FTrocarSenha = q->fieldByName(QStringLiteral("TROCAR_SENHA")).asInteger() != 0;
        }
        q->close();
        Transaction->commit();
    } catch (const db::Error &erro) {
        q->close();
        FUsuario.clear();
        Reportar(QStringLiteral("Erro ao abrir a consulta: \r"), erro);
        return false;
    }
    if (FUsuario.isEmpty()) {
        try {
            Desconectar(false);
        } catch (const db::Error &) {
        }
        return Recusar(TResultado::NaoCadastrado, kNaoCadastrado);
    }
    FConta = FUsuario;
    FSenhaConta = xSenha;
    FResultado = TResultado::Aceito;
    return true;
}

bool TMyConexao::CadastrarPrivado(const QString &xUsuario, const QString &xSenha, const QString &usuarioLogado)
{
    FResultado = TResultado::Falhou;
    FNomeCadastrado.clear();
    const QString nome = MaiusculasNome(xUsuario);
    if (const QString motivo = MotivoNomeInvalido(nome); !motivo.isEmpty())
        return Recusar(TResultado::Falhou, motivo);
    if (const QString motivo = MotivoSenhaInvalida(xSenha); !motivo.isEmpty())
        return Recusar(TResultado::Falhou, motivo);
    if (!usuarioLogado.isEmpty() && nome.toUpper() == usuarioLogado.toUpper())
        return TrocarPropriaSenha(usuarioLogado, xSenha);

    // The sign-up procedure runs as the account of Defaults.ini.
    if (!Connection->connected() || !FConta.isEmpty()) {
        FConta.clear();
        FSenhaConta.clear();
        if (!Conectar()) {
            FResultado = TResultado::SemConexao;
            return false;
        }
    }
    db::Query *q = FQuery1.get();
    QString resultado, armazenado, motivo;
    try {
        q->setSql({QStringLiteral("SELECT RESULTADO, USUARIO, MOTIVO FROM VELURIN_CADASTRAR(:NOME, :SENHA)")});
        q->paramByName(QStringLiteral("NOME")).setString(nome);
        q->paramByName(QStringLiteral("SENHA")).setString(xSenha);
        q->open();
        if (!q->isEmpty()) {
            resultado = q->fieldByName(QStringLiteral("RESULTADO")).asString().trimmed();
            armazenado = q->fieldByName(QStringLiteral("USUARIO")).asString();
            motivo = q->fieldByName(QStringLiteral("MOTIVO")).asString();
        }
        q->close();
        q->paramByName(QStringLiteral("SENHA")).clear();
    } catch (const db::Error &erro) {
        q->close();
        q->paramByName(QStringLiteral("SENHA")).clear();
        Reportar(QStringLiteral("Erro ao executar o comando: \r"), erro);
        return false;
    }
    if (resultado == QLatin1String("ACEITO")) {
        FNomeCadastrado = armazenado;
        FResultado = TResultado::Aceito;
        return true;
    }
    if (resultado == QLatin1String("JA_CADASTRADO"))
        return Recusar(TResultado::JaCadastrado, kJaCadastrado);
    return Recusar(TResultado::Falhou, motivo.isEmpty() ? QStringLiteral("O servidor recusou o cadastro.") : motivo);
}

// The own password: as the user, with the password its session keeps.
bool TMyConexao::TrocarPropriaSenha(const QString &usuario, const QString &senha)
{
    const QString atual = senhaGuardada(Connection->databaseName, usuario);
    if (atual.isEmpty())
        return Recusar(TResultado::Falhou, QStringLiteral("Entre de novo para trocar a senha de %1.").arg(usuario));
    const int r = TentarConta(usuario, atual);
    if (r == 0)
        return Recusar(TResultado::Falhou,
                       QStringLiteral("O servidor não aceitou a senha atual de %1: entre de novo.").arg(usuario));
    if (r < 0) {
        FResultado = TResultado::SemConexao;
        return false;
    }
    db::Query *q = FQuery1.get();
    try {
        // The statement takes no parameter: the password is a literal,
        // its quotes doubled (MotivoSenhaInvalida let no control character
        // through). The text leaves the query at once.
        q->setSql({QStringLiteral("ALTER CURRENT USER SET PASSWORD '%1'").arg(QString(senha).replace(u'\'', QStringLiteral("''")))});
        q->execSql();
        q->clearSql();
        Transaction->commit();
    } catch (const db::Error &erro) {
        q->clearSql();
        try {
            Transaction->rollback();
        } catch (const db::Error &) {
        }
        Reportar(QStringLiteral("Erro ao executar o comando: \r"), erro);
        return false;
    }
    // From now on the session reconnects with the new password.
    TrocarSenhaSessao(Connection->databaseName, usuario, senha);
    FSenhaConta = senha;
    // The administrator's password is no longer in use.
    try {
        q->setSql({QStringLiteral("EXECUTE PROCEDURE VELURIN_SENHA_TROCADA")});
        q->execSql();
        Transaction->commit();
    } catch (const db::Error &) {
        try {
            Transaction->rollback();
        } catch (const db::Error &) {
        }
    }
    FNomeCadastrado = usuario;
    FResultado = TResultado::Aceito;
    return true;
}

} // namespace velurin
