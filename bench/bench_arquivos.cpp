// velurin-bench-arquivos: a file through the database, from one velurin-peer
// to another, against what the client library itself moves through a BLOB
// on the same kind of connection. Not a test: it prints figures.
//
//   velurin-bench-arquivos [--tamanhos 10,500] [--rodadas 3]
//                          [--aberto /var/lib/firebird/3.0/data/velurin-aberto-test.fdb]
//                          [--sem-limite] [--sem-velurin] [--detalhar]
//
// Sizes are in MB of 1,048,576 bytes, as the server's limit counts them.
//
// 1. The limit: one connection of the client library writes a BLOB of the
//    size (isc_create_blob2, isc_put_segment of 65,535 bytes from one
//    buffer used over and over), hands it through
//    SELECT CAST(? AS BLOB SUB_TYPE BINARY) FROM RDB$DATABASE and reads what
//    comes back (isc_open_blob2, isc_get_segment into 65,535 bytes),
//    checking every byte. The BLOB is temporary (rolled back): no table is
//    needed. On a private database it attaches as the Velurin user
//    BENCHARQA (role VELURIN, "WireCrypt = Required": a session's own
//    connection); with --aberto also on that open database, with the
//    account of Defaults.ini and "WireCrypt = Disabled" (a server that
//    requires encryption, as Firebird 3 does unless told otherwise, refuses
//    that: the client's default is measured instead, and said). The figure
//    is the size over the time of writing plus reading. Each measure starts
//    after 2 s of quiet: on a private database a BLOB written right after
//    the previous connection ended takes up to three times as long.
// 2. Velurin: velurin-peer BENCHARQA is told "ARQ BENCHARQB <file>"; the
//    clock runs until velurin-peer BENCHARQB (--pasta) prints its ARQ line
//    (the file saved, its SHA-256 checked). A new pair of peers each run;
//    their idle resident memory (just before the ARQ command is given) and
//    their peak (VmHWM) come from /proc, as do the CPU seconds the two peers
//    and the Firebird server spent meanwhile. Runs of the limit and of
//    Velurin alternate, so that whatever else the machine does hits both.
// 3. With --detalhar, per size: what one isc_put_segment and one
//    isc_get_segment cost (asking 65,535 and 32,768 bytes a call); a
//    transfer done here step by step with the statements TArquivos runs, in
//    its order and through the same database layer (Firebird.h), each step
//    timed on its own (the SHA-256 pass, each chunk's INSERT and commit,
//    each chunk's SELECT, commit, write and hash, the fsync, the decision:
//    their sum is the time with nothing overlapped); and the chunk loops
//    again on the client library, each call timed, with a commit after
//    every chunk and after every 8, reading 32,768 and 65,535 bytes a call.
//
// How to run it: the database of Global.ini beside the executable (open or
// private; velurin-peer must be beside it and reads the same file), as
// root: the host's limit (VELURIN_CONFIG.ARQUIVO_LIMITE_MB) is raised to
// cover the largest size as SYSDBA and put back afterwards, and files the
// two users left from an interrupted run are removed first. The users
// BENCHARQA and BENCHARQB (password "x") are registered when missing. The
// files go through a temporary folder in /tmp (twice the largest size).
#include "ArquivoIni.h"
#include "Conexao.h"
#include "Sessao.h"
#include "UConst.h"

#include <ibase.h>
#include <sodium.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velurin;

namespace {

constexpr qint64 kMB = 1024 * 1024;
constexpr unsigned short kSegmento = 65535;
const QString kRemetente = QStringLiteral("BENCHARQA");
const QString kDestinatario = QStringLiteral("BENCHARQB");
const QString kSenhaUsuarios = QStringLiteral("x");

// ---------------------------------------------------------------------------
// The client library alone.

struct Conta
{
    QByteArray banco;       // host:path
    QByteArray usuario;
    QByteArray senha;
    QByteArray papel;       // empty: none
    QByteArray config;      // a firebird.conf line for this connection
};

void verificar(const char *onde, const ISC_STATUS *status)
{
    if (status[0] != 1 || !status[1])
        return;
    std::string texto = std::string(onde) + ":";
    const ISC_STATUS *p = status;
    char parte[512];
    while (fb_interpret(parte, sizeof parte, &p) > 0)
        texto += std::string(" ") + parte;
    throw std::runtime_error(texto);
}

double segundos(QElapsedTimer &t)
{
    const double s = double(t.nsecsElapsed()) / 1e9;
    t.start();
    return s;
}

struct MedidaBlob
{
    double escritaS = 0;    // create, put every segment, close
    double selectS = 0;     // the statement that hands the BLOB back
    double leituraS = 0;    // open, get every segment, close
    qint64 segmentos = 0;   // isc_put_segment calls
    qint64 leituras = 0;    // isc_get_segment calls
    QByteArray cifrada;     // RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED')
    double total() const { return escritaS + selectS + leituraS; }
};

class Cliente
{
public:
    explicit Cliente(const Conta &c)
    {
        std::string dpb(1, char(isc_dpb_version1));
        auto add = [&dpb](char tag, const QByteArray &v) {
            dpb += tag;
            dpb += char(std::min<qsizetype>(v.size(), 255));
            dpb.append(v.constData(), size_t(std::min<qsizetype>(v.size(), 255)));
        };
        add(isc_dpb_user_name, c.usuario);
        add(isc_dpb_password, c.senha);
        add(isc_dpb_lc_ctype, "WIN1252");
        if (!c.papel.isEmpty())
            add(isc_dpb_sql_role_name, c.papel);
        if (!c.config.isEmpty())
            add(isc_dpb_config, c.config);
        ISC_STATUS_ARRAY status;
        isc_attach_database(status, 0, c.banco.constData(), &m_db, short(dpb.size()), dpb.data());
        verificar("isc_attach_database", status);
    }
    ~Cliente()
    {
        ISC_STATUS_ARRAY status;
        if (m_tr)
            isc_rollback_transaction(status, &m_tr);
        isc_detach_database(status, &m_db);
    }
    Cliente(const Cliente &) = delete;
    Cliente &operator=(const Cliente &) = delete;

    void iniciar()
    {
        // As the program's connections: read_committed rec_version wait.
        const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait};
        ISC_STATUS_ARRAY status;
        isc_start_transaction(status, &m_tr, 1, &m_db, short(sizeof tpb), tpb);
        verificar("isc_start_transaction", status);
    }
    void desfazer()
    {
        ISC_STATUS_ARRAY status;
        isc_rollback_transaction(status, &m_tr);
        verificar("isc_rollback_transaction", status);
    }

