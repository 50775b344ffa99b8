// velurin-bench-busca: how long "Procurar nas conversas" takes over many
// long histories. Not a test: it prints figures.
//
//   velurin-bench-busca [--historicos 100] [--linhas 10000] [--rodadas 7]
//
// Writes the histories into a temporary folder as the conversation window
// writes them (Windows-1252, CR LF; a blank line, a header with date and
// time, the message), with accented Portuguese text, then searches the whole
// folder for a few terms, each several times, and reports the median wall
// time of a search and what it found. The files were just written, so they
// are read from the page cache, as a search repeated by the user is.
#include "Busca.h"
#include "Win1252.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velurin;

namespace {

const QStringList kFrases = {
    QStringLiteral("Bom dia! Você já viu a reunião de amanhã?"),
    QStringLiteral("A ação do cliente foi cancelada, preciso da sua atenção."),
    QStringLiteral("Pode mandar o orçamento atualizado até às 15h?"),
    QStringLiteral("O JOÃO disse que a impressora do balcão não está funcionando."),
    QStringLiteral("Já enviei o relatório, confere por favor."),
    QStringLiteral("Obrigado, até mais tarde."),
    QStringLiteral("Não esqueça de lançar as notas fiscais de ontem."),
    QStringLiteral("A Conceição pediu para ligar no ramal 214."),
    QStringLiteral("Estou almoçando, falo com você daqui a pouco."),
    QStringLiteral("Fechou o caixa? Faltou um real e cinquenta centavos."),
    QStringLiteral("Preciso da senha do Wi-Fi da sala de reuniões."),
    QStringLiteral("Ok, combinado então. Abraço!"),
};

const QStringList kNomes = {QStringLiteral("ALFA"), QStringLiteral("BETO"), QStringLiteral("CARLA"),
                            QStringLiteral("JOÃO"), QStringLiteral("ÂNGELA"), QStringLiteral("VALÉRIA")};

// One history of about `linhas` lines: three lines a message.
QByteArray Historico(int linhas, QRandomGenerator &sorte)
{
    QString texto;
    QDateTime quando(QDate(2023, 1, 2), QTime(8, 0));
    for (int i = 0; i < linhas; i += 3) {
        quando = quando.addSecs(30 + sorte.bounded(3600));
        texto += QStringLiteral("\r\n%1 - %2\r\n%3\r\n")
                     .arg(quando.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), kNomes.at(sorte.bounded(kNomes.size())),
                          kFrases.at(sorte.bounded(kFrases.size())));
    }
    return win1252::encode(texto);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser opcoes;
    opcoes.setApplicationDescription(QStringLiteral("Tempo de \"Procurar nas conversas\"."));
    opcoes.addHelpOption();
    opcoes.addOption({QStringLiteral("historicos"), QStringLiteral("Quantos históricos."), QStringLiteral("n"), QStringLiteral("100")});
    opcoes.addOption({QStringLiteral("linhas"), QStringLiteral("Linhas de cada histórico."), QStringLiteral("n"), QStringLiteral("10000")});
    opcoes.addOption({QStringLiteral("rodadas"), QStringLiteral("Procuras de cada termo."), QStringLiteral("n"), QStringLiteral("7")});
    opcoes.process(app);
    const int historicos = std::max(1, opcoes.value(QStringLiteral("historicos")).toInt());
    const int linhas = std::max(3, opcoes.value(QStringLiteral("linhas")).toInt());
    const int rodadas = std::max(1, opcoes.value(QStringLiteral("rodadas")).toInt());

    QTemporaryDir pasta;
    if (!pasta.isValid()) {
        std::fprintf(stderr, "sem pasta temporária\n");
        return 1;
    }
    QRandomGenerator sorte(20251210);
    qint64 bytes = 0;
    for (int i = 0; i < historicos; ++i) {
        QFile f(pasta.filePath(QStringLiteral("Conversa-USUARIO%1.vlq").arg(i, 3, 10, QLatin1Char('0'))));
        const QByteArray dados = Historico(linhas, sorte);
        if (!f.open(QIODevice::WriteOnly) || f.write(dados) != dados.size()) {
            std::fprintf(stderr, "não foi possível gravar %s\n", qPrintable(f.fileName()));
            return 1;
        }
        bytes += dados.size();
    }
    std::printf("%d históricos de %d linhas, %.1f MB\n", historicos, linhas, bytes / 1e6);

    // The first fold of the process builds the folding table once.
    QElapsedTimer tabela;
    tabela.start();
    DobrarParaBusca(QStringLiteral("Ação"));
    std::printf("tabela de dobra (uma vez por processo): %.1f ms\n", tabela.nsecsElapsed() / 1e6);

    // A rare term, a common accented one typed without accents, one found
    // nowhere, and a single letter (every line).
    const QStringList termos = {QStringLiteral("conceicao"), QStringLiteral("REUNIAO"),
                                QStringLiteral("orçamento anual"), QStringLiteral("a")};
    for (const QString &termo : termos) {
        std::vector<double> tempos;
        TResultadoBusca r;
        for (int i = 0; i < rodadas; ++i) {
            QElapsedTimer relogio;
            relogio.start();
            r = ProcurarNasConversas(pasta.path(), termo);
            tempos.push_back(relogio.nsecsElapsed() / 1e6);
        }
        std::sort(tempos.begin(), tempos.end());
        std::printf("%s mediana %7.1f ms  (min %7.1f, max %7.1f)  %lld linhas, %lld ocorrências, %d conversas\n",
                    qPrintable(QStringLiteral("\"%1\"").arg(termo).leftJustified(18)), tempos[tempos.size() / 2], tempos.front(),
                    tempos.back(), static_cast<long long>(r.Linhas), static_cast<long long>(r.Ocorrencias), r.Conversas);
    }
    return 0;
}
