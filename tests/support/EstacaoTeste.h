#pragma once
// A workstation without windows (velurin-peer) in a process of its own,
// for tests: started with a user, its own data folder (so its outgoing
// queue is its own) and extra arguments; its output collected line by line.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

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
    QByteArray saida() const { return FSaida; }
    QProcess &processo() { return FProcesso; }
    QString pastaDados() const { return FPastaDados; }

    // velurin-peer beside the running test, fresh from the build.
    static QString programa();

private:
    QProcess FProcesso;
    QByteArray FSaida;
    QString FPastaDados;
};

} // namespace velurin::teste
