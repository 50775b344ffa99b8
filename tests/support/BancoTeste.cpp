/*
 * Gives tests direct SQL access to the Firebird test database, plus helpers that seed and clear
 * users and write Global.ini. The free functions (executarSql, consultar, executarSqlAdmin) each
 * build a ConexaoDireta, run one statement and close it; vincular binds parameters to markers in
 * text order. EstacaoSql instead keeps one connection open for its whole life and commits or rolls
 * back after each statement. Whether the database is private is read once from the server's
 * databases.conf and cached. That answer decides which table users go into, which account
 * connects, and whether server accounts are created and dropped alongside the rows.
 */
#include "BancoTeste.h"

#include "Locais.h"
#include "Senha.h"
#include "UConst.h"
#include "db/Firebird.h"

#include <QDir>
#include <QFile>

namespace velurin::teste {
namespace {


// One connection and its default transaction, linked both ways by the constructor, which only sets
// parameters; EstacaoSql connects explicitly, and the free functions leave it to the query.
struct ConexaoDireta
{
    db::Database banco;
    db::Transaction transacao;
    // On a private database only the administrator reads every row (the
    // Defaults.ini account may only register users).
    explicit ConexaoDireta(bool admin = bancoPrivado())
    {
        // Read committed with record versions, waiting on lock conflicts rather than failing at
        // once.
        transacao.params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("wait")};
        // The administrator's password comes from senhaAdmin, so it is empty when that file cannot
        // be read.
        banco.params = {admin ? QStringLiteral("USER_NAME=SYSDBA") : QStringLiteral("USER_NAME=malvok"),
                        admin ? QStringLiteral("PASSWORD=") + senhaAdmin() : QStringLiteral("PASSWORD=kepwaz"),
                        QStringLiteral("LC_CTYPE=WIN1252")};
        // The server is always local; only the database path varies, through bancoTeste().
        banco.databaseName = QStringLiteral("localhost:") + bancoTeste();
        banco.setDefaultTransaction(&transacao);
        transacao.setDatabase(&banco);
    }
};

// The i-th marker in the SQL text gets the i-th value: for ":U, :S, :O" with {nome, hash,
// presenca}, U gets nome and O gets presenca. The loop stops at the shorter list, so extra values
// are dropped and extra markers stay unbound.
void vincular(db::Query &q, const QVariantList &parametros)
{
    std::vector<QString> nomes;
    db::parseMarkers(q.sqlText(), &nomes);
    for (size_t i = 0; i < nomes.size() && i < size_t(parametros.size()); ++i) {
        const QVariant &v = parametros[qsizetype(i)];
        db::Param &p = q.paramByName(nomes[i]);
        switch (v.typeId()) {
        case QMetaType::Int: p.setInteger(v.toInt()); break;
        case QMetaType::QDate: p.setDate(v.toDate()); break;
        case QMetaType::QTime: p.setTime(v.toTime()); break;
        // A null QVariant, such as an empty presence from cadastrarNoBanco, clears the parameter
        // so the column gets NULL. Any other type, bool or double included, goes as its text.
        default: if (v.isNull()) p.clear(); else p.setString(v.toString()); break;
        }
    }
}

} // namespace

// Scans the file line by line; mid(13) skips exactly the 13 characters of "ISC_PASSWORD=", then
// quotes are removed and spaces trimmed. The result is empty when the file cannot be opened or has
// no such line.
QString senhaAdmin()
{
    QFile f(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &linha : f.readAll().split('\n'))
        if (linha.startsWith("ISC_PASSWORD="))
            return QString::fromUtf8(linha.mid(13)).remove(u'"').trimmed();
    return {};
}

