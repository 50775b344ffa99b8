// Files through the database, between velurin-peer workstations on the
// real server: the content arrives whole and checked under a safe name in
// the chosen folder, whatever the stored name holds; one stored copy serves
// several addressees, each deciding on its own; the sender hears each
// decision; either end cancels; a program that ends in the middle goes on
// at its next login; the host's size limit holds; an older program reads
// the notice as an ordinary message. And the names, paths and sizes alone.
#include "Arquivos.h"
#include "BancoTeste.h"
#include "EstacaoTeste.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <random>

using namespace velurin;
using namespace velurin::teste;

namespace {

// The workstations of these tests, as tst_varios starts them.
bool cadastrar(const QStringList &nomes) { return cadastrarEstacoes(nomes); }
std::unique_ptr<EstacaoTeste> iniciar(const QString &nome, const QStringList &args = {})
{
    return iniciarEstacao(nome, args);
}
QString criarArquivo(const QString &caminho, qint64 tamanho, quint32 semente = 1)
{
    return criarArquivoTeste(caminho, tamanho, semente);
}
QByteArray sha256(const QString &caminho) { return sha256Arquivo(caminho); }

// Holds a workstation still (SIGSTOP) while `condicao` is checked and the
// lines are written to it, so a transfer is caught in the middle whatever
// the speed; then lets it go on.
template<typename F>
bool parado(EstacaoTeste &e, F &&enquanto)
{
    const pid_t pid = pid_t(e.processo().processId());
    ::kill(pid, SIGSTOP);
    const bool ok = enquanto();
    ::kill(pid, SIGCONT);
    return ok;
}

// A process's memory in KiB: its peak (VmHWM) or now (VmRSS).
qint64 memoria(qint64 pid, const char *campo)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(campo))
            return l.mid(qstrlen(campo)).trimmed().split(' ').first().toLongLong();
    return -1;
}

void definirConfig(const QString &chave, const QString &valor)
{
    // Only the host's administrator writes the settings.
    executarSqlAdmin(QStringLiteral("UPDATE VELURIN_CONFIG SET VALOR = '%1' WHERE CHAVE = '%2'").arg(valor, chave));
}

int partesNoServidor()
{
    return valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO_PARTE")).toInt();
}

// The line `ARQ <from> <name> <size> <path>`: the path (names with spaces
// are not used where this is read).
QString caminhoSalvo(EstacaoTeste &e)
{
    const QStringList l = e.linhas("ARQ ");
    return l.isEmpty() ? QString() : l.last().section(u' ', 4);
}

} // namespace

class TstArquivos : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp{QDir::currentPath() + QStringLiteral("/arquivos-XXXXXX")};

    QString pasta(const QString &nome)
    {
        const QString p = m_tmp.filePath(nome);
        QDir(p).removeRecursively();
        QDir().mkpath(p);
        return p;
    }

