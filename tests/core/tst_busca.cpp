// Finding what was said: folding without case or accents, the places of a
// term in a text (given in the original text), the header dates, the
// partner of a history's name, and the search of every history of a folder
// (files in Windows-1252 or with a byte-order mark, any line break).
#include "Busca.h"
#include "Win1252.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace velurin;

namespace {

// "inicio+tamanho" of each place, separated by spaces.
QString Lugares(const QList<TOcorrencia> &ocorrencias)
{
    // Each match becomes its start and length in the original text. With no matches the list stays
    // empty and the join gives "", which is what the rows without matches expect.
    QStringList r;
    for (const TOcorrencia &o : ocorrencias)
        r << QStringLiteral("%1+%2").arg(o.Inicio).arg(o.Tamanho);
    return r.join(u' ');
}

// A found line as "PARCEIRO|linha|data|texto|lugares".
QString Descrever(const TAchado &a)
{
    // The last three fields go in one multi-argument arg() call, so a "%n" inside the date or the
    // text is not taken as a later placeholder. A line with no header above it has an empty date,
    // giving "||" as in CARLA's first line.
    return QStringLiteral("%1|%2|%3|%4|%5").arg(a.Parceiro).arg(a.Linha).arg(a.Data, a.Texto, Lugares(a.Ocorrencias));
}

void Gravar(const QString &caminho, const QByteArray &dados)
{
    QFile f(caminho);
    // Truncate clears any earlier contents of the file, and the path is printed if the open fails.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(caminho));
    // A short write fails the check, so a fixture is never left half-written.
    QCOMPARE(f.write(dados), dados.size());
}

} // namespace

// FPasta is created once and shared by every test. Its five files include exactly three that count
// as histories, which is why the search tests expect three files read.
class TstBusca : public QObject
{
    Q_OBJECT

    QTemporaryDir FPasta;

private slots:
    void initTestCase()
    {
        QVERIFY(FPasta.isValid());
        // As the conversation window writes them: Windows-1252, CR LF.
        const QString joao = QStringLiteral(
            "\r\n10/12/2025 14:03:05 - JOÃO\r\nA reunião é amanhã, custa 5 €\r\n"
            "\r\n10/12/2025 14:05:00 - ALFA\r\nCerto, até amanhã e REUNIÃO confirmada. Reunião!\r\nsegunda linha da reuniao\r\n");
        Gravar(FPasta.filePath(QStringLiteral("Conversa-JOÃO.vlq")), win1252::encode(joao));
        // BETO's history has no "reuniao", so it is read and counted among the files but yields no
        // line.
        Gravar(FPasta.filePath(QStringLiteral("Conversa-BETO.vlq")),
               win1252::encode(QStringLiteral("\r\n10/12/2025 09:00:00 - BETO\r\nNada a ver com isso\r\n")));
        // Written elsewhere: UTF-8 with its mark, LF and a lone CR, a line
        // before any header.
        Gravar(FPasta.filePath(QStringLiteral("Conversa-CARLA.vlq")),
               "\xEF\xBB\xBF" + QStringLiteral("reunião sem data\n3/12/24 2:05:33 PM - CARLA\rA REUNIAO das 3 ✓\n").toUtf8());
        // Not a history.
        Gravar(FPasta.filePath(QStringLiteral("Outra-reuniao.vlq")), "reuniao\r\n");
        // Both non-histories contain the term. A wrong prefix or extension that slipped through
        // would add lines to every expected list.
        Gravar(FPasta.filePath(QStringLiteral("Conversa-DANI.txt")), "reuniao\r\n");
    }

