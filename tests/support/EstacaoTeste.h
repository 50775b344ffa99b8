#pragma once
// A workstation without windows (velurin-peer) in a process of its own,
// for tests: started with a user, its own data folder (so its outgoing
// queue is its own) and extra arguments; its output collected line by line.
// Its waits keep this process's event loop running, so a test may wait for
// it while windows or a session of this process work.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace velurin::teste {

class EstacaoTeste
{
public:
    EstacaoTeste() = default;
    ~EstacaoTeste();
    EstacaoTeste(const EstacaoTeste &) = delete;
    EstacaoTeste &operator=(const EstacaoTeste &) = delete;

    // velurin-peer beside the test (copied from VELURIN_BIN_DIR), logging
    // `usuario` in with `senha` (given with --senha unless in `argumentos`).
    void iniciar(const QString &usuario, const QStringList &argumentos = {}, const QString &senha = QStringLiteral("x"),
                 const QProcessEnvironment &ambiente = QProcessEnvironment::systemEnvironment());
    // Waits until a line starting with `inicio` has come; false on timeout.
    bool aguardar(const QByteArray &inicio, int limiteMs = 20000);
    // The lines that start with `prefixo`.
    QStringList linhas(const char *prefixo) const;
    void comando(const QString &linha);
    // SAIR, then waits for the end (killed after the limit).
    bool encerrar(int limiteMs = 20000);
    // Waits for the process to end by itself; true when it has ended (also
    // when it had before this call).
    bool aguardarFim(int limiteMs);
    QByteArray saida() const { return FSaida; }
    QProcess &processo() { return FProcesso; }
    QString pastaDados() const { return FPastaDados; }

    // velurin-peer beside the running test, fresh from the build.
    static QString programa();

private:
    void ler();

    QProcess FProcesso;
    QByteArray FSaida;
    QString FPastaDados;
};

// A partner of a test's windows: a workstation whose output is read line by
// line, each line consumed by the wait that found it.
class Parceiro
{
public:
    Parceiro(const QString &usuario, const QString &senha, const QStringList &opcoes = {});

    // Starts it and waits for PRONTO.
    bool iniciar(int limiteMs = 30000);
    void enviar(const QString &comando);
    // Waits for an output line starting with `inicio` that comes after the
    // ones already consumed; returns it (empty when the time ran out).
    QString aguardar(const QString &inicio, int limiteMs = 20000);
    // Whether such a line has come, without waiting.
    bool recebeu(const QString &inicio) const;
    QStringList linhas() const;
    // SAIR, then waits for the end.
    void encerrar(int limiteMs = 20000);
    QString usuario() const { return FUsuario; }

private:
    QString FUsuario;
    QString FSenha;
    QStringList FOpcoes;
    std::unique_ptr<EstacaoTeste> FEstacao;     // one per start
    int FConsumidas = 0;
};

// Registers the users (velurin-peer --cadastrar with password "x", each
// ended at once); false when one could not be.
bool cadastrarEstacoes(const QStringList &nomes);
// A workstation of `nome` started with cycles of `cicloMs` and `argumentos`.
std::unique_ptr<EstacaoTeste> iniciarEstacao(const QString &nome, const QStringList &argumentos = {},
                                             int cicloMs = 300);

// A file of `tamanho` bytes that no pattern makes easy (the same for the
// same `semente`); the path, or empty when it could not be written.
QString criarArquivoTeste(const QString &caminho, qint64 tamanho, quint32 semente = 1);
// The SHA-256 of a file in hex; empty when it cannot be read.
QByteArray sha256Arquivo(const QString &caminho);

} // namespace velurin::teste