    // The first column of a one-row select, as text.
    QByteArray texto(const char *sql)
    {
        ISC_STATUS_ARRAY status;
        isc_stmt_handle st = 0;
        isc_dsql_allocate_statement(status, &m_db, &st);
        verificar("isc_dsql_allocate_statement", status);
        std::vector<char> memoria(XSQLDA_LENGTH(1));
        auto *out = reinterpret_cast<XSQLDA *>(memoria.data());
        out->version = SQLDA_VERSION1;
        out->sqln = 1;
        isc_dsql_prepare(status, &m_tr, &st, 0, sql, SQL_DIALECT_V6, out);
        verificar("isc_dsql_prepare", status);
        std::vector<char> valor(size_t(out->sqlvar[0].sqllen) + 2);
        short nulo = 0;
        out->sqlvar[0].sqltype = SQL_VARYING + 1;
        out->sqlvar[0].sqldata = valor.data();
        out->sqlvar[0].sqlind = &nulo;
        isc_dsql_execute(status, &m_tr, &st, SQLDA_VERSION1, nullptr);
        verificar("isc_dsql_execute", status);
        QByteArray r;
        if (isc_dsql_fetch(status, &st, SQLDA_VERSION1, out) == 0 && !nulo) {
            unsigned short n = 0;
            std::memcpy(&n, valor.data(), sizeof n);
            r = QByteArray(valor.data() + 2, n);
        }
        isc_dsql_free_statement(status, &st, DSQL_drop);
        return r;
    }

    // `tamanhoLeitura`: the bytes asked of each isc_get_segment.
    MedidaBlob medir(qint64 bytes, unsigned short tamanhoLeitura = kSegmento)
    {
        MedidaBlob m;
        iniciar();
        m.cifrada = texto("SELECT RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') FROM RDB$DATABASE").trimmed();

        ISC_STATUS_ARRAY status;
        isc_stmt_handle st = 0;
        isc_dsql_allocate_statement(status, &m_db, &st);
        verificar("isc_dsql_allocate_statement", status);
        std::vector<char> memIn(XSQLDA_LENGTH(1)), memOut(XSQLDA_LENGTH(1));
        auto *in = reinterpret_cast<XSQLDA *>(memIn.data());
        auto *out = reinterpret_cast<XSQLDA *>(memOut.data());
        in->version = out->version = SQLDA_VERSION1;
        in->sqln = out->sqln = 1;
        isc_dsql_prepare(status, &m_tr, &st, 0, "SELECT CAST(? AS BLOB SUB_TYPE BINARY) FROM RDB$DATABASE",
                         SQL_DIALECT_V6, out);
        verificar("isc_dsql_prepare", status);
        isc_dsql_describe_bind(status, &st, SQLDA_VERSION1, in);
        verificar("isc_dsql_describe_bind", status);
        ISC_QUAD escrito{}, lido{};
        short nuloIn = 0, nuloOut = 0;
        in->sqlvar[0].sqltype = SQL_BLOB + 1;
        in->sqlvar[0].sqldata = reinterpret_cast<char *>(&escrito);
        in->sqlvar[0].sqlind = &nuloIn;
        out->sqlvar[0].sqltype = SQL_BLOB + 1;
        out->sqlvar[0].sqldata = reinterpret_cast<char *>(&lido);
        out->sqlvar[0].sqlind = &nuloOut;

        // One segment's worth of bytes that do not compress, sent again and again.
        std::vector<char> dados(kSegmento);
        quint64 x = 0x9e3779b97f4a7c15ULL;
        for (char &c : dados) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = char(x >> 32);
        }

        QElapsedTimer t;
        t.start();
        isc_blob_handle blob = 0;
        isc_create_blob2(status, &m_db, &m_tr, &blob, &escrito, 0, nullptr);
        verificar("isc_create_blob2", status);
        for (qint64 feito = 0; feito < bytes;) {
            const auto n = static_cast<unsigned short>(std::min<qint64>(kSegmento, bytes - feito));
            isc_put_segment(status, &blob, n, dados.data());
            verificar("isc_put_segment", status);
            feito += n;
            ++m.segmentos;
        }
        isc_close_blob(status, &blob);
        verificar("isc_close_blob", status);
        m.escritaS = double(t.nsecsElapsed()) / 1e9;

        t.start();
        isc_dsql_execute(status, &m_tr, &st, SQLDA_VERSION1, in);
        verificar("isc_dsql_execute", status);
        if (isc_dsql_fetch(status, &st, SQLDA_VERSION1, out) != 0 || nuloOut)
            throw std::runtime_error("the select gave no BLOB back");
        m.selectS = double(t.nsecsElapsed()) / 1e9;

        t.start();
        std::vector<char> buffer(kSegmento);
        isc_open_blob2(status, &m_db, &m_tr, &blob, &lido, 0, nullptr);
        verificar("isc_open_blob2", status);
        qint64 recebido = 0;
        bool igual = true;
        for (;;) {
            unsigned short n = 0;
            const ISC_STATUS rc = isc_get_segment(status, &blob, &n, tamanhoLeitura, buffer.data());
            ++m.leituras;
            if (rc == isc_segstr_eof)
                break;
            if (rc && rc != isc_segment)
                verificar("isc_get_segment", status);
            // Byte i of the BLOB is byte i % 65535 of the segment sent.
            for (unsigned short at = 0; at < n && igual;) {
                const qint64 pos = (recebido + at) % kSegmento;
                const unsigned short parte = static_cast<unsigned short>(std::min<qint64>(n - at, kSegmento - pos));
                igual = std::memcmp(buffer.data() + at, dados.data() + pos, parte) == 0;
                at += parte;
            }
            recebido += n;
        }
        isc_close_blob(status, &blob);
        verificar("isc_close_blob", status);
        m.leituraS = double(t.nsecsElapsed()) / 1e9;

