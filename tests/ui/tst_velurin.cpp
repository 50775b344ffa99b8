// The main window with real widgets, the real database and a second
// workstation (velurin-peer) in another process: login and logout, the user
// list with live presence, conversations both ways, the attention call,
// histories, hiding, registration while logged in, and the program's end.
#include "BancoTeste.h"
#include "Conexao.h"
#include "DesktopAlert.h"
#include "Mensagens.h"
#include "MenuBarraLateral.h"
#include "SaveEdit.h"
#include "UConst.h"
#include "ULogin.h"
#include "USobre.h"
#include "UUsuario.h"
#include "UVelurin.h"
#include "VelurinMensagens.h"
#include "Win1252.h"
#include "tst_apoio.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace velurin;
using namespace velurin::teste;

namespace {

const QString kSenha = QStringLiteral("SENHA1");
const QRegularExpression kCabecalhoZorvi(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d - ZORVI$"));

// Fills the login dialog when it comes up and presses Continuar.
void responderLogin(TTipoForm tipo, const QString &usuario, const QString &senha)
{
    auto *vigia = new QTimer;
    vigia->setInterval(20);
    QObject::connect(vigia, &QTimer::timeout, [vigia, tipo, usuario, senha] {
        auto *dlg = qobject_cast<TFrmLogin *>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible() || dlg->FTipoForm != tipo)
            return;
        vigia->stop();
        vigia->deleteLater();
        dlg->EditUsuario->setText(usuario);
        dlg->EditSenha->setText(senha);
        if (tipo == TTipoForm::tfCadastro)
            dlg->EditConfSenha->setText(senha);
        // A refused login would keep the dialog open: fail, do not hang.
        QTimer::singleShot(8000, dlg, [dlg] {
            if (dlg->isVisible()) {
                qWarning("the dialog did not accept %s", qPrintable(dlg->EditUsuario->text()));
                dlg->reject();
            }
        });
        dlg->BtnContinuar->click();
    });
    vigia->start();
}

QStringList textosDosAlertas()
{
    QStringList r;
    for (TDesktopAlert *a : TDesktopAlert::ActiveAlerts())
        r << a->Settings().MessageText;
    return r;
}

int janelasDe(const QString &parceiro)
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TFrmUsuario *>(w) && w->windowTitle().compare(parceiro, Qt::CaseInsensitive) == 0
            && !w->property("velurinJanelaFechada").toBool())
            ++n;
    return n;
}

} // namespace

class TesteVelurin : public QObject
{
    Q_OBJECT

    std::unique_ptr<TFrmVelurin> w;
    std::unique_ptr<Parceiro> zorvi;
    QStringList FSons;

    QListWidgetItem *item(const QString &nome) const
    {
        const auto achados = w->ListUsuarios->findItems(nome, Qt::MatchExactly);
        return achados.isEmpty() ? nullptr : achados.first();
    }
    void clicar(const QString &nome)
    {
        QListWidgetItem *i = item(nome);
        QVERIFY(i);
        QTest::mouseClick(w->ListUsuarios->viewport(), Qt::LeftButton, {}, w->ListUsuarios->visualItemRect(i).center());
    }
    TFrmUsuario *conversa(const QString &nome) const
    {
        return qobject_cast<TFrmUsuario *>(w->LocalizarConversa(nome));
    }
    void conectar()
    {
        responderLogin(TTipoForm::tfLogin, QStringLiteral("ALFA"), kSenha);
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
    }
    static QString historico(const QString &nome) { return TFrmUsuario::ArquivoHistorico(nome); }

private slots:
    void initTestCase()
    {
        TSaveEdit::SetSettingsFile(QDir::temp().filePath(QStringLiteral("tst_velurin-registro.ini")));
        DefinirObservadorSom([this](const QString &caminho) { FSons << QFileInfo(caminho).fileName(); });
        QVERIFY(comecarDoZero(QStringList{QStringLiteral("ALFA"), QStringLiteral("BETA")}, kSenha));
        zorvi = std::make_unique<Parceiro>(QStringLiteral("ZORVI"), kSenha,
                                           QStringList{QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"),
                                                       QStringLiteral("300"), QStringLiteral("--passo"), QStringLiteral("20")});
        QVERIFY(zorvi->iniciar());

        w = std::make_unique<TFrmVelurin>();
        w->DefinirPausas(300, 20);
        w->show();
    }

    void cleanupTestCase()
    {
        w.reset();
        if (zorvi)
            zorvi->encerrar();
    }

