/*
 * Runs velurin-peer child processes for tests and collects their standard output. EstacaoTeste
 * starts one process with its own XDG_DATA_HOME and appends whatever the child prints to FSaida
 * each time ler() runs. Its waits poll that buffer through QTest::qWaitFor, so this process's
 * events keep flowing while it waits. Parceiro owns one EstacaoTeste per start and counts the
 * complete lines its waits have consumed, so each line is returned once. Free helpers register
 * users, start stations with a cycle length, and create and hash large test files.
 */
#include "EstacaoTeste.h"

#include "UConst.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <csignal>
#include <random>
#include <sys/prctl.h>

namespace velurin::teste {

EstacaoTeste::~EstacaoTeste()
{
    // Kills the process, then waits up to 5 s so it does not outlive the object.
    if (FProcesso.state() != QProcess::NotRunning) {
        FProcesso.kill();
        FProcesso.waitForFinished(5000);
    }
}

QString EstacaoTeste::programa()
{
    const QString destino = CaminhoExe() + QStringLiteral("velurin-peer");
    const QString origem = qEnvironmentVariable("VELURIN_BIN_DIR") + QStringLiteral("/velurin-peer");
    // When VELURIN_BIN_DIR has no binary, the copy already beside the test is used as it stands.
    if (QFile::exists(origem)) {
        QFile::remove(destino);
        QFile::copy(origem, destino);
    }
    return destino;
}

void EstacaoTeste::iniciar(const QString &usuario, const QStringList &argumentos, const QString &senha,
                           const QProcessEnvironment &ambiente)
{
    // Static: the copy happens once per test process, on the first start.
    static const QString peer = programa();
    QStringList args{QStringLiteral("--usuario"), usuario};
    // A null senha leaves out --senha; an empty but non-null one passes an empty password.
    if (!senha.isNull())
        args << QStringLiteral("--senha") << senha;
    args << argumentos;
    QProcessEnvironment env = ambiente;
    // One folder per user under the current XDG_DATA_HOME: two users keep separate queues, while
    // two starts of the same user share one.
    FPastaDados = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/estacao-") + usuario;
    env.insert(QStringLiteral("XDG_DATA_HOME"), FPastaDados);
    FProcesso.setProcessEnvironment(env);
    FProcesso.setProgram(peer);
    FProcesso.setArguments(args);
    FProcesso.setWorkingDirectory(CaminhoExe());
    // The child's stderr goes straight to the test's stderr; only stdout is captured for ler().
    FProcesso.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It goes when the test goes, however the test ends.
    FProcesso.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    FProcesso.start();
    FProcesso.waitForStarted();
}

void EstacaoTeste::ler()
{
    // FSaida only grows; every search scans it from the start.
    FSaida += FProcesso.readAllStandardOutput();
}

bool EstacaoTeste::aguardar(const QByteArray &inicio, int limiteMs)
{
    bool achou = false;
    (void)QTest::qWaitFor([&] {
        ler();
        for (const QByteArray &l : FSaida.split('\n'))
            if (l.startsWith(inicio))
                return achou = true;
        if (FProcesso.state() == QProcess::NotRunning) {
            ler();
            return true;
        }
        return false;
    }, limiteMs);
    return achou;
}

bool EstacaoTeste::aguardarFim(int limiteMs)
{
    const bool fim = QTest::qWaitFor([this] {
        ler();
        return FProcesso.state() == QProcess::NotRunning;
    }, limiteMs);
    // A final read picks up output written just before exit.
    ler();
    return fim;
}

QStringList EstacaoTeste::linhas(const char *prefixo) const
{
    // The const_cast lets a const query pull in pending output.
    const_cast<EstacaoTeste *>(this)->ler();
    QStringList r;
    for (const QByteArray &l : FSaida.split('\n'))
        if (l.startsWith(prefixo))
            r << QString::fromUtf8(l);
    return r;
}

void EstacaoTeste::comando(const QString &linha)
{
    FProcesso.write(linha.toUtf8() + '\n');
    FProcesso.waitForBytesWritten(5000);
}

bool EstacaoTeste::encerrar(int limiteMs)
{
    if (FProcesso.state() == QProcess::NotRunning)
        return true;
    // Closing stdin after SAIR also gives the child end of input. If it has not ended within
    // limiteMs, it is killed and the result is false.
    FProcesso.write("SAIR\n");
    FProcesso.closeWriteChannel();
    const bool terminou = QTest::qWaitFor([this] {
        ler();
        return FProcesso.state() == QProcess::NotRunning;
    }, limiteMs);
    ler();
    if (!terminou)
        FProcesso.kill();
    return terminou;
}

// ---- Parceiro ------------------------------------------------------------

Parceiro::Parceiro(const QString &usuario, const QString &senha, const QStringList &opcoes)
    : FUsuario(usuario)
    , FSenha(senha)
    , FOpcoes(opcoes)
{
}

bool Parceiro::iniciar(int limiteMs)
{
    // Replacing FEstacao kills any previous process through its destructor. The consumed count
    // restarts because the new process has a fresh output buffer.
    FEstacao = std::make_unique<EstacaoTeste>();
    FConsumidas = 0;
    FEstacao->iniciar(FUsuario, FOpcoes, FSenha);
    return !aguardar(QStringLiteral("PRONTO"), limiteMs).isEmpty();
}

void Parceiro::enviar(const QString &comando)
{
    if (FEstacao)
        FEstacao->comando(comando);
}

void Parceiro::encerrar(int limiteMs)
{
    if (FEstacao)
        FEstacao->encerrar(limiteMs);
}

QStringList Parceiro::linhas() const
{
    if (!FEstacao)
        return {};
    QStringList r = FEstacao->linhas("");
    // The last piece is a line still being written (or nothing).
    if (!r.isEmpty() && !FEstacao->saida().endsWith('\n'))
        r.removeLast();
    else if (!r.isEmpty() && r.last().isEmpty())
        r.removeLast();
    // Example: output "A\nB" gives ["A","B"] and B, still unfinished, is dropped; "A\nB\n" splits
    // into ["A","B",""] and the empty tail is dropped.
    return r;
}

QString Parceiro::aguardar(const QString &inicio, int limiteMs)
{
    QString achada;
    if (!FEstacao)
        return achada;
    (void)QTest::qWaitFor([&] {
        const QStringList l = linhas();
        // The scan starts at FConsumidas, and FConsumidas moves past the match, so lines skipped
        // before the match are consumed too.
        for (int i = FConsumidas; i < l.size(); ++i) {
            if (l[i].startsWith(inicio)) {
                achada = l[i];
                FConsumidas = i + 1;
                return true;
            }
        }
        // A finished process ends the wait early.
        return FEstacao->processo().state() == QProcess::NotRunning;
    }, limiteMs);
    if (achada.isEmpty())
        qWarning() << FUsuario << "did not print" << inicio << "; output:" << linhas();
    return achada;
}

bool Parceiro::recebeu(const QString &inicio) const
{
    // Ignores consumption: every complete line counts.
    for (const QString &l : linhas())
        if (l.startsWith(inicio))
            return true;
    return false;
}

bool cadastrarEstacoes(const QStringList &nomes)
{
    for (const QString &n : nomes) {
        EstacaoTeste e;
        // Each user gets its own process, ended before the next starts; the password is the
        // default "x".
        e.iniciar(n, {QStringLiteral("--cadastrar")});
        if (!e.aguardar("PRONTO") || !e.encerrar())
            return false;
    }
    return true;
}

std::unique_ptr<EstacaoTeste> iniciarEstacao(const QString &nome, const QStringList &argumentos, int cicloMs)
{
    auto e = std::make_unique<EstacaoTeste>();
    // No wait for PRONTO here; the caller must wait for it.
    e->iniciar(nome, QStringList{QStringLiteral("--ciclo"), QString::number(cicloMs)} + argumentos);
    return e;
}

QString criarArquivoTeste(const QString &caminho, qint64 tamanho, quint32 semente)
{
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // The same seed and size give the same bytes: each 1 MiB block is refilled with 131072 values
    // from the generator, and the last block is cut short. For 2.5 MiB, two full blocks and half a
    // third are written.
    std::mt19937_64 gerador(semente);
    QByteArray bloco(1 << 20, Qt::Uninitialized);
    for (qint64 feito = 0; feito < tamanho;) {
        auto *p = reinterpret_cast<quint64 *>(bloco.data());
        for (qsizetype i = 0; i < bloco.size() / 8; ++i)
            p[i] = gerador();
        const qint64 n = std::min<qint64>(bloco.size(), tamanho - feito);
        // A short write gives an empty result.
        if (f.write(bloco.constData(), n) != n)
            return {};
        feito += n;
    }
    return caminho;
}

QByteArray sha256Arquivo(const QString &caminho)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    // addData reads the open file to its end.
    h.addData(&f);
    return h.result().toHex();
}

} // namespace velurin::teste