        isc_dsql_free_statement(status, &st, DSQL_drop);
        desfazer();
        if (recebido != bytes || !igual)
            throw std::runtime_error("the BLOB came back different (" + std::to_string(recebido) + " bytes)");
        return m;
    }

    // Each chunk's statement, as the database layer runs it for TArquivos:
    // prepared anew (and dropped), 1 MB BLOBs in segments of 65,535 bytes,
    // each part of the work timed, per chunk, in seconds.
    struct Trechos
    {
        std::vector<double> preparar, blob, executar, commit;
    };

    // The chunks of file `arquivo` (rows made, 'ENVIANDO') from `origem`,
    // committing every `porCommit` chunks.
    Trechos inserirTrechos(qint32 arquivo, QFile &origem, qint64 bytes, int porCommit)
    {
        Trechos p;
        ISC_STATUS_ARRAY status;
        std::vector<char> bloco(kMB);
        std::vector<char> memoria(XSQLDA_LENGTH(3));
        auto *in = reinterpret_cast<XSQLDA *>(memoria.data());
        const int partes = int((bytes + kMB - 1) / kMB);
        QElapsedTimer t;
        iniciar();
        for (int n = 0; n < partes; ++n) {
            const qint64 tamanho = std::min(kMB, bytes - qint64(n) * kMB);
            if (!origem.seek(qint64(n) * kMB) || origem.read(bloco.data(), tamanho) != tamanho)
                throw std::runtime_error("cannot read the file");
            t.start();
            isc_stmt_handle st = 0;
            isc_dsql_allocate_statement(status, &m_db, &st);
            verificar("isc_dsql_allocate_statement", status);
            isc_dsql_prepare(status, &m_tr, &st, 0, "INSERT INTO VELURIN_ARQUIVO_PARTE (ARQUIVO, N, DADOS) VALUES (?, ?, ?)",
                             SQL_DIALECT_V6, nullptr);
            verificar("isc_dsql_prepare", status);
            in->version = SQLDA_VERSION1;
            in->sqln = 3;
            isc_dsql_describe_bind(status, &st, SQLDA_VERSION1, in);
            verificar("isc_dsql_describe_bind", status);
            p.preparar.push_back(segundos(t));

            ISC_QUAD id{};
            isc_blob_handle blob = 0;
            isc_create_blob2(status, &m_db, &m_tr, &blob, &id, 0, nullptr);
            verificar("isc_create_blob2", status);
            for (qint64 at = 0; at < tamanho; at += kSegmento) {
                isc_put_segment(status, &blob, static_cast<unsigned short>(std::min<qint64>(kSegmento, tamanho - at)),
                                bloco.data() + at);
                verificar("isc_put_segment", status);
            }
            isc_close_blob(status, &blob);
            verificar("isc_close_blob", status);
            p.blob.push_back(segundos(t));

            ISC_LONG valores[2] = {arquivo, n};
            short nulos[3] = {0, 0, 0};
            for (int i = 0; i < 3; ++i) {
                XSQLVAR &v = in->sqlvar[i];
                v.sqltype = short((i < 2 ? SQL_LONG : SQL_BLOB) + 1);
                v.sqlscale = 0;
                v.sqllen = i < 2 ? short(sizeof(ISC_LONG)) : short(sizeof(ISC_QUAD));
                v.sqldata = i < 2 ? reinterpret_cast<char *>(&valores[i]) : reinterpret_cast<char *>(&id);
                v.sqlind = &nulos[i];
            }
            isc_dsql_execute(status, &m_tr, &st, SQLDA_VERSION1, in);
            verificar("isc_dsql_execute", status);
            p.executar.push_back(segundos(t));
            isc_dsql_free_statement(status, &st, DSQL_drop);
            verificar("isc_dsql_free_statement", status);
            p.preparar.back() += segundos(t);

            if ((n + 1) % porCommit == 0 || n + 1 == partes) {
                isc_commit_transaction(status, &m_tr);
                verificar("isc_commit_transaction", status);
                if (n + 1 < partes)
                    iniciar();
                p.commit.push_back(segundos(t));
            }
        }
        return p;
    }

    // The chunks of a file ('PRONTO'), asking `pedido` bytes of each
    // isc_get_segment, a commit after each; returns the bytes read.
    Trechos lerTrechos(qint32 arquivo, qint64 bytes, unsigned short pedido)
    {
        Trechos p;
        ISC_STATUS_ARRAY status;
        std::vector<char> buffer(pedido);
        std::vector<char> memIn(XSQLDA_LENGTH(2)), memOut(XSQLDA_LENGTH(1));
        auto *in = reinterpret_cast<XSQLDA *>(memIn.data());
        auto *out = reinterpret_cast<XSQLDA *>(memOut.data());
        const int partes = int((bytes + kMB - 1) / kMB);
        qint64 lidos = 0;
        QElapsedTimer t;
        iniciar();
        for (int n = 0; n < partes; ++n) {
            t.start();
            isc_stmt_handle st = 0;
            isc_dsql_allocate_statement(status, &m_db, &st);
            verificar("isc_dsql_allocate_statement", status);
            out->version = in->version = SQLDA_VERSION1;
            out->sqln = 1;
            in->sqln = 2;
            isc_dsql_prepare(status, &m_tr, &st, 0, "SELECT DADOS FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = ? AND N = ?",
                             SQL_DIALECT_V6, out);
            verificar("isc_dsql_prepare", status);
            isc_dsql_describe_bind(status, &st, SQLDA_VERSION1, in);
            verificar("isc_dsql_describe_bind", status);
            p.preparar.push_back(segundos(t));

            ISC_LONG valores[2] = {arquivo, n};
            short nulos[2] = {0, 0}, nulo = 0;
            for (int i = 0; i < 2; ++i) {
                in->sqlvar[i].sqltype = SQL_LONG + 1;
                in->sqlvar[i].sqlscale = 0;
                in->sqlvar[i].sqllen = sizeof(ISC_LONG);
                in->sqlvar[i].sqldata = reinterpret_cast<char *>(&valores[i]);
                in->sqlvar[i].sqlind = &nulos[i];
            }
            ISC_QUAD id{};
            out->sqlvar[0].sqltype = SQL_BLOB + 1;
            out->sqlvar[0].sqldata = reinterpret_cast<char *>(&id);
            out->sqlvar[0].sqlind = &nulo;
            isc_dsql_execute(status, &m_tr, &st, SQLDA_VERSION1, in);
            verificar("isc_dsql_execute", status);
            if (isc_dsql_fetch(status, &st, SQLDA_VERSION1, out) != 0 || nulo)
                throw std::runtime_error("a chunk is missing");
            p.executar.push_back(segundos(t));

            isc_blob_handle blob = 0;
            isc_open_blob2(status, &m_db, &m_tr, &blob, &id, 0, nullptr);
            verificar("isc_open_blob2", status);
            for (;;) {
                unsigned short lido = 0;
                const ISC_STATUS rc = isc_get_segment(status, &blob, &lido, pedido, buffer.data());
                if (rc == isc_segstr_eof)
                    break;
                if (rc && rc != isc_segment)
                    verificar("isc_get_segment", status);
                lidos += lido;
            }
            isc_close_blob(status, &blob);
            verificar("isc_close_blob", status);
            p.blob.push_back(segundos(t));
            isc_dsql_free_statement(status, &st, DSQL_drop);
            verificar("isc_dsql_free_statement", status);
            p.preparar.back() += segundos(t);

            isc_commit_transaction(status, &m_tr);
            verificar("isc_commit_transaction", status);
            if (n + 1 < partes)
                iniciar();
            p.commit.push_back(segundos(t));
        }
        if (lidos != bytes)
            throw std::runtime_error("the chunks came back short");
        return p;
    }

private:
    isc_db_handle m_db = 0;
    isc_tr_handle m_tr = 0;
};

// ---------------------------------------------------------------------------
// Velurin.

