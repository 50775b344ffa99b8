// What one polling round trip costs: Conectar + one small SELECT +
// Desconectar through TMyConexao (as the messaging thread does every cycle),
// next to the same work done on the bare Firebird client library: attach
// with the same parameter block (user, password, lc_ctype WIN1252, connect
// timeout), start a read_committed rec_version wait transaction, prepare,
// execute and fetch, commit, detach. Both run in one process, alternating
// in blocks so that drift of the machine or the server hits both alike.
//
// How to run it: build the target, put a Global.ini beside the executable
// as for the program, with the database to use, e.g.
//
//   make -C build velurin-bench-conexao
//   printf '[Global]\nDatabase=/var/lib/firebird/3.0/data/velurin-test.fdb\n' > build/bin/Global.ini
//   build/bin/velurin-bench-conexao [iterations, default 200]
//
// The account comes from Global.ini or, when it has none, Defaults.ini
// beside the executable, as for the program. The database must have the
// table VELURIN_USER; nothing is written.
#include "ArquivoIni.h"
#include "Conexao.h"
#include "UConst.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velurin;

namespace {

const char *const kSelect = "SELECT COUNT(*) FROM VELURIN_USER";

struct Coordenadas
{
    QByteArray banco;     // host:path
    QByteArray usuario;
    QByteArray senha;
};

Coordenadas lerCoordenadas()
{
    const ArquivoIni padroes(CaminhoExe() + QStringLiteral("Defaults.ini"));
    const ArquivoIni global(CaminhoExe() + QStringLiteral("Global.ini"));
    const QString secao = QStringLiteral("Global");
    Coordenadas c;
    c.banco = (global.ler(secao, QStringLiteral("HostName"), QStringLiteral("localhost")) + u':'
               + global.ler(secao, QStringLiteral("Database")))
                  .toUtf8();
    c.usuario = global.ler(secao, QStringLiteral("Username"), padroes.ler(secao, QStringLiteral("Username"))).toUtf8();
    c.senha = global.ler(secao, QStringLiteral("Password"), padroes.ler(secao, QStringLiteral("Password"))).toUtf8();
    return c;
}

[[noreturn]] void falhar(const char *onde, const ISC_STATUS *status)
{
    std::fprintf(stderr, "%s failed:\n", onde);
    const ISC_STATUS *p = status;
    char texto[512];
    while (fb_interpret(texto, sizeof texto, &p) > 0)
        std::fprintf(stderr, "  %s\n", texto);
    std::exit(2);
}

void verificar(const char *onde, const ISC_STATUS *status)
{
    if (status[0] == 1 && status[1])
        falhar(onde, status);
}

// The bare client library, doing what the layer does for one round trip.
class ClienteDireto
{
public:
    explicit ClienteDireto(const Coordenadas &c)
        : m_banco(c.banco)
    {
        m_dpb += char(isc_dpb_version1);
        adicionar(isc_dpb_user_name, c.usuario);
        adicionar(isc_dpb_password, c.senha);
        adicionar(isc_dpb_lc_ctype, "WIN1252");
        m_dpb += char(isc_dpb_connect_timeout);
        m_dpb += char(4);
        const int segundos = 5;
        for (int i = 0; i < 4; ++i)
            m_dpb += char((segundos >> (8 * i)) & 0xff);
        m_tpb = {char(isc_tpb_version3), char(isc_tpb_write), char(isc_tpb_read_committed),
                 char(isc_tpb_rec_version), char(isc_tpb_wait)};
    }

    int rodada()
    {
        ISC_STATUS_ARRAY status;
        isc_db_handle db = 0;
        isc_attach_database(status, 0, m_banco.constData(), &db, short(m_dpb.size()), m_dpb.data());
        verificar("isc_attach_database", status);
        isc_tr_handle tr = 0;
        isc_start_transaction(status, &tr, 1, &db, short(m_tpb.size()), m_tpb.data());
        verificar("isc_start_transaction", status);

        isc_stmt_handle st = 0;
        isc_dsql_allocate_statement(status, &db, &st);
        verificar("isc_dsql_allocate_statement", status);
        XSQLDA *out = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(1)));
        out->version = SQLDA_VERSION1;
        out->sqln = 1;
        isc_dsql_prepare(status, &tr, &st, 0, kSelect, SQL_DIALECT_V6, out);
        verificar("isc_dsql_prepare", status);
        ISC_INT64 valor = 0;   // COUNT(*) is a BIGINT in dialect 3
        short nulo = 0;
        out->sqlvar[0].sqltype = SQL_INT64 + 1;
        out->sqlvar[0].sqlscale = 0;
        out->sqlvar[0].sqllen = sizeof valor;
        out->sqlvar[0].sqldata = reinterpret_cast<char *>(&valor);
        out->sqlvar[0].sqlind = &nulo;
        isc_dsql_execute(status, &tr, &st, SQLDA_VERSION1, nullptr);
        verificar("isc_dsql_execute", status);
        const ISC_STATUS rc = isc_dsql_fetch(status, &st, SQLDA_VERSION1, out);
        if (rc != 0)
            falhar("isc_dsql_fetch", status);
        isc_dsql_free_statement(status, &st, DSQL_drop);
        verificar("isc_dsql_free_statement", status);
        std::free(out);

