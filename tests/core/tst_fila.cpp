// What is kept on disk: whole files written without ever losing the old
// content, and the outgoing queue's journal. A full disk is played by a
// file size limit (RLIMIT_FSIZE), which makes writes fail as ENOSPC would.
#include "ArquivoSeguro.h"
#include "FilaSaida.h"
#include "Mensagens.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velurin;

namespace {

// While alive, files cannot grow past `bytes`: writes beyond fail (EFBIG).
class DiscoCheio
{
public:
    explicit DiscoCheio(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FAntes);
        FSinal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = FAntes;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~DiscoCheio()
    {
        setrlimit(RLIMIT_FSIZE, &FAntes);
        std::signal(SIGXFSZ, FSinal);
    }

private:
    rlimit FAntes;
    void (*FSinal)(int);
};

// The permission bits of a file, as ls shows them.
int modo(const QString &caminho)
{
    struct stat st = {};
    ::stat(QFile::encodeName(caminho).constData(), &st);
    return int(st.st_mode & 0777);
}

QByteArray ler(const QString &caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}

TMsgData mensagem(quint64 seq, const QString &texto, const QString &para = {})
{
    return TMsgData{0, QStringLiteral("ANA"), QStringLiteral("BETO\tX"), QStringLiteral("MSG"), QDate(2026, 3, 4),
                    QTime(5, 6, 7, 89), texto, seq, para};
}

} // namespace

class TstFila : public QObject
{
    Q_OBJECT

    QTemporaryDir pasta;

private slots:
    void gravarArquivoSubstituiPorInteiro()
    {
        const QString alvo = pasta.filePath(QStringLiteral("historico.vlq"));
        QString erro;
        QVERIFY(GravarArquivo(alvo, "primeiro", &erro));
        QVERIFY(GravarArquivo(alvo, "segundo, mais longo", &erro));
        QCOMPARE(ler(alvo), QByteArray("segundo, mais longo"));
        QCOMPARE(modo(alvo), 0600);
        QCOMPARE(QDir(pasta.path()).entryList(QDir::Files).size(), 1);     // no temporary file left
    }

    // A write that fails half-way leaves the old file exactly as it was and
    // says why.
    void gravarArquivoSemEspacoPreservaOAntigo()
    {
        const QString alvo = pasta.filePath(QStringLiteral("Conversa-BETO.vlq"));
        const QByteArray antigo(3300, 'a');
        QVERIFY(GravarArquivo(alvo, antigo));
        QString erro;
        {
            DiscoCheio cheio(4000);
            QVERIFY(!GravarArquivo(alvo, QByteArray(5000, 'b'), &erro));
        }
        QVERIFY(!erro.isEmpty());
        QCOMPARE(ler(alvo), antigo);
        QCOMPARE(QDir(pasta.path()).entryList({QStringLiteral("Conversa-BETO*")}, QDir::Files).size(), 1);
    }

    // The journal keeps what waits, in order, whatever the texts hold; what
    // was sent drops out; a last line cut short by a crash is ignored.
    void diarioDaFila()
    {
        const QString arquivo = pasta.filePath(QStringLiteral("saida.fila"));
        const QString texto = QStringLiteral("linha 1\r\nlinha\t2 \\ \"ã€\"");
        {
            FilaSaida f;
            std::vector<TMsgData> lidas;
            QVERIFY(f.Abrir(arquivo, QStringLiteral("h:/b.fdb"), QStringLiteral("ANA"), &lidas, nullptr));
            QVERIFY(lidas.empty());
            QVERIFY(f.Gravar(mensagem(1, texto), nullptr));
            QVERIFY(f.Gravar(mensagem(2, QStringLiteral("dois")), nullptr));
            QVERIFY(f.Gravar(mensagem(3, QStringLiteral("tres"), QStringLiteral("BETO\tX,CIDA,+2")), nullptr));
            QVERIFY(f.Remover({2}, nullptr));
            // Another program of the same user finds the file taken.
            FilaSaida outra;
            QString erro;
            QVERIFY(!outra.Abrir(arquivo, QStringLiteral("h:/b.fdb"), QStringLiteral("ANA"), nullptr, &erro));
            QVERIFY(!erro.isEmpty());
        }
        {
            QFile cortado(arquivo);
            QVERIFY(cortado.open(QIODevice::Append));
            cortado.write("+\t4\tBETO\tMSG\t2026-03-04\t05:06");      // no line end
        }
        FilaSaida f;
        std::vector<TMsgData> lidas;
        QVERIFY(f.Abrir(arquivo, QStringLiteral("h:/b.fdb"), QStringLiteral("ANA"), &lidas, nullptr));
        QCOMPARE(lidas.size(), size_t(2));
        QCOMPARE(lidas[0].Msg, texto);
        QCOMPARE(lidas[0].Destino, QStringLiteral("BETO\tX"));
        QCOMPARE(lidas[0].Origem, QStringLiteral("ANA"));
        QCOMPARE(lidas[0].Horas, QTime(5, 6, 7, 89));
        QCOMPARE(lidas[1].Seq, quint64(3));
        QCOMPARE(lidas[0].Para, QString());
        QCOMPARE(lidas[1].Para, QStringLiteral("BETO\tX,CIDA,+2"));     // a message to several
        QCOMPARE(modo(arquivo), 0600);
    }