QString senhaSysdba()
{
    QFile arquivo(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (arquivo.open(QIODevice::ReadOnly))
        for (const QByteArray &l : arquivo.readAll().split('\n'))
            if (l.startsWith("ISC_PASSWORD="))
                return QString::fromUtf8(l.mid(13)).remove(u'"').trimmed();
    return {};
}

// A SYSDBA connection to the database of Global.ini.
bool comoSysdba(const std::function<void(db::Query &)> &f)
{
    const QString senha = senhaSysdba();
    if (senha.isEmpty()) {
        std::fprintf(stderr, "SYSDBA's password cannot be read (run as root)\n");
        return false;
    }
    TMyConexao c;
    db::Database banco;
    db::Transaction tr;
    banco.params = {QStringLiteral("USER_NAME=SYSDBA"), QStringLiteral("PASSWORD=") + senha, QStringLiteral("LC_CTYPE=WIN1252")};
    banco.databaseName = c.ChaveBanco();
    banco.setDefaultTransaction(&tr);
    tr.setDatabase(&banco);
    try {
        db::Query q(&banco);
        f(q);
        banco.close();
    } catch (const db::Error &e) {
        std::fprintf(stderr, "as SYSDBA: %s\n", qPrintable(e.message()));
        return false;
    }
    return true;
}

QString lerLimite()
{
    QString valor;
    comoSysdba([&](db::Query &q) {
        q.setSql({QStringLiteral("SELECT VALOR FROM VELURIN_CONFIG WHERE CHAVE = 'ARQUIVO_LIMITE_MB'")});
        q.open();
        if (!q.isEmpty())
            valor = q.field(0).asString().trimmed();
        q.close();
    });
    return valor;
}

bool definirLimite(const QString &valor)
{
    return comoSysdba([&](db::Query &q) {
        q.setSql({QStringLiteral("UPDATE VELURIN_CONFIG SET VALOR = :V WHERE CHAVE = 'ARQUIVO_LIMITE_MB'")});
        q.paramByName(QStringLiteral("V")).setString(valor);
        q.execSql();
    });
}

// What an interrupted run of the two users left on the server: without it
// the addressee's peer would start by saving an old offer.
void limparArquivos()
{
    comoSysdba([](db::Query &q) {
        const QString deles = QStringLiteral("(SELECT ID FROM VELURIN_ARQUIVO WHERE ORIGEM IN ('%1', '%2'))")
                                  .arg(kRemetente, kDestinatario);
        for (const QString &sql : {QStringLiteral("DELETE FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO IN ") + deles,
                                   QStringLiteral("DELETE FROM VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO IN ") + deles,
                                   QStringLiteral("DELETE FROM VELURIN_ARQUIVO WHERE ORIGEM IN ('%1', '%2')")
                                       .arg(kRemetente, kDestinatario)}) {
            q.setSql({sql});
            q.execSql();
        }
    });
}

bool prepararUsuarios(bool privado)
{
    for (const QString &nome : {kRemetente, kDestinatario}) {
        TResposta c = TSessao().Cadastrar(nome, kSenhaUsuarios);
        TResposta r = TSessao().Verificar(nome, kSenhaUsuarios);
        if (!r.aceita() && privado) {
            // An account left without its row (the tables made anew, the
            // server's accounts kept) or the other way round: both go, then
            // the user is registered again.
            comoSysdba([&](db::Query &q) {
                q.setSql({QStringLiteral("DELETE FROM VELURIN_USUARIOS WHERE USUARIO = :U")});
                q.paramByName(QStringLiteral("U")).setString(nome);
                q.execSql();
                try {
                    q.setSql({QStringLiteral("DROP USER \"%1\"").arg(nome)});
                    q.execSql();
                } catch (const db::Error &) {
                }
            });
            c = TSessao().Cadastrar(nome, kSenhaUsuarios);
            r = TSessao().Verificar(nome, kSenhaUsuarios);
        }
        if (!r.aceita()) {
            // "já cadastrado" from an earlier run is fine; a login refused is not.
            std::fprintf(stderr, "%s: %s (registration: %s)\n", qPrintable(nome), qPrintable(TextoResultado(r)),
                         qPrintable(TextoResultado(c)));
            return false;
        }
    }
    return true;
}

// From /proc/<pid>/status, in KiB.
qint64 memoria(qint64 pid, const char *campo)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(campo))
            return l.mid(qsizetype(std::strlen(campo))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// CPU time (user + system) of a process so far, in seconds.
double cpu(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray linha = f.readAll();
    const QList<QByteArray> campos = linha.mid(linha.lastIndexOf(')') + 2).split(' ');
    return (campos.value(11).toDouble() + campos.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

qint64 pidServidor()
{
    QProcess p;
    p.start(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("firebird")});
    p.waitForFinished(5000);
    return p.readAllStandardOutput().trimmed().split('\n').value(0).toLongLong();
}

std::unique_ptr<QProcess> peer(const QString &usuario, const QString &dados, const QString &pasta)
{
    auto p = std::make_unique<QProcess>();
    p->setProgram(CaminhoExe() + QStringLiteral("velurin-peer"));
    QStringList args{QStringLiteral("--usuario"), usuario, QStringLiteral("--senha"), kSenhaUsuarios};
    if (!pasta.isEmpty())
        args << QStringLiteral("--pasta") << pasta;
    p->setArguments(args);
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("XDG_DATA_HOME"), dados + u'/' + usuario + QStringLiteral("/data"));
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), dados + u'/' + usuario + QStringLiteral("/config"));
    p->setProcessEnvironment(ambiente);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start();
    return p;
}

bool aguardarLinha(QProcess &p, const QByteArray &inicio, int ms)
{
    QDeadlineTimer prazo(ms);
    while (!prazo.hasExpired()) {
        while (p.canReadLine())
            if (p.readLine().startsWith(inicio))
                return true;
        p.waitForReadyRead(100);
    }
    return false;
}

// A file of `bytes` that does not compress, written 1 MB at a time.
bool criarArquivo(const QString &caminho, qint64 bytes)
{
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray bloco(kMB, Qt::Uninitialized);
    quint64 x = 0x2545f4914f6cdd1dULL + quint64(bytes);
    for (qint64 feito = 0; feito < bytes; feito += bloco.size()) {
        for (char &c : bloco) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = char(x >> 24);
        }
        if (f.write(bloco.constData(), std::min<qint64>(bloco.size(), bytes - feito)) < 0)
            return false;
    }
    return f.flush();
}

struct Rodada
{
    double oferecidoS = -1;         // ARQ written -> the sender's ARQ-OFERECIDO
    double salvoS = -1;             // ARQ written -> the addressee's ARQ line
    qint64 ociosoA = 0, picoA = 0;  // KiB: VmRSS before, VmHWM after
    qint64 ociosoB = 0, picoB = 0;
    double cpuA = 0, cpuB = 0, cpuServidor = 0;
    QString erro;
};