bool bancoPrivado()
{
    // Computed once per process: the answer is true only when a line, after trimming, equals "#
    // velurin-privado: " plus bancoTeste(). Changing VELURIN_TEST_DATABASE later in the run does
    // not change the answer.
    static const bool privado = [] {
        QFile f(QStringLiteral("/etc/firebird/3.0/databases.conf"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray marca = "# velurin-privado: " + bancoTeste().toUtf8();
        for (const QByteArray &linha : f.readAll().split('\n'))
            if (linha.trimmed() == marca)
                return true;
        return false;
    }();
    return privado;
}

void cadastrarNoBanco(const QString &nome, const QString &senha, const QString &online)
{
    // An invalid QVariant makes vincular store NULL for an empty presence.
    const QVariant presenca = online.isEmpty() ? QVariant() : QVariant(online);
    if (!bancoPrivado()) {
        // With no password, the literal X goes into SENHA in place of a hash.
        executarSql(QStringLiteral("INSERT INTO VELURIN_USER (USUARIO, SENHA, ONLINE) VALUES (:U, :S, :O)"),
                    {nome, senha.isEmpty() ? QStringLiteral("X") : GerarHashSenha(MaiusculasAZ(senha)), presenca});
        return;
    }
    // On a private database the table holds no password; the password lives only in the server
    // account created below.
    executarSql(QStringLiteral("INSERT INTO VELURIN_USUARIOS (USUARIO, ONLINE) VALUES (:U, :O)"), {nome, presenca});
    if (senha.isEmpty())
        return;
    // CREATE USER takes no parameters: the tests' names and passwords are
    // plain, but quotes are doubled all the same.
    QString n = nome, s = senha;
    n.replace(u'"', QStringLiteral("\"\""));
    s.replace(u'\'', QStringLiteral("''"));
    executarSql(QStringLiteral("CREATE USER \"%1\" PASSWORD '%2' USING PLUGIN Srp").arg(n, s));
}

// Read on every call, so the environment variable can be changed between calls.
QString bancoTeste()
{
    const QString env = qEnvironmentVariable("VELURIN_TEST_DATABASE");
    return env.isEmpty() ? QStringLiteral("/var/lib/firebird/3.0/data/velurin-test.fdb") : env;
}

void escreverGlobalIni(const QString &conteudo)
{
    QFile f(CaminhoExe() + QStringLiteral("Global.ini"));
    // qFatal aborts the whole test run, since a missing Global.ini would leave the program pointed
    // elsewhere.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write Global.ini");
    f.write(conteudo.toUtf8());
}

void removerGlobalIni()
{
    QFile::remove(CaminhoExe() + QStringLiteral("Global.ini"));
}

void usarBancoTeste()
{
    // For example, the default gives "[Global]\nHostName=localhost\nDatabase=" followed by the
    // default path.
    escreverGlobalIni(QStringLiteral("[Global]\nHostName=localhost\nDatabase=%1\n").arg(bancoTeste()));
}

void executarSql(const QString &sql, const QVariantList &parametros)
{
    // A fresh connection per call, so the statement never shares a transaction with EstacaoSql or
    // with earlier calls.
    ConexaoDireta c;
    db::Query q(&c.banco);
    q.setSql({sql});
    vincular(q, parametros);
    q.execSql();
    c.banco.close();
}

QList<QVariantList> consultar(const QString &sql, const QVariantList &parametros)
{
    ConexaoDireta c;
    db::Query q(&c.banco);
    q.setSql({sql});
    vincular(q, parametros);
    q.open();
    QList<QVariantList> linhas;
    // Every value comes back as text through asString and NULL as an invalid QVariant, so callers
    // compare strings: a COUNT reads "3".
    for (; !q.eof(); q.next()) {
        QVariantList linha;
        for (int i = 0; i < q.fieldCount(); ++i) {
            const db::Field f = q.field(i);
            linha << (f.isNull() ? QVariant() : QVariant(f.asString()));
        }
        linhas << linha;
    }
    return linhas;
}

QString valor(const QString &sql, const QVariantList &parametros)
{
    const auto r = consultar(sql, parametros);
    // The "<nenhuma>" marker tells "no row" apart from a NULL or empty first value, both of which
    // give "".
    return r.isEmpty() ? QStringLiteral("<nenhuma>") : r.first().first().toString();
}

int linhas(const QString &sql, const QVariantList &parametros)
{
    return int(consultar(sql, parametros).size());
}

void removerUsuarios(const QString &condicao, const QVariantList &parametros)
{
    // On an open database the condition applies to VELURIN_USER as given.
    if (!bancoPrivado()) {
        executarSql(QStringLiteral("DELETE FROM VELURIN_USER WHERE ") + condicao, parametros);
        return;
    }
    // The users' accounts go with their rows (also those of removed users),
    // so that their names can be registered again; the set-up's own
    // accounts stay.
    const QString filtro = QStringLiteral("SITUACAO IN ('ATIVO', 'REMOVIDO') AND (%1)").arg(condicao);
    // Accounts are looked up before the rows are deleted, because the subquery needs those rows.
    // The same parametros bind again, since condicao's markers appear once in each statement.
    const auto contas = consultar(QStringLiteral("SELECT TRIM(S.SEC$USER_NAME) FROM SEC$USERS S WHERE S.SEC$USER_NAME IN "
                                                 "(SELECT USUARIO FROM VELURIN_USUARIOS WHERE %1)").arg(filtro),
                                  parametros);
    for (const QVariantList &conta : contas)
        executarSql(QStringLiteral("DROP USER \"%1\"").arg(conta.at(0).toString().replace(u'"', QStringLiteral("\"\""))));
    executarSql(QStringLiteral("DELETE FROM VELURIN_USUARIOS WHERE ") + filtro, parametros);
}

void limparTabelas()
{
    executarSql(QStringLiteral("DELETE FROM VELURIN_MSG"));
    // Files (their addressees and chunks go with them), where the database has them.
    executarSql(QStringLiteral("EXECUTE BLOCK AS BEGIN IF (EXISTS (SELECT 1 FROM RDB$RELATIONS "
                               "WHERE RDB$RELATION_NAME = 'VELURIN_ARQUIVO')) THEN "
                               "EXECUTE STATEMENT 'DELETE FROM VELURIN_ARQUIVO'; END"));
    // Removes every user row: on a private database, those in state ATIVO or REMOVIDO, together
    // with their accounts.
    removerUsuarios(QStringLiteral("1 = 1"));
    // The on-disk outgoing queues are the saida-*.fila files in PastaDados.
    QDir dados(PastaDados());
    for (const QString &f : dados.entryList({QStringLiteral("saida-*.fila")}, QDir::Files))
        dados.remove(f);
}

// Holds the long-lived connection behind the header's opaque pointer.
struct EstacaoSql::Dados
{
    ConexaoDireta c;
};

EstacaoSql::EstacaoSql()
    : d(new Dados)
{
    // Connects at once, so the connection stays open until destruction.
    d->c.banco.connect();
}

EstacaoSql::~EstacaoSql()
{
    // Errors on closing are swallowed because a destructor must not throw; d is deleted either
    // way.
    try {
        d->c.banco.close();
    } catch (const db::Error &) {
    }
    delete d;
}

void EstacaoSql::executar(const QString &sql, const QVariantList &parametros)
{
    db::Query q(&d->c.banco);
    q.setSql({sql});
    vincular(q, parametros);
    try {
        q.execSql();
        // Each statement is committed at once, so other connections see it immediately. A failure
        // rolls back, leaving the transaction usable for the next call, then rethrows.
        d->c.transacao.commit();
    } catch (const db::Error &) {
        d->c.transacao.rollback();
        throw;
    }
}

bool EstacaoSql::tentar(const QString &sql, const QVariantList &parametros)
{
    try {
        executar(sql, parametros);
        return true;
    } catch (const db::Error &erro) {
        // Only an update conflict becomes false; executar has already rolled back, so nothing was
        // written. Every other error propagates.
        if (!erro.isUpdateConflict())
            throw;
        return false;
    }
}

bool podeAdministrar()
{
    return !senhaAdmin().isEmpty();
}

void executarSqlAdmin(const QString &sql)
{
    // Always connects as administrator, whatever bancoPrivado says, and binds no parameters.
    ConexaoDireta c(true);
    db::Query q(&c.banco);
    q.setSql({sql});
    q.execSql();
    c.banco.close();
}

} // namespace velurin::teste