    void estadoInicial()
    {
        QCOMPARE(w->windowTitle(), QStringLiteral("Velurin - 2.07"));
        QCOMPARE(TituloAplicacao(), QStringLiteral("Velurin - 2.07"));
        QCOMPARE(w->JvTrayIcon1->toolTip(), QStringLiteral("Velurin - 2.07"));
        QCOMPARE(w->ListUsuarios->count(), 0);
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Conectar"));
        QCOMPARE(w->BtnConectar->property("Cadeado").toString(), QStringLiteral("fechado"));
        QCOMPARE(w->BtnCadastrar->text(), QStringLiteral("&Cadastrar"));
        QCOMPARE(w->BtnFechar->text(), QStringLiteral("Fechar"));
        QCOMPARE(w->StatusTexto->text(), QString());
        QCOMPARE(w->ListUsuarios->viewMode(), QListView::IconMode);
        QCOMPARE(w->ListUsuarios->iconSize(), QSize(24, 24));
        QCOMPARE(w->ListUsuarios->editTriggers(), QAbstractItemView::NoEditTriggers);

        // The notification-area menu.
        QStringList itens;
        for (QAction *a : w->PopTrayIcon->actions())
            itens << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(itens, (QStringList{QStringLiteral("Abrir o Velurin"), QStringLiteral("Sobre o Velurin"), QStringLiteral("-"),
                                     QStringLiteral("Encerrar o Velurin")}));
        QCOMPARE(w->JvTrayIcon1->contextMenu(), w->PopTrayIcon);
        QCOMPARE(w->PopTrayIcon->CorInicial(), QColor(0, 128, 0));
        QCOMPARE(w->PopTrayIcon->CorFinal(), QColor(Qt::black));
        QVERIFY(w->PopTrayIcon->font().bold());

        // "Sobre o Velurin": the about box, modal, then gone.
        bool sobreVisto = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<TFrmSobre *>(QApplication::activeModalWidget()));
            sobreVisto = true;
            QApplication::activeModalWidget()->close();
        });
        w->SobreoServidor1->trigger();
        QVERIFY(sobreVisto);
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void loginCarregaUsuariosEPresenca()
    {
        conectar();
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Desconectar"));
        QCOMPARE(w->BtnConectar->property("Cadeado").toString(), QStringLiteral("aberto"));
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));
        QVERIFY(w->VelurinMsgs());

        // The other users, each with the plain picture until the first
        // presence notice; the first is selected.
        QCOMPARE(w->ListUsuarios->count(), 2);
        QVERIFY(item(QStringLiteral("BETA")) && item(QStringLiteral("ZORVI")));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("BETA"))), int(TFrmVelurin::imUsuario));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imUsuario));
        QCOMPARE(w->ListUsuarios->currentRow(), 0);

        // ZORVI runs, BETA never logged in.
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("BETA"))), int(TFrmVelurin::imOffline), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(textosDosAlertas().contains(QStringLiteral("Cliente \"Velurin\" Inicializado!")), 10000);
    }

    void mensagemDigitadaChegaAoParceiro()
    {
        clicar(QStringLiteral("ZORVI"));
        TFrmUsuario *c = conversa(QStringLiteral("zorvi"));
        QVERIFY(c);
        QVERIFY(c->isVisible());
        QCOMPARE(c->windowTitle(), QStringLiteral("ZORVI"));
        QCOMPARE(c->FUserLocal, QStringLiteral("ALFA"));
        QTest::keyClicks(c->EditMenssagem, QStringLiteral("Bom dia, ZORVI"));
        QTest::keyClick(c->EditMenssagem, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(zorvi->aguardar(QStringLiteral("MSG ALFA ")), QStringLiteral("MSG ALFA Bom dia, ZORVI"));

        // A second click brings back the same window.
        clicar(QStringLiteral("ZORVI"));
        QCOMPARE(conversa(QStringLiteral("ZORVI")), c);
        QCOMPARE(janelasDe(QStringLiteral("ZORVI")), 1);
    }

    void mensagemRecebidaAbreAJanelaUmaVez()
    {
        // Closed by the user: the history is written and the window goes.
        QPointer<TFrmUsuario> antiga = conversa(QStringLiteral("ZORVI"));
        antiga->BtnFechar->click();
        QTRY_VERIFY(!antiga);
        QVERIFY(QFile::exists(historico(QStringLiteral("ZORVI"))));
        QVERIFY(!conversa(QStringLiteral("ZORVI")));

        // ZORVI writes: the window comes back on its own, with the old
        // conversation loaded and the new messages after it.
        zorvi->enviar(QStringLiteral("MSG ALFA Oi, ALFA! Tudo bem?"));
        QTRY_VERIFY_WITH_TIMEOUT(conversa(QStringLiteral("ZORVI")), 15000);
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QTRY_COMPARE_WITH_TIMEOUT(c->EditRecebido->LinhasCount(), 6, 10000);
        const QStringList linhas = c->EditRecebido->Linhas();
        QCOMPARE(linhas[2], QStringLiteral("Bom dia, ZORVI"));
        QVERIFY2(kCabecalhoZorvi.match(linhas[4]).hasMatch(), qPrintable(linhas[4]));
        QCOMPARE(linhas[5], QStringLiteral("Oi, ALFA! Tudo bem?"));
        QVERIFY(FSons.contains(QStringLiteral("OK.wav")));

        zorvi->enviar(QStringLiteral("MSG ALFA segunda"));
        zorvi->enviar(QStringLiteral("MSG ALFA terceira\\nem duas linhas"));
        QTRY_COMPARE_WITH_TIMEOUT(c->EditRecebido->LinhasCount(), 13, 15000);
        QCOMPARE(janelasDe(QStringLiteral("ZORVI")), 1);
        QCOMPARE(c->EditRecebido->Linhas().mid(11), (QStringList{QStringLiteral("terceira"), QStringLiteral("em duas linhas")}));
    }

    void chamarAtencao()
    {
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        const int linhas = c->EditRecebido->LinhasCount();
        c->BtnAviso->click();
        QCOMPARE(zorvi->aguardar(QStringLiteral("SOM ")), QStringLiteral("SOM Aviso.wav"));
        QCOMPARE(c->EditRecebido->LinhasCount(), linhas);

        // ZORVI calls while the window is hidden: the cue plays here and the
        // window comes back, with nothing added to it.
        c->hide();
        FSons.clear();
        zorvi->enviar(QStringLiteral("AVS ALFA"));
        QTRY_VERIFY_WITH_TIMEOUT(FSons.contains(QStringLiteral("Aviso.wav")), 15000);
        QTRY_VERIFY(c->isVisible());
        QCOMPARE(conversa(QStringLiteral("ZORVI")), c);
        QCOMPARE(c->EditRecebido->LinhasCount(), linhas);
    }

    void fecharEscondeJanelas()
    {
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        const QString texto = c->EditRecebido->Texto();
        const QDateTime antes = QFileInfo(historico(QStringLiteral("ZORVI"))).lastModified();
        w->BtnFechar->click();
        QVERIFY(!w->isVisible());
        QVERIFY(!c->isVisible());
        QVERIFY(textosDosAlertas().contains(QStringLiteral("Encerrando usuário: ZORVI")));
        QCOMPARE(QFileInfo(historico(QStringLiteral("ZORVI"))).lastModified(), antes);   // hidden, not closed

        // Messages keep arriving while everything is hidden.
        zorvi->enviar(QStringLiteral("MSG ALFA ainda aí?"));
        QTRY_VERIFY_WITH_TIMEOUT(c->isVisible(), 15000);
        QTRY_VERIFY(c->EditRecebido->Linhas().last() == QStringLiteral("ainda aí?"));
        QVERIFY(c->EditRecebido->Texto().startsWith(texto));
        QVERIFY(!w->isVisible());

        // "Abrir o Velurin" brings the main window back, as it was.
        w->Executar1->trigger();
        QVERIFY(w->isVisible());
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QCOMPARE(w->ListUsuarios->count(), 2);
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));

        // The close box only hides it too.
        w->close();
        QVERIFY(!w->isVisible());
        w->Executar1->trigger();
        QVERIFY(w->isVisible());
        QCOMPARE(w->ListUsuarios->count(), 2);
    }

    void historicoRecarregadoEExcluido()
    {
        QPointer<TFrmUsuario> c = conversa(QStringLiteral("ZORVI"));
        const QString texto = c->EditRecebido->Texto();
        c->close();
        QTRY_VERIFY(!c);
        QFile f(historico(QStringLiteral("ZORVI")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), win1252::encode(texto));
        f.close();

        clicar(QStringLiteral("ZORVI"));
        c = conversa(QStringLiteral("ZORVI"));
        QVERIFY(c);
        QCOMPARE(c->EditRecebido->Texto(), texto);
        c->Excluirhistoricodasconversas1->trigger();
        QVERIFY(!QFile::exists(historico(QStringLiteral("ZORVI"))));
        QCOMPARE(c->EditRecebido->LinhasCount(), 0);
    }

    void cadastroLogadoReiniciaAThread()
    {
        QPointer<TVelurinMensagens> antiga = w->VelurinMsgs();
        QVERIFY(antiga);
        {
            TMyConexao con;
            QVERIFY(con.Conectar());
            QVERIFY(con.CadastrarUsuarios(QStringLiteral("AAA"), kSenha));
            con.Desconectar(true);
        }
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("NOVO"), QStringLiteral("X1"));
        w->BtnCadastrar->click();
        QVERIFY(!antiga);
        QVERIFY(w->VelurinMsgs());
        QVERIFY(w->VelurinMsgs()->isRunning());
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Desconectar"));
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));
        // Reloaded: the users registered meanwhile are there now.
        QCOMPARE(w->ListUsuarios->count(), 4);
        QVERIFY(item(QStringLiteral("NOVO")) && item(QStringLiteral("AAA")));
        QVERIFY(textosDosAlertas().contains(QStringLiteral("Usuário \"NOVO\" cadastrado com sucesso!")));
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
    }

    void ordenaAoRedimensionar()
    {
        auto ordem = [this] {
            QStringList r;
            for (int i = 0; i < w->ListUsuarios->count(); ++i)
                r << w->ListUsuarios->item(i)->text();
            return r;
        };
        // The directory's order is the database's.
        QStringList diretorio;
        for (const QVariantList &linha : consultar(QStringLiteral("SELECT USUARIO FROM VELURIN_USER")))
            if (linha.at(0).toString().trimmed() != u"ALFA")
                diretorio << linha.at(0).toString().trimmed();
        QTRY_COMPARE(ordem(), diretorio);
        w->resize(w->width() + 20, w->height() + 10);
        QTRY_COMPARE(ordem(), (QStringList{QStringLiteral("AAA"), QStringLiteral("BETA"), QStringLiteral("NOVO"), QStringLiteral("ZORVI")}));
        // Presence notices address items by position and bring the
        // directory's order back, icons included.
        QTRY_COMPARE_WITH_TIMEOUT(ordem(), diretorio, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 10000);
    }

    void presencaMuda()
    {
        // ZORVI quits: the next sweeps take it offline; it comes back online.
        zorvi->encerrar();
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOffline), 30000);
        QVERIFY(zorvi->iniciar());
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 30000);
    }

    void logoutLimpaALista()
    {
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 0);
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Conectar"));
        QCOMPARE(w->BtnConectar->property("Cadeado").toString(), QStringLiteral("fechado"));
        QVERIFY(!w->VelurinMsgs());
        QCOMPARE(w->ListUsuarios->count(), 0);
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));
        QCOMPARE(w->FUsuario, QStringLiteral("ALFA"));

        // Registering while logged out changes only the directory.
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("OUTRO"), QStringLiteral("X2"));
        w->BtnCadastrar->click();
        QVERIFY(!w->VelurinMsgs());
        QCOMPARE(w->ListUsuarios->count(), 0);
        QCOMPARE(consultar(QStringLiteral("SELECT COUNT(*) FROM VELURIN_USER WHERE USUARIO = 'OUTRO'")).at(0).at(0).toInt(), 1);
    }

    void encerrarEscreveFilaEHistoricos()
    {
        conectar();
        clicar(QStringLiteral("ZORVI"));
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QVERIFY(c);
        QTest::keyClicks(c->EditMenssagem, QStringLiteral("ultima antes de sair"));
        QTest::keyClick(c->EditMenssagem, Qt::Key_Return);
        QCOMPARE(TamanhoDataList(), 1);
        const QString texto = c->EditRecebido->Texto();
        QFile::remove(historico(QStringLiteral("ZORVI")));

        // As the program runs it: in the application's loop, which
        // "Encerrar o Velurin" ends.
        QTimer::singleShot(0, w.get(), [this] { w->Sair1->trigger(); });
        QCOMPARE(QCoreApplication::exec(), 0);

        QVERIFY(!w->JvTrayIcon1->isVisible());
        QCOMPARE(TamanhoDataList(), 0);
        QCOMPARE(zorvi->aguardar(QStringLiteral("MSG ALFA ")), QStringLiteral("MSG ALFA ultima antes de sair"));
        QFile f(historico(QStringLiteral("ZORVI")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), win1252::encode(texto));
    }
};

int main(int argc, char **argv)
{
    qputenv("LC_ALL", "pt_BR.UTF-8");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TesteVelurin t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_velurin.moc"