Rodada transferir(const QString &arquivo, qint64 bytes, const QString &dados, qint64 servidor)
{
    Rodada r;
    const QString pasta = dados + QStringLiteral("/recebidos");
    auto a = peer(kRemetente, dados, QString());
    auto b = peer(kDestinatario, dados, pasta);
    if (!aguardarLinha(*a, "PRONTO", 60000) || !aguardarLinha(*b, "PRONTO", 60000)) {
        r.erro = QStringLiteral("a peer did not log in");
        return r;
    }
    // Both file threads through their first look at the server.
    QThread::msleep(3000);
    a->readAllStandardOutput();
    b->readAllStandardOutput();
    r.ociosoA = memoria(a->processId(), "VmRSS:");
    r.ociosoB = memoria(b->processId(), "VmRSS:");
    const double cpuA = cpu(a->processId()), cpuB = cpu(b->processId());
    const double cpuServidor = servidor > 0 ? cpu(servidor) : 0;

    QElapsedTimer t;
    t.start();
    a->write(QStringLiteral("ARQ %1 %2\n").arg(kDestinatario, arquivo).toUtf8());
    a->waitForBytesWritten(1000);
    QString salvoEm;
    bool decidido = false;
    const QDeadlineTimer prazo(600000);
    while ((r.salvoS < 0 || !decidido) && r.erro.isEmpty() && !prazo.hasExpired()) {
        a->waitForReadyRead(2);
        while (a->canReadLine()) {
            const QByteArray l = a->readLine().trimmed();
            if (l.startsWith("ARQ-OFERECIDO "))
                r.oferecidoS = double(t.nsecsElapsed()) / 1e9;
            else if (l.startsWith("ARQ-SALVO "))
                decidido = true;
            else if (l.startsWith("ERRO ") || l.startsWith("ARQ-RECUSADO "))
                r.erro = QStringLiteral("%1: %2").arg(kRemetente, QString::fromUtf8(l));
        }
        b->waitForReadyRead(2);
        while (b->canReadLine()) {
            const QByteArray l = b->readLine().trimmed();
            if (l.startsWith("ARQ ")) {
                r.salvoS = double(t.nsecsElapsed()) / 1e9;
                r.cpuA = cpu(a->processId()) - cpuA;
                r.cpuB = cpu(b->processId()) - cpuB;
                r.cpuServidor = servidor > 0 ? cpu(servidor) - cpuServidor : 0;
                // ARQ <origem> <nome> <bytes> <caminho>: names without spaces here.
                salvoEm = QString::fromUtf8(l).section(u' ', 4);
            } else if (l.startsWith("ERRO ")) {
                r.erro = QStringLiteral("%1: %2").arg(kDestinatario, QString::fromUtf8(l));
            }
        }
    }
    if (r.erro.isEmpty() && (r.salvoS < 0 || !decidido))
        r.erro = QStringLiteral("no file within 10 minutes");
    if (r.erro.isEmpty() && QFileInfo(salvoEm).size() != bytes)
        r.erro = QStringLiteral("saved %1 bytes in %2").arg(QFileInfo(salvoEm).size()).arg(salvoEm);
    r.picoA = memoria(a->processId(), "VmHWM:");
    r.picoB = memoria(b->processId(), "VmHWM:");
    if (!salvoEm.isEmpty())
        QFile::remove(salvoEm);
    for (auto *p : {a.get(), b.get()})
        p->write("SAIR\n"), p->waitForBytesWritten(1000);
    for (auto *p : {a.get(), b.get()})
        p->waitForFinished(20000);
    return r;
}

// ---------------------------------------------------------------------------
// Where the time of a transfer goes: the statements TArquivos runs, in its
// order, through the same database layer, each step timed.

// SHA-256 on libsodium, as TArquivos takes it.
class Sha256
{
public:
    Sha256() { crypto_hash_sha256_init(&m_estado); }
    void Adicionar(const QByteArray &dados)
    {
        crypto_hash_sha256_update(&m_estado, reinterpret_cast<const unsigned char *>(dados.constData()),
                                  quint64(dados.size()));
    }
    QString Hex()
    {
        unsigned char r[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&m_estado, r);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(r), sizeof r).toHex());
    }

private:
    crypto_hash_sha256_state m_estado;
};

struct Passos
{
    double sha = 0;                 // the sender's pass over the file
    double linhas = 0;              // the file's row and the addressee's, one commit
    std::vector<double> lerArquivo, inserir, commitEnvio;   // per chunk, s
    double pronto = 0;
    std::vector<double> selecionar, commitLeitura, gravar, shaLeitura;
    double fsync = 0;
    double decidir = 0;             // 'SALVO' and its commit (the chunks go)
    double apagar = 0;              // the sender deletes its rows
};

class SessaoDireta
{
public:
    SessaoDireta(const QString &usuario, bool privado)
    {
        const ArquivoIni padroes(CaminhoExe() + QStringLiteral("Defaults.ini"));
        const QString secao = QStringLiteral("Global");
        TMyConexao c;
        if (privado)
            banco.params = {QStringLiteral("USER_NAME=") + usuario, QStringLiteral("PASSWORD=") + kSenhaUsuarios,
                            QStringLiteral("LC_CTYPE=WIN1252"), QStringLiteral("ROLE=VELURIN"),
                            QStringLiteral("CONFIG=WireCrypt = Required")};
        else
            banco.params = {QStringLiteral("USER_NAME=") + padroes.ler(secao, QStringLiteral("Username")),
                            QStringLiteral("PASSWORD=") + padroes.ler(secao, QStringLiteral("Password")),
                            QStringLiteral("LC_CTYPE=WIN1252")};
        banco.databaseName = c.ChaveBanco();
        tr.params = {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("wait")};
        banco.setDefaultTransaction(&tr);
        tr.setDatabase(&banco);
        q.setDatabase(&banco);
        banco.connect();
    }
    ~SessaoDireta()
    {
        try {
            banco.close();
        } catch (const db::Error &) {
        }
    }
    db::Database banco;
    db::Transaction tr;
    db::Query q;
};

// The file's row and the addressee's, committed; returns the file's ID.
qint32 criarLinhas(SessaoDireta &a, const QString &nome, qint64 bytes, const QString &sha)
{
    a.q.setSql({QStringLiteral("INSERT INTO VELURIN_ARQUIVO (ORIGEM, NOME, TAMANHO, SHA256, PARTES, PARA, ESTADO)"),
                QStringLiteral("VALUES (:ORIGEM, :NOME, :TAMANHO, :SHA, :PARTES, NULL, 'ENVIANDO') RETURNING ID")});
    a.q.paramByName(QStringLiteral("ORIGEM")).setString(kRemetente);
    a.q.paramByName(QStringLiteral("NOME")).setString(nome);
    a.q.paramByName(QStringLiteral("TAMANHO")).setInt64(bytes);
    a.q.paramByName(QStringLiteral("SHA")).setString(sha);
    a.q.paramByName(QStringLiteral("PARTES")).setInteger(int((bytes + kMB - 1) / kMB));
    a.q.open();
    const qint32 id = a.q.fieldByName(QStringLiteral("ID")).asInteger();
    a.q.close();
    a.q.setSql({QStringLiteral("INSERT INTO VELURIN_ARQUIVO_DESTINO (ARQUIVO, DESTINO, ESTADO) VALUES (:A, :D, 'OFERTA')")});
    a.q.paramByName(QStringLiteral("A")).setInteger(id);
    a.q.paramByName(QStringLiteral("D")).setString(kDestinatario);
    a.q.execSql();
    a.tr.commit();
    return id;
}

