// A backlog of 5,000 pending rows from three senders arriving at a logged-in
// main window (the real messaging thread, the real database, offscreen
// widgets): every row reaches its sender's window and history, a reply typed
// in the middle of it reaches its partner, and the window thread never stops
// answering: a 10 ms timer is never late by more than 200 ms while the rows
// arrive. The measured figures are printed (and written to carga.json
// beside the test).
#include "BancoTeste.h"
#include "CasaTeste.h"
#include "DesktopAlert.h"
#include "Mensagens.h"
#include "SaveEdit.h"
#include "UConst.h"
#include "ULogin.h"
#include "UUsuario.h"
#include "UVelurin.h"
#include "VelurinMensagens.h"
#include "tst_apoio.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace velurin;
using namespace velurin::teste;

namespace {

const QString kSenha = QStringLiteral("SENHA1");
constexpr int kLinhas = 5000;
const QStringList kRemetentes{QStringLiteral("BETO"), QStringLiteral("CARLA"), QStringLiteral("DANI")};

// How late a periodic timer fires: the longest stretch the window thread
// spent without returning to its event loop, roughly.
class Medidor : public QObject
{
public:
    explicit Medidor(int intervaloMs)
        : FIntervalo(intervaloMs)
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        connect(&FTimer, &QTimer::timeout, this, [this] {
            const qint64 agora = FRelogio.nsecsElapsed();
            if (FAnterior >= 0) {
                const double atraso = (agora - FAnterior) / 1e6 - FIntervalo;
                FPior = std::max(FPior, atraso);
                FAtrasos.push_back(atraso);
            }
            FAnterior = agora;
        });
    }
    void iniciar()
    {
        FRelogio.start();
        FTimer.start(FIntervalo);
    }
    void parar() { FTimer.stop(); }
    double Pior() const { return FPior; }
    double Percentil(double q) const
    {
        if (FAtrasos.empty())
            return 0;
        std::vector<double> v = FAtrasos;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
    }
    size_t Amostras() const { return FAtrasos.size(); }

private:
    int FIntervalo;
    QTimer FTimer;
    QElapsedTimer FRelogio;
    qint64 FAnterior = -1;
    double FPior = 0;
    std::vector<double> FAtrasos;
};

int blocos(TFrmUsuario *c)
{
    return c ? c->EditRecebido->LinhasCount() / 3 : 0;
}

} // namespace