        isc_commit_transaction(status, &tr);
        verificar("isc_commit_transaction", status);
        isc_detach_database(status, &db);
        verificar("isc_detach_database", status);
        return int(valor);
    }

private:
    void adicionar(char tag, const QByteArray &valor)
    {
        m_dpb += tag;
        m_dpb += char(std::min<qsizetype>(valor.size(), 255));
        m_dpb.append(valor.constData(), std::min<qsizetype>(valor.size(), 255));
    }

    QByteArray m_banco;
    std::string m_dpb;
    std::string m_tpb;
};

// The same round trip through the connection object, kept across rounds
// as the messaging thread keeps its own.
int rodadaVelurin(TMyConexao &c)
{
    if (!c.Conectar()) {
        std::fprintf(stderr, "Conectar failed: %s\n", qPrintable(c.MsgErro()));
        std::exit(2);
    }
    db::Query *q = c.Query1();
    q->setSql({QString::fromLatin1(kSelect)});
    c.AbrirConsulta(q);
    if (q->isEmpty()) {
        std::fprintf(stderr, "AbrirConsulta failed: %s\n", qPrintable(c.MsgErro()));
        std::exit(2);
    }
    const int n = q->field(0).asInteger();
    c.Desconectar(true);
    return n;
}

struct Resumo
{
    double mediana;
    double p90;
    double media;
};

Resumo resumir(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto quantil = [&v](double q) {
        const double pos = q * double(v.size() - 1);
        const size_t i = size_t(pos);
        const double f = pos - double(i);
        return i + 1 < v.size() ? v[i] * (1 - f) + v[i + 1] * f : v[i];
    };
    double soma = 0;
    for (double x : v)
        soma += x;
    return {quantil(0.5), quantil(0.9), soma / double(v.size())};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    constexpr int kBloco = 10;
    constexpr int kAquecimento = 5;

    const Coordenadas coord = lerCoordenadas();
    std::printf("database %s, %d iterations each, alternating blocks of %d\n", coord.banco.constData(), n, kBloco);

    TMyConexao conexao;
    ClienteDireto direto(coord);

    // Warm-up: the server's caches and the client library's first attach.
    for (int i = 0; i < kAquecimento; ++i) {
        rodadaVelurin(conexao);
        direto.rodada();
    }

    std::vector<double> velurin, cliente;   // microseconds per round
    velurin.reserve(size_t(n));
    cliente.reserve(size_t(n));
    QElapsedTimer relogio;
    for (int feitas = 0; feitas < n; feitas += kBloco) {
        const int bloco = std::min(kBloco, n - feitas);
        // Which path goes first alternates from block to block.
        for (int lado = 0; lado < 2; ++lado) {
            const bool nossa = (lado == 0) == ((feitas / kBloco) % 2 == 0);
            for (int i = 0; i < bloco; ++i) {
                relogio.start();
                // The count itself may change: other workstations use the table.
                const int lido = nossa ? rodadaVelurin(conexao) : direto.rodada();
                const double us = double(relogio.nsecsElapsed()) / 1000.0;
                (nossa ? velurin : cliente).push_back(us);
                if (lido < 0)
                    return 2;
            }
        }
    }

    const Resumo v = resumir(velurin);
    const Resumo c = resumir(cliente);
    std::printf("%-22s %10s %10s %10s\n", "per round trip (ms)", "median", "p90", "mean");
    std::printf("%-22s %10.3f %10.3f %10.3f\n", "TMyConexao", v.mediana / 1000, v.p90 / 1000, v.media / 1000);
    std::printf("%-22s %10.3f %10.3f %10.3f\n", "bare client library", c.mediana / 1000, c.p90 / 1000, c.media / 1000);
    std::printf("%-22s %10.3f %10.3f %10.3f\n", "ratio (ours / bare)", v.mediana / c.mediana, v.p90 / c.p90,
                v.media / c.media);
    return 0;
}