void marcarPronto(SessaoDireta &a, qint32 id)
{
    a.q.setSql({QStringLiteral("UPDATE VELURIN_ARQUIVO SET ESTADO = 'PRONTO' WHERE ID = :A AND ESTADO = 'ENVIANDO'")});
    a.q.paramByName(QStringLiteral("A")).setInteger(id);
    a.q.execSql();
    a.tr.commit();
}

void marcarSalvo(SessaoDireta &b, qint32 id)
{
    b.q.setSql({QStringLiteral("UPDATE VELURIN_ARQUIVO_DESTINO SET ESTADO = 'SALVO', DECIDIDO_EM = CURRENT_TIMESTAMP"),
                QStringLiteral("WHERE ARQUIVO = :A AND DESTINO = :EU AND ESTADO = 'OFERTA'")});
    b.q.paramByName(QStringLiteral("A")).setInteger(id);
    b.q.paramByName(QStringLiteral("EU")).setString(kDestinatario);
    b.q.execSql();
    b.tr.commit();
}

void apagarLinhas(SessaoDireta &a, qint32 id)
{
    for (const QString &sql : {QStringLiteral("DELETE FROM VELURIN_ARQUIVO_DESTINO WHERE ARQUIVO = :A"),
                               QStringLiteral("DELETE FROM VELURIN_ARQUIVO WHERE ID = :A")}) {
        a.q.setSql({sql});
        a.q.paramByName(QStringLiteral("A")).setInteger(id);
        a.q.execSql();
    }
    a.tr.commit();
}

Passos medirPassos(const QString &caminho, qint64 bytes, const QString &destino, bool privado)
{
    Passos p;
    SessaoDireta a(kRemetente, privado), b(kDestinatario, privado);
    QElapsedTimer t;
    t.start();
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the file");
    Sha256 hash;
    for (QByteArray bloco; !(bloco = arquivo.read(kMB)).isEmpty();)
        hash.Adicionar(bloco);
    const QString sha = hash.Hex();
    p.sha = segundos(t);

    const int partes = int((bytes + kMB - 1) / kMB);
    const qint32 id = criarLinhas(a, QFileInfo(caminho).fileName(), bytes, sha);
    p.linhas = segundos(t);

    for (int n = 0; n < partes; ++n) {
        arquivo.seek(qint64(n) * kMB);
        const QByteArray bloco = arquivo.read(std::min(kMB, bytes - qint64(n) * kMB));
        p.lerArquivo.push_back(segundos(t));
        a.q.setSql({QStringLiteral("INSERT INTO VELURIN_ARQUIVO_PARTE (ARQUIVO, N, DADOS) VALUES (:A, :N, :D)")});
        a.q.paramByName(QStringLiteral("A")).setInteger(id);
        a.q.paramByName(QStringLiteral("N")).setInteger(n);
        a.q.paramByName(QStringLiteral("D")).setBytes(bloco);
        a.q.execSql();
        p.inserir.push_back(segundos(t));
        a.tr.commit();
        p.commitEnvio.push_back(segundos(t));
    }
    marcarPronto(a, id);
    p.pronto = segundos(t);

    QFile saida(destino);
    if (!saida.open(QIODevice::ReadWrite | QIODevice::Truncate))
        throw std::runtime_error("cannot write the copy");
    Sha256 hashLeitura;
    for (int n = 0; n < partes; ++n) {
        b.q.setSql({QStringLiteral("SELECT DADOS FROM VELURIN_ARQUIVO_PARTE WHERE ARQUIVO = :A AND N = :N")});
        b.q.paramByName(QStringLiteral("A")).setInteger(id);
        b.q.paramByName(QStringLiteral("N")).setInteger(n);
        b.q.open();
        const QByteArray bloco = b.q.eof() ? QByteArray() : b.q.fieldByName(QStringLiteral("DADOS")).asBytes();
        b.q.close();
        p.selecionar.push_back(segundos(t));
        b.tr.commit();
        p.commitLeitura.push_back(segundos(t));
        saida.seek(qint64(n) * kMB);
        saida.write(bloco);
        p.gravar.push_back(segundos(t));
        hashLeitura.Adicionar(bloco);
        p.shaLeitura.push_back(segundos(t));
    }
    saida.flush();
    ::fsync(saida.handle());
    saida.close();
    p.fsync = segundos(t);
    if (hashLeitura.Hex() != sha)
        throw std::runtime_error("the copy differs");

    marcarSalvo(b, id);
    p.decidir = segundos(t);
    apagarLinhas(a, id);
    p.apagar = segundos(t);
    QFile::remove(destino);
    return p;
}

double soma(const std::vector<double> &v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return s;
}

// The chunk loops again on the client library, each call timed: commits
// after every chunk (as TArquivos) and after every 8; reads asking 32,768
// and 65,535 bytes a call.
struct Decomposicao
{
    Cliente::Trechos cada, oito, le32, le64;
};

Decomposicao medirTrechos(const QString &caminho, qint64 bytes, bool privado, const Conta &contaA, const Conta &contaB)
{
    Decomposicao d;
    SessaoDireta a(kRemetente, privado), b(kDestinatario, privado);
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the file");
    const QString sha(64, u'0');     // nobody checks it here
    const qint32 um = criarLinhas(a, QStringLiteral("partes-1.bin"), bytes, sha);
    d.cada = Cliente(contaA).inserirTrechos(um, arquivo, bytes, 1);
    const qint32 oito = criarLinhas(a, QStringLiteral("partes-8.bin"), bytes, sha);
    d.oito = Cliente(contaA).inserirTrechos(oito, arquivo, bytes, 8);
    marcarPronto(a, um);
    marcarPronto(a, oito);
    d.le32 = Cliente(contaB).lerTrechos(um, bytes, 32768);
    d.le64 = Cliente(contaB).lerTrechos(um, bytes, kSegmento);
    for (const qint32 id : {um, oito}) {
        marcarSalvo(b, id);
        apagarLinhas(a, id);
    }
    return d;
}