class TesteCarga : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TSaveEdit::SetSettingsFile(QDir::temp().filePath(QStringLiteral("tst_carga-registro.ini")));
        TFrmVelurin::DefinirDeteccaoBandeja([] { return true; });
        QVERIFY(comecarDoZero(QStringList{QStringLiteral("ALFA")} + kRemetentes, kSenha));
    }

    void cincoMilLinhasPendentes()
    {
        // BETO runs, to receive the reply typed in the middle of the backlog.
        Parceiro beto(QStringLiteral("BETO"), kSenha, {QStringLiteral("--ciclo"), QStringLiteral("300")});
        QVERIFY(beto.iniciar());

        // The rows, as three senders wrote them, waiting for ALFA: one
        // statement, one commit.
        executarSql(QStringLiteral(
            "INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
            "WITH RECURSIVE D (N) AS (SELECT 0 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM D WHERE N < 99), "
            "S (N) AS (SELECT A.N * 100 + B.N FROM D A CROSS JOIN D B) "
            "SELECT CASE MOD(N, 3) WHEN 0 THEN 'BETO' WHEN 1 THEN 'CARLA' ELSE 'DANI' END, 'ALFA', 'MSG', "
            "'mensagem ' || N, CURRENT_DATE, DATEADD(N MILLISECOND TO TIME '08:00:00'), 'NO' FROM S WHERE N < %1")
                        .arg(kLinhas));
        QCOMPARE(consultar(QStringLiteral("SELECT COUNT(*) FROM VELURIN_MSG WHERE FLAG = 'NO'")).at(0).at(0).toInt(), kLinhas);

        auto w = std::make_unique<TFrmVelurin>();
        w->show();
        Medidor medidor(10);
        QElapsedTimer relogio;
        // Logged in with the dialog, as a user does; the clock starts with
        // the messaging thread.
        responderLogin(TTipoForm::tfLogin, QStringLiteral("ALFA"), kSenha);
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        relogio.start();
        medidor.iniciar();

        auto conversa = [&w](const QString &nome) { return qobject_cast<TFrmUsuario *>(w->LocalizarConversa(nome)); };
        auto total = [&] {
            int n = 0;
            for (const QString &r : kRemetentes)
                n += blocos(conversa(r));
            return n;
        };

        // A reply typed while the backlog arrives.
        QTRY_VERIFY_WITH_TIMEOUT(total() >= 300, 30000);
        TFrmUsuario *b = conversa(QStringLiteral("BETO"));
        QTest::keyClicks(b->EditMenssagem, QStringLiteral("respondendo no meio da fila"));
        QElapsedTimer resposta;
        resposta.start();
        QTest::keyClick(b->EditMenssagem, Qt::Key_Return);
        const int recebidasAoResponder = total();
        QCOMPARE(beto.aguardar(QStringLiteral("MSG ALFA "), 30000), QStringLiteral("MSG ALFA respondendo no meio da fila"));
        const qint64 msResposta = resposta.elapsed();
        const int recebidasAoChegar = total();

        // (BETO's window also holds the reply.)
        QTRY_VERIFY_WITH_TIMEOUT(total() == kLinhas + 1, 600000);
        const qint64 msTudo = relogio.elapsed();
        medidor.parar();

        // Every row in its sender's window, in the order it was written.
        for (int i = 0; i < kRemetentes.size(); ++i) {
            TFrmUsuario *c = conversa(kRemetentes[i]);
            QVERIFY(c);
            const QStringList linhas = c->EditRecebido->Linhas();
            int esperado = i;
            for (int l = 2; l < linhas.size(); l += 3) {
                if (linhas[l] == QStringLiteral("respondendo no meio da fila"))
                    continue;
                QCOMPARE(linhas[l], QStringLiteral("mensagem %1").arg(esperado));
                esperado += 3;
            }
            QVERIFY(esperado >= kLinhas);
        }
        QCOMPARE(consultar(QStringLiteral("SELECT COUNT(*) FROM VELURIN_MSG WHERE DESTINO = 'ALFA' AND FLAG = 'NO'")).at(0).at(0).toInt(), 0);

        const QJsonObject medida{
            {QStringLiteral("linhas"), kLinhas},
            {QStringLiteral("segundos_ate_a_ultima"), msTudo / 1000.0},
            {QStringLiteral("atraso_maximo_ms"), medidor.Pior()},
            {QStringLiteral("atraso_p99_ms"), medidor.Percentil(0.99)},
            {QStringLiteral("atraso_p50_ms"), medidor.Percentil(0.5)},
            {QStringLiteral("amostras"), qint64(medidor.Amostras())},
            {QStringLiteral("resposta_ms"), msResposta},
            {QStringLiteral("recebidas_ao_responder"), recebidasAoResponder},
            {QStringLiteral("recebidas_quando_a_resposta_chegou"), recebidasAoChegar},
        };
        const QByteArray json = QJsonDocument(medida).toJson();
        qInfo("%s", json.constData());
        QFile arquivo(CaminhoExe() + QStringLiteral("carga.json"));
        if (arquivo.open(QIODevice::WriteOnly))
            arquivo.write(json);

        QVERIFY2(medidor.Pior() <= 200, qPrintable(QStringLiteral("the window thread was late by %1 ms").arg(medidor.Pior())));
        QVERIFY2(msResposta <= 10000, qPrintable(QStringLiteral("the reply took %1 ms").arg(msResposta)));

        // The histories hold them all.
        for (int i = 0; i < kRemetentes.size(); ++i) {
            QPointer<TFrmUsuario> c = conversa(kRemetentes[i]);
            c->close();
            QTRY_VERIFY(!c);
            QFile h(TFrmUsuario::ArquivoHistorico(kRemetentes[i]));
            QVERIFY(h.open(QIODevice::ReadOnly));
            QCOMPARE(int(h.readAll().count("\r\nmensagem ")), (kLinhas - i + 2) / 3);
        }
        w.reset();
        beto.encerrar();
    }
};

int main(int argc, char **argv)
{
    qputenv("LC_ALL", "pt_BR.UTF-8");
    velurin::teste::CasaTeste casa;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TesteCarga t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_carga.moc"