private slots:
    void initTestCase()
    {
        usarBancoTeste();
        if (!podeAdministrar())
            QSKIP("the SYSDBA password is not readable here");
    }
    void init()
    {
        limparTabelas();
        definirConfig(QStringLiteral("ARQUIVO_LIMITE_MB"), QStringLiteral("100"));
        definirConfig(QStringLiteral("ARQUIVO_DIAS"), QStringLiteral("7"));
        // The workstations' journals of earlier cases.
        for (const QString &u : {QStringLiteral("REM"), QStringLiteral("DA"), QStringLiteral("DB"), QStringLiteral("TER")})
            QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/estacao-%1/velurin/arquivos-%1.json").arg(u));
    }

    // --------------------------------------------------------- names, sizes

    void nomeSeguro_data()
    {
        QTest::addColumn<QString>("guardado");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("comum") << QStringLiteral("relatório final.pdf") << QStringLiteral("relatório final.pdf");
        QTest::newRow("caminho absoluto") << QStringLiteral("/etc/passwd") << QStringLiteral("passwd");
        QTest::newRow("subindo pastas") << QStringLiteral("../../.bashrc") << QStringLiteral("bashrc");
        QTest::newRow("barra invertida") << QStringLiteral("..\\..\\Windows\\win.ini") << QStringLiteral("win.ini");
        QTest::newRow("ponto ponto") << QStringLiteral("..") << QStringLiteral("arquivo");
        QTest::newRow("termina em barra") << QStringLiteral("pasta/") << QStringLiteral("arquivo");
        QTest::newRow("vazio") << QString() << QStringLiteral("arquivo");
        QTest::newRow("controle") << QStringLiteral("a\nb\x01" "c\x7f.txt") << QStringLiteral("abc.txt");
        QTest::newRow("opção") << QStringLiteral("-rf") << QStringLiteral("rf");
        QTest::newRow("de trás para a frente") << QStringLiteral("fatura\u202Efdp.exe") << QStringLiteral("faturafdp.exe");
        QTest::newRow("espaços nas pontas") << QStringLiteral("  a.txt  ") << QStringLiteral("a.txt");
    }
    void nomeSeguro()
    {
        QFETCH(QString, guardado);
        QFETCH(QString, esperado);
        QCOMPARE(NomeSeguro(guardado), esperado);
    }

    // A name of 1,000 characters: at most 200 bytes, its extension kept;
    // multi-byte letters are never cut in half.
    void nomeLongo()
    {
        const QString longo = QString(1000, u'ç') + QStringLiteral(".tar.gz");
        const QString n = NomeSeguro(longo);
        QVERIFY(n.toUtf8().size() <= 200);
        QVERIFY(n.endsWith(QStringLiteral(".gz")));
        QVERIFY(n.startsWith(u'ç'));
        QCOMPARE(QString::fromUtf8(n.toUtf8()), n);
        QVERIFY(NomeSeguro(QString(1000, u'x')).toUtf8().size() <= 200);
    }

    void caminhoLivre()
    {
        const QString p = pasta(QStringLiteral("livre"));
        QCOMPARE(CaminhoLivre(p, QStringLiteral("a.txt")), p + QStringLiteral("/a.txt"));
        for (const char *n : {"a.txt", "a (2).txt", "semextensao"})
            QVERIFY(QFile(p + u'/' + QLatin1String(n)).open(QIODevice::WriteOnly));
        QCOMPARE(CaminhoLivre(p, QStringLiteral("a.txt")), p + QStringLiteral("/a (3).txt"));
        QCOMPARE(CaminhoLivre(p, QStringLiteral("semextensao")), p + QStringLiteral("/semextensao (2)"));
        // A dangling link takes its name too.
        QVERIFY(QFile::link(p + QStringLiteral("/nada"), p + QStringLiteral("/b.txt")));
        QCOMPARE(CaminhoLivre(p, QStringLiteral("b.txt")), p + QStringLiteral("/b (2).txt"));
    }

    void textos_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("texto");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 bytes");
        QTest::newRow("1") << qint64(1) << QStringLiteral("1 byte");
        QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 bytes");
        QTest::newRow("1,5 KB") << qint64(1536) << QStringLiteral("1,5 KB");
        QTest::newRow("850 KB") << qint64(850 * 1024) << QStringLiteral("850 KB");
        QTest::newRow("12,3 MB") << qint64(12.3 * 1048576) << QStringLiteral("12,3 MB");
        QTest::newRow("100 MB") << qint64(100) * 1048576 << QStringLiteral("100 MB");
        QTest::newRow("2 GB") << qint64(2) * 1073741824 << QStringLiteral("2 GB");
    }
    void textos()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, texto);
        QCOMPARE(TextoTamanho(bytes), texto);
        QCOMPARE(TextoAvisoArquivo(QStringLiteral("x.pdf"), bytes),
                 QStringLiteral("Enviou o arquivo x.pdf (%1). Atualize o Velurin para recebê-lo.").arg(texto));
    }

    // ------------------------------------------------------- between peers

    // Sizes around the chunk's: the file arrives whole under its name, the
    // sender hears it was saved, the server keeps nothing of it, and the
    // addressee's program shows the notice as the file, not as a message.
    void umArquivo_data()
    {
        QTest::addColumn<qint64>("tamanho");
        QTest::newRow("vazio") << qint64(0);
        QTest::newRow("1 byte") << qint64(1);
        QTest::newRow("1 MiB") << TamanhoParte;
        QTest::newRow("1 MiB + 1") << TamanhoParte + 1;
        QTest::newRow("5 MiB e pouco") << 5 * TamanhoParte + 123;
    }
    void umArquivo()
    {
        QFETCH(qint64, tamanho);
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        const QString nome = QStringLiteral("relatório final.bin");
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + u'/' + nome, tamanho);
        const QString destino = pasta(QStringLiteral("destino"));
        auto rem = iniciar(QStringLiteral("REM"));
        auto da = iniciar(QStringLiteral("DA"), {QStringLiteral("--pasta"), destino});
        QVERIFY(rem->aguardar("PRONTO") && da->aguardar("PRONTO"));

        rem->comando(QStringLiteral("ARQ DA ") + origem);
        QVERIFY2(da->aguardar("ARQ REM"), da->saida());
        const QString esperado = QStringLiteral("ARQ REM %1 %2 %3/%1").arg(nome).arg(tamanho).arg(destino);
        QCOMPARE(da->linhas("ARQ "), QStringList{esperado});
        QCOMPARE(sha256(destino + u'/' + nome), sha256(origem));
        QVERIFY2(rem->aguardar("ARQ-SALVO DA"), rem->saida());
        QCOMPARE(rem->linhas("ARQ-SALVO"), QStringList{QStringLiteral("ARQ-SALVO DA ") + nome});
        // Nothing else in the folder (no partial file), nothing left on the server.
        QCOMPARE(QDir(destino).entryList(QDir::Files | QDir::Hidden), QStringList{nome});
        QTRY_COMPARE(valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO")).toInt(), 0);
        QCOMPARE(partesNoServidor(), 0);
        // The notice was taken, and not shown as a message.
        QCOMPARE(valor(QStringLiteral("SELECT MENSAGEM FROM VELURIN_MSG WHERE ORIGEM = 'REM' AND ARQUIVO IS NOT NULL")),
                 TextoAvisoArquivo(nome, tamanho));
        QTRY_COMPARE(valor(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE ORIGEM = 'REM'")), QStringLiteral("OK"));
        QVERIFY(da->linhas("MSG").isEmpty());
        QVERIFY2(rem->linhas("ERRO").isEmpty() && da->linhas("ERRO").isEmpty(), rem->saida() + da->saida());
        QVERIFY(rem->encerrar() && da->encerrar());
    }

    // To two: one stored copy; one saves, the other (without --pasta)
    // refuses; the sender hears both; the content goes once both decided.
    void doisDestinos()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA"), QStringLiteral("DB")}));
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + QStringLiteral("/planilha.xls"),
                                            3 * TamanhoParte + 5);
        const QString destino = pasta(QStringLiteral("destino"));
        auto rem = iniciar(QStringLiteral("REM"));
        auto db = iniciar(QStringLiteral("DB"));
        QVERIFY(rem->aguardar("PRONTO") && db->aguardar("PRONTO"));
        rem->comando(QStringLiteral("ARQ DA,DB ") + origem);
        QVERIFY2(rem->aguardar("ARQ-OFERECIDO DA,DB planilha.xls"), rem->saida());
        QCOMPARE(valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO")).toInt(), 1);
        QCOMPARE(partesNoServidor(), 4);
        QVERIFY2(rem->aguardar("ARQ-RECUSADO DB planilha.xls"), rem->saida());
        // DA was offline: the content waits for it.
        QCOMPARE(partesNoServidor(), 4);
        auto da = iniciar(QStringLiteral("DA"), {QStringLiteral("--pasta"), destino});
        QVERIFY2(da->aguardar("ARQ REM planilha.xls"), da->saida());
        QCOMPARE(sha256(caminhoSalvo(*da)), sha256(origem));
        QVERIFY2(rem->aguardar("ARQ-SALVO DA planilha.xls"), rem->saida());
        QTRY_COMPARE(valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO")).toInt(), 0);
        QCOMPARE(partesNoServidor(), 0);
        QVERIFY(rem->encerrar() && da->encerrar() && db->encerrar());
    }

    // Names a hostile sender could store (rows written directly): each file
    // lands inside the chosen folder under a safe name, beside a file of
    // the same name that stays as it was.
    void nomesHostis()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        const QString destino = pasta(QStringLiteral("destino"));
        QFile existente(destino + QStringLiteral("/passwd"));
        QVERIFY(existente.open(QIODevice::WriteOnly) && existente.write("meu") == 3);
        existente.close();
        const QStringList nomes{QStringLiteral("../../fora.txt"), QStringLiteral("/etc/passwd"), QStringLiteral(".."),
                                QStringLiteral("a\u0001b\nc.txt"), QString(990, u'n') + QStringLiteral(".txt")};
        for (const QString &n : nomes) {
            executarSql(QStringLiteral("INSERT INTO VELURIN_ARQUIVO (ORIGEM, NOME, TAMANHO, SHA256, PARTES, ESTADO) "
                                       "VALUES ('REM', :N, 3, :S, 1, 'ENVIANDO')"),
                        {n, QString::fromLatin1(QCryptographicHash::hash("abc", QCryptographicHash::Sha256).toHex())});
            const int id = valor(QStringLiteral("SELECT MAX(ID) FROM VELURIN_ARQUIVO")).toInt();
            executarSql(QStringLiteral("INSERT INTO VELURIN_ARQUIVO_DESTINO (ARQUIVO, DESTINO, ESTADO) VALUES (:A, 'DA', 'OFERTA')"), {id});
            executarSql(QStringLiteral("INSERT INTO VELURIN_ARQUIVO_PARTE (ARQUIVO, N, DADOS) VALUES (:A, 0, 'abc')"), {id});
            executarSql(QStringLiteral("UPDATE VELURIN_ARQUIVO SET ESTADO = 'PRONTO' WHERE ID = :A"), {id});
        }
        auto da = iniciar(QStringLiteral("DA"), {QStringLiteral("--pasta"), destino});
        QVERIFY(da->aguardar("PRONTO"));
        QTRY_COMPARE_WITH_TIMEOUT(da->linhas("ARQ ").size(), nomes.size(), 20000);
        const QStringList salvos = QDir(destino).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(salvos.size(), nomes.size() + 1);
        for (const QString &s : salvos) {
            QVERIFY2(!s.startsWith(u'.') && s.toUtf8().size() <= 200, qPrintable(s));
            QFile f(destino + u'/' + s);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), s == QLatin1String("passwd") ? QByteArray("meu") : QByteArray("abc"));
        }
        QVERIFY(salvos.contains(QStringLiteral("fora.txt")) && salvos.contains(QStringLiteral("passwd (2)"))
                && salvos.contains(QStringLiteral("arquivo")) && salvos.contains(QStringLiteral("abc.txt")));
        QVERIFY(!QFile::exists(m_tmp.filePath(QStringLiteral("fora.txt"))));
        QVERIFY(da->encerrar());
    }

    // The host's limit: refused before anything goes up, with the limit in
    // the text; the server refuses it too (a program that does not check).
    void limite()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        definirConfig(QStringLiteral("ARQUIVO_LIMITE_MB"), QStringLiteral("1"));
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + QStringLiteral("/grande.bin"),
                                            TamanhoParte + 1);
        auto rem = iniciar(QStringLiteral("REM"));
        QVERIFY(rem->aguardar("PRONTO"));
        rem->comando(QStringLiteral("ARQ DA ") + origem);
        QVERIFY2(rem->aguardar("ERRO O arquivo grande.bin (1 MB) passa do limite de 1 MB deste servidor."), rem->saida());
        QCOMPARE(valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO")).toInt(), 0);
        QVERIFY(rem->encerrar());
    }

    // Cancelled by the sender while the content goes up, and by the
    // addressee while it comes down: nothing stays on the server or in the
    // folder, and the other end is told.
    void cancelar()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + QStringLiteral("/video.mp4"),
                                            90 * TamanhoParte);
        const QString destino = pasta(QStringLiteral("destino"));
        auto rem = iniciar(QStringLiteral("REM"));
        QVERIFY(rem->aguardar("PRONTO"));
        rem->comando(QStringLiteral("ARQ DA ") + origem);
        QTRY_VERIFY2_WITH_TIMEOUT(partesNoServidor() > 0, rem->saida().constData(), 20000);
        QVERIFY(parado(*rem, [&] {
            rem->comando(QStringLiteral("CANCELAR"));
            return partesNoServidor() < 90;
        }));
        QVERIFY2(rem->aguardar("ERRO Envio cancelado."), rem->saida());
        QVERIFY(rem->linhas("ARQ-OFERECIDO").isEmpty());
        QTRY_COMPARE(valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO")).toInt(), 0);
        QCOMPARE(partesNoServidor(), 0);

        rem->comando(QStringLiteral("ARQ DA ") + origem);
        QVERIFY2(rem->aguardar("ARQ-OFERECIDO"), rem->saida());
        auto da = iniciar(QStringLiteral("DA"), {QStringLiteral("--pasta"), destino});
        QVERIFY(da->aguardar("PRONTO"));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(destino).entryList(QDir::Files | QDir::Hidden).isEmpty(), 20000);
        QVERIFY(parado(*da, [&] {
            da->comando(QStringLiteral("CANCELAR"));
            return !QFile::exists(destino + QStringLiteral("/video.mp4"));
        }));
        QVERIFY2(da->aguardar("ERRO Recebimento cancelado."), da->saida());
        QVERIFY2(rem->aguardar("ARQ-RECUSADO DA video.mp4"), rem->saida());
        QVERIFY(da->linhas("ARQ ").isEmpty());
        QTRY_COMPARE(QDir(destino).entryList(QDir::Files | QDir::Hidden), QStringList());
        QTRY_COMPARE(valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO")).toInt(), 0);
        QVERIFY(rem->encerrar() && da->encerrar());
    }

    // A program killed in the middle goes on from the last committed chunk
    // at its next login: the sender's, then the addressee's. No partial
    // file ever has the final name.
    void retomar()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        const qint64 tamanho = 90 * TamanhoParte + 7;
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + QStringLiteral("/backup.tar"), tamanho);
        const QString destino = pasta(QStringLiteral("destino"));
        auto rem = iniciar(QStringLiteral("REM"));
        QVERIFY(rem->aguardar("PRONTO"));
        rem->comando(QStringLiteral("ARQ DA ") + origem);
        QTRY_VERIFY2_WITH_TIMEOUT(partesNoServidor() >= 3, rem->saida().constData(), 20000);
        ::kill(pid_t(rem->processo().processId()), SIGSTOP);
        QVERIFY(partesNoServidor() < 91);
        ::kill(pid_t(rem->processo().processId()), SIGKILL);
        QVERIFY(rem->aguardarFim(5000));
        const int antes = partesNoServidor();
        QVERIFY(antes < 91);
        rem = iniciar(QStringLiteral("REM"));
        QVERIFY2(rem->aguardar("ARQ-OFERECIDO DA backup.tar", 60000), rem->saida());
        // The file's row is the same one, its chunks each once.
        QCOMPARE(valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO")).toInt(), 1);
        QCOMPARE(partesNoServidor(), 91);

        auto da = iniciar(QStringLiteral("DA"), {QStringLiteral("--pasta"), destino});
        QVERIFY(da->aguardar("PRONTO"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QDir(destino).filePath(
                                     QDir(destino).entryList(QDir::Files | QDir::Hidden).value(0, QStringLiteral("-"))))
                                         .size() >= 3 * TamanhoParte,
                                 20000);
        ::kill(pid_t(da->processo().processId()), SIGSTOP);
        QVERIFY(!QFile::exists(destino + QStringLiteral("/backup.tar")));
        ::kill(pid_t(da->processo().processId()), SIGKILL);
        QVERIFY(da->aguardarFim(5000));
        QVERIFY(!QFile::exists(destino + QStringLiteral("/backup.tar")));
        da = iniciar(QStringLiteral("DA"), {QStringLiteral("--pasta"), destino});
        QVERIFY2(da->aguardar("ARQ REM backup.tar", 60000), da->saida());
        QCOMPARE(sha256(destino + QStringLiteral("/backup.tar")), sha256(origem));
        QCOMPARE(QDir(destino).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("backup.tar")});
        QVERIFY2(rem->aguardar("ARQ-SALVO DA backup.tar"), rem->saida());
        QVERIFY(rem->encerrar() && da->encerrar());
    }

    // 200 MB between two workstations: the same SHA-256, and neither
    // program's peak memory more than 100 MiB over what it used idle.
    void duzentosMegabytes()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        definirConfig(QStringLiteral("ARQUIVO_LIMITE_MB"), QStringLiteral("250"));
        const qint64 tamanho = 200 * TamanhoParte;
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + QStringLiteral("/grande.iso"), tamanho, 7);
        const QString destino = pasta(QStringLiteral("destino"));
        auto rem = iniciar(QStringLiteral("REM"));
        auto da = iniciar(QStringLiteral("DA"), {QStringLiteral("--pasta"), destino});
        QVERIFY(rem->aguardar("PRONTO") && da->aguardar("PRONTO"));
        QTest::qWait(500);
        const qint64 ociosoRem = memoria(rem->processo().processId(), "VmRSS:");
        const qint64 ociosoDa = memoria(da->processo().processId(), "VmRSS:");
        QElapsedTimer relogio;
        relogio.start();
        rem->comando(QStringLiteral("ARQ DA ") + origem);
        QVERIFY2(da->aguardar("ARQ REM grande.iso", 300000), da->saida());
        const qint64 ms = relogio.elapsed();
        QVERIFY2(rem->aguardar("ARQ-SALVO DA grande.iso"), rem->saida());
        const qint64 picoRem = memoria(rem->processo().processId(), "VmHWM:");
        const qint64 picoDa = memoria(da->processo().processId(), "VmHWM:");
        QCOMPARE(sha256(destino + QStringLiteral("/grande.iso")), sha256(origem));
        qInfo("200 MB: %lld ms (%.1f MB/s); peak over idle: sender %lld KiB, addressee %lld KiB", ms,
              200.0 * 1000.0 / double(ms), picoRem - ociosoRem, picoDa - ociosoDa);
        QVERIFY2(picoRem - ociosoRem < 100 * 1024, qPrintable(QString::number(picoRem - ociosoRem)));
        QVERIFY2(picoDa - ociosoDa < 100 * 1024, qPrintable(QString::number(picoDa - ociosoDa)));
        QVERIFY(rem->encerrar() && da->encerrar());
        QFile::remove(origem);
        QFile::remove(destino + QStringLiteral("/grande.iso"));
    }

    // A file nobody took within the host's days goes when its sender's
    // program next starts: its rows and content, before anyone saves it.
    void limpezaDepoisDosDias()
    {
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + QStringLiteral("/velho.txt"), 1000);
        auto rem = iniciar(QStringLiteral("REM"));
        QVERIFY(rem->aguardar("PRONTO"));
        rem->comando(QStringLiteral("ARQ DA ") + origem);
        QVERIFY2(rem->aguardar("ARQ-OFERECIDO DA velho.txt"), rem->saida());
        QVERIFY(rem->encerrar());
        executarSql(QStringLiteral("UPDATE VELURIN_ARQUIVO SET CRIADO_EM = CURRENT_TIMESTAMP - 8"));
        rem = iniciar(QStringLiteral("REM"));
        QVERIFY(rem->aguardar("PRONTO"));
        QTRY_COMPARE_WITH_TIMEOUT(valor(QStringLiteral("SELECT COUNT(*) FROM VELURIN_ARQUIVO")).toInt(), 0, 15000);
        QCOMPARE(partesNoServidor(), 0);
        const QString destino = pasta(QStringLiteral("destino"));
        auto da = iniciar(QStringLiteral("DA"), {QStringLiteral("--pasta"), destino});
        QVERIFY(da->aguardar("PRONTO"));
        QTest::qWait(1000);
        QVERIFY(da->linhas("ARQ").isEmpty());
        QVERIFY(QDir(destino).isEmpty());
        QVERIFY(rem->encerrar() && da->encerrar());
    }

    // A database without the file tables' newest part (an older set-up):
    // files are off, said once; messages go on.
    void bancoSemArquivos()
    {
        if (bancoPrivado())
            QSKIP("the column is taken away from the open test database only (tst_arquivos_aberto)");
        QVERIFY(cadastrar({QStringLiteral("REM"), QStringLiteral("DA")}));
        executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_MSG DROP ARQUIVO"));
        auto restaurar = qScopeGuard([] { executarSqlAdmin(QStringLiteral("ALTER TABLE VELURIN_MSG ADD ARQUIVO INTEGER")); });
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + QStringLiteral("/a.txt"), 10);
        auto rem = iniciar(QStringLiteral("REM"));
        auto da = iniciar(QStringLiteral("DA"));
        QVERIFY(rem->aguardar("PRONTO") && da->aguardar("PRONTO"));
        QVERIFY2(rem->aguardar("AVISO O banco de dados não foi atualizado: o envio de arquivos fica desligado."),
                 rem->saida());
        rem->comando(QStringLiteral("ARQ DA ") + origem);
        QVERIFY2(rem->aguardar("ERRO O banco de dados não foi atualizado: o envio de arquivos"), rem->saida());
        rem->comando(QStringLiteral("MSG DA ainda falo"));
        QVERIFY2(da->aguardar("MSG REM ainda falo"), da->saida());
        QCOMPARE(rem->linhas("AVISO O banco de dados não foi atualizado: o envio").size(), 1);
        QVERIFY(rem->encerrar() && da->encerrar());
    }

    // An older program reads the notice by its own SQL, as an ordinary
    // message (open database only: older programs cannot enter a private
    // one).
    void avisoParaProgramaAntigo()
    {
        if (bancoPrivado())
            QSKIP("older programs use the open database (tst_arquivos_aberto)");
        QVERIFY(cadastrar({QStringLiteral("REM")}));
        cadastrarNoBanco(QStringLiteral("VELHA"), QStringLiteral("x"), QStringLiteral("OK"));
        const QString origem = criarArquivo(pasta(QStringLiteral("origem")) + QStringLiteral("/ata.pdf"),
                                            qint64(2.5 * 1048576));
        auto rem = iniciar(QStringLiteral("REM"));
        QVERIFY(rem->aguardar("PRONTO"));
        rem->comando(QStringLiteral("ARQ VELHA ") + origem);
        QVERIFY2(rem->aguardar("ARQ-OFERECIDO VELHA ata.pdf"), rem->saida());
        EstacaoSql velha;
        const auto pendentes = consultar(QStringLiteral("SELECT ID, ORIGEM, COMANDO, MENSAGEM FROM VELURIN_MSG "
                                                        "WHERE DESTINO = 'VELHA' AND FLAG = 'NO'"));
        QCOMPARE(pendentes.size(), 1);
        QCOMPARE(pendentes.at(0).at(1).toString(), QStringLiteral("REM"));
        QCOMPARE(pendentes.at(0).at(2).toString(), QStringLiteral("MSG"));
        QCOMPARE(pendentes.at(0).at(3).toString(),
                 QStringLiteral("Enviou o arquivo ata.pdf (2,5 MB). Atualize o Velurin para recebê-lo."));
        velha.executar(QStringLiteral("UPDATE VELURIN_MSG SET FLAG = 'OK' WHERE ID = :I"), {pendentes.at(0).at(0).toInt()});
        // The older program reuses that delivered row for a message of its
        // own, as it does, never naming ARQUIVO: an ordinary message.
        velha.executar(QStringLiteral("UPDATE VELURIN_MSG SET ORIGEM = 'VELHA', DESTINO = 'REM', MENSAGEM = 'recebi, obrigado', "
                                      "FLAG = 'NO' WHERE ID = :I"),
                       {pendentes.at(0).at(0).toInt()});
        QVERIFY2(rem->aguardar("MSG VELHA recebi, obrigado"), rem->saida());
        QVERIFY(rem->encerrar());
    }
};

QTEST_GUILESS_MAIN(TstArquivos)
#include "tst_arquivos.moc"