double mediana(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString lista(const std::vector<double> &v, const char *formato)
{
    QStringList partes;
    for (double x : v)
        partes << QString::asprintf(formato, x);
    return partes.join(QStringLiteral(" / "));
}


// One connection of the client library and how it is made.
struct Caso
{
    const char *nome;
    Conta conta;
};

// A BLOB of `mb` MB written and read back on a connection of its own,
// after a moment of quiet (see the top of this file).
MedidaBlob medirLimite(Caso &caso, qint64 mb)
{
    QThread::msleep(2000);
    std::unique_ptr<Cliente> cliente;
    try {
        cliente = std::make_unique<Cliente>(caso.conta);
    } catch (const std::runtime_error &e) {
        // A server with "WireCrypt = Required" (Firebird's default) takes no
        // connection in clear: the client's default then, and said.
        if (caso.conta.config != "WireCrypt = Disabled" || !std::strstr(e.what(), "Incompatible wire encryption"))
            throw;
        std::printf("  (%s: refused, the server requires encryption)\n", caso.nome);
        caso.nome = "open, client's default";
        caso.conta.config.clear();
        cliente = std::make_unique<Cliente>(caso.conta);
    }
    return cliente->medir(mb * kMB);
}

void imprimirTrechos(const Decomposicao &d, qint64 mb)
{
    std::printf("  the chunks on the client library (total s):\n");
    auto linha = [mb](const char *nome, const char *blob, const char *comando, const Cliente::Trechos &p) {
        const double total = soma(p.preparar) + soma(p.blob) + soma(p.executar) + soma(p.commit);
        std::printf("    %-38s prepare + drop %5.2f, %s %5.2f, %s %5.2f, commits %5.2f: %6.2f (%.1f MB/s)\n", nome,
                    soma(p.preparar), blob, soma(p.blob), comando, soma(p.executar), soma(p.commit), total,
                    double(mb) / total);
    };
    linha("sender, a commit after each chunk", "BLOB written", "INSERT", d.cada);
    linha("sender, a commit after 8 chunks", "BLOB written", "INSERT", d.oito);
    linha("addressee, asking 32,768 bytes a call", "BLOB read", "SELECT + fetch", d.le32);
    linha("addressee, asking 65,535 bytes a call", "BLOB read", "SELECT + fetch", d.le64);
}

void imprimirPassos(const Passos &p, qint64 mb)
{
    std::printf("  step by step (the statements of TArquivos through the database layer):\n");
    std::printf("    %-50s %9s %11s %9s\n", "step", "total s", "median ms", "max ms");
    auto linha = [](const char *nome, double total) { std::printf("    %-50s %9.2f\n", nome, total); };
    auto porTrecho = [](const char *nome, std::vector<double> v) {
        const double total = soma(v);
        std::sort(v.begin(), v.end());
        std::printf("    %-50s %9.2f %11.2f %9.2f\n", nome, total, v.empty() ? 0 : v[v.size() / 2] * 1e3,
                    v.empty() ? 0 : v.back() * 1e3);
    };
    linha("sender: SHA-256 of the file", p.sha);
    linha("sender: file's row + addressee's row, commit", p.linhas);
    porTrecho("sender: read a chunk from the file", p.lerArquivo);
    porTrecho("sender: INSERT a chunk (BLOB written + execute)", p.inserir);
    porTrecho("sender: commit of a chunk", p.commitEnvio);
    linha("sender: 'PRONTO', commit", p.pronto);
    porTrecho("addressee: SELECT a chunk (execute + BLOB read)", p.selecionar);
    porTrecho("addressee: commit", p.commitLeitura);
    porTrecho("addressee: write the chunk to the file", p.gravar);
    porTrecho("addressee: SHA-256 of the chunk", p.shaLeitura);
    linha("addressee: flush + fsync", p.fsync);
    linha("addressee: 'SALVO', commit (the chunks go)", p.decidir);
    linha("sender: its rows deleted, commit", p.apagar);
    const double total = p.sha + p.linhas + soma(p.lerArquivo) + soma(p.inserir) + soma(p.commitEnvio) + p.pronto
                         + soma(p.selecionar) + soma(p.commitLeitura) + soma(p.gravar) + soma(p.shaLeitura) + p.fsync
                         + p.decidir + p.apagar;
    std::printf("    %-50s %9.2f  (%.1f MB/s)\n", "sum of the steps, nothing overlapped", total, double(mb) / total);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir temporaria(QStringLiteral("/tmp/velurin-bench-arquivos-XXXXXX"));
    // This process's own session (the registrations) keeps nothing in the real home.
    qputenv("XDG_DATA_HOME", (temporaria.path() + QStringLiteral("/bench/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (temporaria.path() + QStringLiteral("/bench/config")).toUtf8());
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 2;
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption tamanhos(QStringLiteral("tamanhos"), QStringLiteral("File sizes, MB."), QStringLiteral("lista"), QStringLiteral("10,500"));
    const QCommandLineOption rodadas(QStringLiteral("rodadas"), QStringLiteral("Runs of each measure."), QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption aberto(QStringLiteral("aberto"), QStringLiteral("An open database (local server) for the limit without wire encryption."), QStringLiteral("caminho"));
    const QCommandLineOption semLimite(QStringLiteral("sem-limite"), QStringLiteral("Skip the client library's limit."));
    const QCommandLineOption semVelurin(QStringLiteral("sem-velurin"), QStringLiteral("Skip the transfers between peers."));
    const QCommandLineOption detalhar(QStringLiteral("detalhar"), QStringLiteral("Also time each step of a transfer (the statements of TArquivos, run here) and each segment call."));
    parser.addOptions({tamanhos, rodadas, aberto, semLimite, semVelurin, detalhar});
    parser.process(app);
    if (!temporaria.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    std::vector<qint64> mbs;
    for (const QString &s : parser.value(tamanhos).split(u','))
        if (s.toLongLong() > 0)
            mbs.push_back(s.toLongLong());
    if (mbs.empty())
        return 2;
    const int n = std::max(1, parser.value(rodadas).toInt());
    const bool comLimite = !parser.isSet(semLimite);
    const bool comVelurin = !parser.isSet(semVelurin);
    const bool comPassos = parser.isSet(detalhar);

    TMyConexao conexao;
    const TModoBanco modo = conexao.Modo();
    if (modo == TModoBanco::Desconhecido) {
        std::fprintf(stderr, "%s\n", qPrintable(conexao.MsgErro()));
        return 2;
    }
    const bool privado = modo == TModoBanco::Privado;
    std::printf("database %s (%s); client library: segments of %d bytes; each run of the limit, then each of "
                "Velurin, in turn\n",
                qPrintable(conexao.ChaveBanco()), privado ? "private" : "open", kSegmento);
    std::fflush(stdout);
    if (!prepararUsuarios(privado))
        return 1;

    const ArquivoIni padroes(CaminhoExe() + QStringLiteral("Defaults.ini"));
    const QString secao = QStringLiteral("Global");
    const QByteArray contaPadrao = padroes.ler(secao, QStringLiteral("Username")).toUtf8();
    const QByteArray senhaPadrao = padroes.ler(secao, QStringLiteral("Password")).toUtf8();
    Caso principal = privado ? Caso{"private, user, WireCrypt = Required",
                                    {conexao.ChaveBanco().toUtf8(), kRemetente.toUtf8(), kSenhaUsuarios.toUtf8(),
                                     "VELURIN", "WireCrypt = Required"}}
                             : Caso{"open, Defaults.ini account", {conexao.ChaveBanco().toUtf8(), contaPadrao, senhaPadrao, {}, {}}};
    Caso semCifra{"open, WireCrypt = Disabled",
                  {("localhost:" + parser.value(aberto)).toUtf8(), contaPadrao, senhaPadrao, {}, "WireCrypt = Disabled"}};

    // The host's limit covers the largest size for the time of the runs.
    const qint64 maior = *std::max_element(mbs.begin(), mbs.end());
    const QString limiteAntes = comVelurin || comPassos ? lerLimite() : QString();
    const bool subir = (comVelurin || comPassos) && limiteAntes.toLongLong() < maior;
    const QString limiteRodadas = QString::number(std::max<qint64>(600, maior));
    if (subir && !definirLimite(limiteRodadas))
        return 1;
    // Before each run: the users, the limit and no files of theirs (others
    // may share a test database and empty it meanwhile).
    auto prepararRodada = [&] {
        if (!prepararUsuarios(privado))
            return false;
        if (subir && lerLimite().toLongLong() < maior && !definirLimite(limiteRodadas))
            return false;
        limparArquivos();
        return true;
    };

    const qint64 servidor = pidServidor();
    int falhas = 0;
    for (const qint64 mb : mbs) {
        std::printf("\n%lld MB, %d run(s)\n", (long long)mb, n);
        std::fflush(stdout);
        const QString arquivo = temporaria.path() + QStringLiteral("/envio-%1MB.bin").arg(mb);
        if ((comVelurin || comPassos) && !criarArquivo(arquivo, mb * kMB)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(arquivo));
            ++falhas;
            break;
        }
        std::vector<double> escrita, leitura, limite, oferecido, salvo, taxa;
        std::vector<Rodada> feitas;
        QByteArray cifrada;
        for (int k = 0; k < n; ++k) {
            if (comLimite) {
                try {
                    if (!prepararUsuarios(privado))
                        return 1;
                    const MedidaBlob m = medirLimite(principal, mb);
                    escrita.push_back(m.escritaS);
                    leitura.push_back(m.selectS + m.leituraS);
                    limite.push_back(double(mb) / m.total());
                    cifrada = m.cifrada;
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "%s: %s\n", principal.nome, e.what());
                    ++falhas;
                }
            }
            if (comVelurin) {
                if (!prepararRodada()) {
                    ++falhas;
                    break;
                }
                const Rodada r = transferir(arquivo, mb * kMB, temporaria.path(), servidor);
                if (!r.erro.isEmpty()) {
                    std::fprintf(stderr, "run %d: %s\n", k + 1, qPrintable(r.erro));
                    ++falhas;
                    continue;
                }
                oferecido.push_back(r.oferecidoS);
                salvo.push_back(r.salvoS);
                taxa.push_back(double(mb) / r.salvoS);
                feitas.push_back(r);
            }
        }
        if (!limite.empty())
            std::printf("  limit, %s (encrypted: %s): write %s s, read %s s: %s MB/s, median %.1f\n", principal.nome,
                        cifrada.constData(), qPrintable(lista(escrita, "%.2f")), qPrintable(lista(leitura, "%.2f")),
                        qPrintable(lista(limite, "%.1f")), mediana(limite));
        if (!feitas.empty()) {
            QStringList memA, memB, cpus;
            for (const Rodada &r : feitas) {
                memA << QString::asprintf("%.0f/%.0f", r.ociosoA / 1024.0, r.picoA / 1024.0);
                memB << QString::asprintf("%.0f/%.0f", r.ociosoB / 1024.0, r.picoB / 1024.0);
                cpus << QString::asprintf("%.1f/%.1f/%.1f", r.cpuA, r.cpuB, r.cpuServidor);
            }
            std::printf("  Velurin: offered after %s s, saved after %s s: %s MB/s, median %.1f", qPrintable(lista(oferecido, "%.2f")),
                        qPrintable(lista(salvo, "%.2f")), qPrintable(lista(taxa, "%.1f")), mediana(taxa));
            if (!limite.empty())
                std::printf(" = %.0f%% of the limit's median", mediana(taxa) / mediana(limite) * 100);
            std::printf("\n  memory MiB, idle/peak: sender %s; addressee %s\n", qPrintable(memA.join(QStringLiteral(", "))),
                        qPrintable(memB.join(QStringLiteral(", "))));
            std::printf("  CPU s meanwhile, sender/addressee/server: %s\n", qPrintable(cpus.join(QStringLiteral(", "))));
        }
        std::fflush(stdout);

        if (comLimite && parser.isSet(aberto)) {
            std::vector<double> e, l, t;
            QByteArray c;
            for (int k = 0; k < n; ++k) {
                try {
                    const MedidaBlob m = medirLimite(semCifra, mb);
                    e.push_back(m.escritaS);
                    l.push_back(m.selectS + m.leituraS);
                    t.push_back(double(mb) / m.total());
                    c = m.cifrada;
                } catch (const std::exception &erro) {
                    std::fprintf(stderr, "%s: %s\n", semCifra.nome, erro.what());
                    ++falhas;
                    break;
                }
            }
            if (!t.empty())
                std::printf("  limit, %s (encrypted: %s): write %s s, read %s s: %s MB/s, median %.1f\n", semCifra.nome,
                            c.constData(), qPrintable(lista(e, "%.2f")), qPrintable(lista(l, "%.2f")),
                            qPrintable(lista(t, "%.1f")), mediana(t));
            std::fflush(stdout);
        }

        if (comPassos) {
            try {
                if (privado) {
                    // What one segment call costs: a round trip each, or a share of one.
                    if (!prepararUsuarios(privado))
                        throw std::runtime_error("the users could not be registered");
                    for (const unsigned short pedido : {kSegmento, static_cast<unsigned short>(32768)}) {
                        QThread::msleep(2000);
                        Cliente cliente(principal.conta);
                        const MedidaBlob m = cliente.medir(mb * kMB, pedido);
                        std::printf("  per call: isc_put_segment of %d bytes %.0f us (%lld calls); isc_get_segment "
                                    "asking %d bytes %.0f us (%lld calls): read %.1f MB/s\n",
                                    kSegmento, m.escritaS / double(m.segmentos) * 1e6, (long long)m.segmentos, pedido,
                                    m.leituraS / double(m.leituras) * 1e6, (long long)m.leituras,
                                    double(mb) / m.leituraS);
                    }
                }
                if (!prepararRodada())
                    throw std::runtime_error("the users or the limit could not be set");
                imprimirPassos(medirPassos(arquivo, mb * kMB, temporaria.path() + QStringLiteral("/copia.bin"), privado), mb);
                std::fflush(stdout);
                if (!prepararRodada())
                    throw std::runtime_error("the users or the limit could not be set");
                Conta contaB = principal.conta;
                if (privado)
                    contaB.usuario = kDestinatario.toUtf8();
                imprimirTrechos(medirTrechos(arquivo, mb * kMB, privado, principal.conta, contaB), mb);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "step by step: %s\n", e.what());
                ++falhas;
            }
            std::fflush(stdout);
        }
        QFile::remove(arquivo);
    }
    if (subir && !definirLimite(limiteAntes.isEmpty() ? QStringLiteral("100") : limiteAntes))
        ++falhas;
    return falhas ? 1 : 0;
}