    // The mark of a message to several (VELURIN_MSG.PARA) and how a reader
    // sees it: the others than the reader, the first two named.
    void marcaDeVarios_data()
    {
        QTest::addColumn<QStringList>("destinos");
        QTest::addColumn<bool>("todos");
        QTest::addColumn<QString>("leitor");
        QTest::addColumn<QString>("texto");
        QTest::newRow("dois, um lê") << QStringList{"ANA", "BETO"} << false << "ANA" << "para BETO";
        QTest::newRow("três") << QStringList{"ANA", "BETO", "CIDA"} << false << "beto" << "para ANA e CIDA";
        QTest::newRow("seis") << QStringList{"A", "B", "C", "D", "E", "F"} << false << "C" << "para A, B e mais 3";
        QTest::newRow("quem enviou lê") << QStringList{"A", "B", "C"} << false << "X" << "para A, B e mais 1";
        QTest::newRow("todos") << QStringList{"A", "B"} << true << "A" << "para todos";
        QTest::newRow("acentos") << QStringList{"JOÃO", "JOSÉ"} << false << "joão" << "para JOSÉ";
    }
    void marcaDeVarios()
    {
        QFETCH(QStringList, destinos);
        QFETCH(bool, todos);
        QFETCH(QString, leitor);
        QFETCH(QString, texto);
        const QString para = CodificarPara(destinos, todos);
        QCOMPARE(TextoPara(para, leitor), texto);
        if (!todos)
            QCOMPARE(DecodificarPara(para), destinos);
        QCOMPARE(TextoPara(QString(), leitor), QString());
    }

    // 500 names do not fit the column: as many as fit, then how many more.
    void marcaDeVariosNaoCabe()
    {
        QStringList nomes;
        for (int i = 1; i <= 500; ++i)
            nomes << QStringLiteral("USUARIO%1").arg(i, 3, 10, QLatin1Char('0'));
        const QString para = CodificarPara(nomes);
        QVERIFY(para.size() <= LarguraPara);
        int mais = 0;
        const QStringList lidos = DecodificarPara(para, &mais);
        QCOMPARE(lidos.size() + mais, 500);
        QCOMPARE(lidos, nomes.mid(0, lidos.size()));
        QCOMPARE(TextoPara(para, QStringLiteral("USUARIO001")), QStringLiteral("para USUARIO002, USUARIO003 e mais 497"));
    }

    // A message the disk cannot keep is not queued at all: the window keeps
    // the text and says so, instead of showing it as sent.
    void mensagemQueODiscoRecusaNaoEntraNaFila()
    {
        LimparDataList();
        const QString arquivo = pasta.filePath(QStringLiteral("cheia.fila"));
        FilaSaida f;
        QVERIFY(f.Abrir(arquivo, QStringLiteral("h:/b.fdb"), QStringLiteral("ANA"), nullptr, nullptr));
        QString erro;
        {
            DiscoCheio cheio(QFileInfo(arquivo).size() + 10);
            QVERIFY(!f.Gravar(mensagem(9, QString(200, u'x')), &erro));
        }
        QVERIFY(!erro.isEmpty());
        // Nothing half-written stays behind to spoil the next record.
        QVERIFY(f.Gravar(mensagem(10, QStringLiteral("depois")), nullptr));
        f.Fechar();
        std::vector<TMsgData> lidas;
        QVERIFY(f.Abrir(arquivo, QStringLiteral("h:/b.fdb"), QStringLiteral("ANA"), &lidas, nullptr));
        QCOMPARE(lidas.size(), size_t(1));
        QCOMPARE(lidas[0].Msg, QStringLiteral("depois"));
    }

    // The time stamps of one program never repeat: they tell messages apart
    // and order them at the addressee.
    void carimbosNuncaSeRepetem()
    {
        LimparDataList();
        for (int i = 0; i < 50; ++i)
            QVERIFY(EnfileirarMsg(QStringLiteral("ANA"), QStringLiteral("BETO"), QStringLiteral("MSG"), QStringLiteral("igual")));
        const std::vector<TMsgData> fila = CopiarDataList();
        for (size_t i = 1; i < fila.size(); ++i) {
            QVERIFY(QDateTime(fila[i].Data, fila[i].Horas) > QDateTime(fila[i - 1].Data, fila[i - 1].Horas));
            QVERIFY(fila[i].Seq > fila[i - 1].Seq);
        }
        LimparDataList();
    }
};

QTEST_GUILESS_MAIN(TstFila)
#include "tst_fila.moc"