    void dobrar_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("dobrado");
        QTest::newRow("maiúsculas e til") << QStringLiteral("JOÃO") << QStringLiteral("joao");
        QTest::newRow("cedilha e til") << QStringLiteral("Ação") << QStringLiteral("acao");
        // Š, Ž and Ÿ, which Windows-1252 has beyond Latin-1, lose their marks too. The space and €
        // are kept.
        QTest::newRow("Windows-1252") << QStringLiteral("ÀÉÎÕÜÑÇŠŽŸ €") << QStringLiteral("aeiouncszy €");
        // A combining accent after its letter is dropped, and a lone one folds to an empty string.
        QTest::newRow("acento à parte") << QStringLiteral("Cafe\u0301") << QStringLiteral("cafe");
        QTest::newRow("só o acento") << QStringLiteral("\u0301") << QString();
        QTest::newRow("sem letras") << QStringLiteral("10/12 - 14:05") << QStringLiteral("10/12 - 14:05");
        QTest::newRow("fora do plano básico") << QStringLiteral("\U0001D400 ✓") << QStringLiteral("\U0001D400 ✓");
        // A lone high surrogate is kept as it is, and the letter after it is still lowered.
        QTest::newRow("metade de um par") << QString(QChar(0xD801)) + u'A' << QString(QChar(0xD801)) + u'a';
    }
    void dobrar()
    {
        QFETCH(QString, texto);
        QFETCH(QString, dobrado);
        QCOMPARE(DobrarParaBusca(texto), dobrado);
    }

    void ocorrencias_data()
    {
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("termo");
        QTest::addColumn<QString>("lugares");
        QTest::newRow("sem acento acha com") << QStringLiteral("Falei com o JOÃO hoje") << QStringLiteral("joao") << "12+4";
        QTest::newRow("com acento acha sem") << QStringLiteral("o joao disse") << QStringLiteral("João") << "2+4";
        // "ç" folds to "c", so "Cabeça de cá" gives C at 0, ç at 4 and c at 10.
        QTest::newRow("cedilha") << QStringLiteral("Cabeça de cá") << QStringLiteral("C") << "0+1 4+1 10+1";
        QTest::newRow("várias na linha") << QStringLiteral("Ação, ação e AÇÃO") << QStringLiteral("acao") << "0+4 6+4 13+4";
        // Matches do not overlap. "aa" in "aaaaa" gives 0 and 2, and the last "a" at 4 is left
        // over.
        QTest::newRow("sem sobreposição") << QStringLiteral("aaaaa") << QStringLiteral("aa") << "0+2 2+2";
        // The combining mark after "e" makes the match five characters long, so the match covers
        // the whole accented letter.
        QTest::newRow("acento à parte fica no achado") << QStringLiteral("cafe\u0301 bom") << QStringLiteral("café") << "0+5";
        // The folded text is "e e fe", where "fe" starts at 4. The original has two combining
        // marks before it, so the expected place is 6.
        QTest::newRow("posições depois do acento à parte")
            << QStringLiteral("e\u0301 e\u0301 fe") << QStringLiteral("fe") << "6+2";
        // CR and LF count as characters: "um\r\n" takes 0 to 3, so the first "dois" is at 4 and
        // the second at 10.
        QTest::newRow("entre linhas") << QStringLiteral("um\r\ndois\r\ndois") << QStringLiteral("DOIS") << "4+4 10+4";
        QTest::newRow("termo vazio") << QStringLiteral("qualquer coisa") << QString() << "";
        // A term that folds to nothing behaves like an empty term and finds nothing.
        QTest::newRow("termo só de acento") << QStringLiteral("café") << QStringLiteral("\u0301") << "";
        QTest::newRow("termo maior que o texto") << QStringLiteral("oi") << QStringLiteral("oi, tudo bem") << "";
        QTest::newRow("nada") << QStringLiteral("bom dia") << QStringLiteral("noite") << "";
    }
    void ocorrencias()
    {
        QFETCH(QString, texto);
        QFETCH(QString, termo);
        QFETCH(QString, lugares);
        QCOMPARE(Lugares(ProcurarOcorrencias(texto, termo)), lugares);
    }

    void dataDoCabecalho_data()
    {
        QTest::addColumn<QString>("linha");
        QTest::addColumn<QString>("data");
        QTest::newRow("pt_BR") << QStringLiteral("10/12/2025 14:03:05 - JOÃO") << QStringLiteral("10/12/2025 14:03:05");
        QTest::newRow("meia-noite") << QStringLiteral("10/12/2025 - ALFA") << QStringLiteral("10/12/2025");
        // The narrow no-break space before PM is kept in the returned date.
        QTest::newRow("en_US") << QStringLiteral("3/12/24 2:05:33\u202FPM - BETO") << QStringLiteral("3/12/24 2:05:33\u202FPM");
        QTest::newRow("de_DE") << QStringLiteral("10.12.25 14:03:05 - X") << QStringLiteral("10.12.25 14:03:05");
        QTest::newRow("ISO") << QStringLiteral("2025-12-10 14:03 - X") << QStringLiteral("2025-12-10 14:03");
        QTest::newRow("mensagem") << QStringLiteral("bom dia") << QString();
        // A leading number alone does not make a header.
        QTest::newRow("número na mensagem") << QStringLiteral("12 pizzas - BETO") << QString();
        // A date without an author after " - " is not a header either.
        QTest::newRow("sem autor") << QStringLiteral("10/12/2025 14:03:05 - ") << QString();
        QTest::newRow("vazia") << QString() << QString();
    }
    void dataDoCabecalho()
    {
        QFETCH(QString, linha);
        QFETCH(QString, data);
        QCOMPARE(DataDoCabecalho(linha), data);
    }

    void parceiroDoHistorico_data()
    {
        QTest::addColumn<QString>("arquivo");
        QTest::addColumn<QString>("parceiro");
        QTest::newRow("simples") << QStringLiteral("Conversa-BETO.vlq") << QStringLiteral("BETO");
        QTest::newRow("acento") << QStringLiteral("Conversa-JOÃO.vlq") << QStringLiteral("JOÃO");
        QTest::newRow("barra escapada") << QStringLiteral("Conversa-A%2FB.vlq") << QStringLiteral("A/B");
        QTest::newRow("pontos escapados") << QStringLiteral("Conversa-%2E%2E.vlq") << QStringLiteral("..");
        // Escapes are decoded once: "%25" becomes "%", and the "%41" it forms is left as it is.
        QTest::newRow("por cento escapado") << QStringLiteral("Conversa-100%2541.vlq") << QStringLiteral("100%41");
        // A "%" with no two characters after it stays literal.
        QTest::newRow("por cento sozinho") << QStringLiteral("Conversa-100%.vlq") << QStringLiteral("100%");
        QTest::newRow("sem nome") << QStringLiteral("Conversa-.vlq") << QString();
        QTest::newRow("outra extensão") << QStringLiteral("Conversa-BETO.txt") << QString();
        // The prefix is matched with its exact case.
        QTest::newRow("outro prefixo") << QStringLiteral("conversa-BETO.vlq") << QString();
    }
    void parceiroDoHistorico()
    {
        QFETCH(QString, arquivo);
        QFETCH(QString, parceiro);
        QCOMPARE(ParceiroDoHistorico(arquivo), parceiro);
    }

    void procurarNasConversas_data()
    {
        QTest::addColumn<QString>("termo");
        QTest::addColumn<QStringList>("achados");
        QTest::addColumn<int>("ocorrencias");
        QTest::newRow("acentos, maiúsculas, quebras e arquivos de todo tipo")
            << QStringLiteral("reuniao")
            << QStringList{QStringLiteral("CARLA|0||reunião sem data|0+7"),
                           QStringLiteral("CARLA|2|3/12/24 2:05:33 PM|A REUNIAO das 3 ✓|2+7"),
                           QStringLiteral("JOÃO|2|10/12/2025 14:03:05|A reunião é amanhã, custa 5 €|2+7"),
                           QStringLiteral("JOÃO|5|10/12/2025 14:05:00|Certo, até amanhã e REUNIÃO confirmada. Reunião!|20+7 40+7"),
                           QStringLiteral("JOÃO|6|10/12/2025 14:05:00|segunda linha da reuniao|17+7")}
            << 6;
        QTest::newRow("Windows-1252 lido de volta")
            << QStringLiteral("€")
            << QStringList{QStringLiteral("JOÃO|2|10/12/2025 14:03:05|A reunião é amanhã, custa 5 €|28+1")} << 1;
        QTest::newRow("o cabeçalho também é texto")
            << QStringLiteral("joão")
            << QStringList{QStringLiteral("JOÃO|1|10/12/2025 14:03:05|10/12/2025 14:03:05 - JOÃO|22+4")} << 1;
        QTest::newRow("nada") << QStringLiteral("orçamento") << QStringList() << 0;
        QTest::newRow("termo vazio") << QString() << QStringList() << 0;
    }
    void procurarNasConversas()
    {
        QFETCH(QString, termo);
        QFETCH(QStringList, achados);
        QFETCH(int, ocorrencias);
        const TResultadoBusca r = ProcurarNasConversas(FPasta.path(), termo);
        QStringList vistos;
        for (const TAchado &a : r.Achados) {
            vistos << Descrever(a);
            // Each found line points to the full path of its history. These file names need no
            // escapes, so the partner maps straight back to the name.
            QCOMPARE(a.Arquivo, FPasta.filePath(QStringLiteral("Conversa-%1.vlq").arg(a.Parceiro)));
        }
        QCOMPARE(vistos, achados);
        QCOMPARE(r.Linhas, achados.size());
        QCOMPARE(r.Ocorrencias, ocorrencias);
        // With an empty term no file is read at all.
        QCOMPARE(r.Arquivos, termo.isEmpty() ? 0 : 3);
        QVERIFY(r.Ilegiveis.isEmpty());
    }

    void limiteContaTudo()
    {
        // An uppercase term with a tilde still matches, since both sides are folded.
        const TResultadoBusca r = ProcurarNasConversas(FPasta.path(), QStringLiteral("REUNIÃO"), 2);
        QCOMPARE(r.Achados.size(), 2);
        // The limit caps only the lines returned. Linhas and Ocorrencias still count all 5 lines
        // and 6 occurrences.
        QCOMPARE(r.Linhas, 5);
        QCOMPARE(r.Ocorrencias, 6);
        // Conversas counts only histories with a match, CARLA's and JOÃO's, while three files are
        // read.
        QCOMPARE(r.Conversas, 2);
    }

    void pastaQueNaoExiste()
    {
        // A missing folder gives an empty result instead of a failure.
        const TResultadoBusca r = ProcurarNasConversas(FPasta.filePath(QStringLiteral("nenhuma")), QStringLiteral("reuniao"));
        QVERIFY(r.Achados.isEmpty());
        QCOMPARE(r.Arquivos, 0);
        QCOMPARE(r.Linhas, 0);
    }
};

// The tests run under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstBusca)
#include "tst_busca.moc"
