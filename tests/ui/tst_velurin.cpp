// The main window with real widgets, the real database and a second
// workstation (velurin-peer) in another process: login and logout, the user
// list with live presence matched by name, conversations both ways, the
// attention call, histories, hiding, registration (and its refusal), the
// notification-area states, the connection state, and the program's end
// through its one exit ("Encerrar o Velurin", an "OFF" row, the close box
// without a notification area).
#include "BancoTeste.h"
#include "CasaTeste.h"
#include "Conexao.h"
#include "Sessao.h"
#include "DesktopAlert.h"
#include "Estilo.h"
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
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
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

#include <atomic>
#include <memory>
#include <thread>

using namespace velurin;
using namespace velurin::teste;

namespace {

const QString kSenha = QStringLiteral("SENHA1");
const QRegularExpression kCabecalhoZorvi(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d - ZORVI$"));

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
    // What the messaging thread tells, from another thread as it does.
    bool presenca(const TUserStatus &s)
    {
        return enviarDeOutraThread(w->Sessao(), [&] { emit w->Sessao()->presencaMudou(s); });
    }
    bool notificar(const QString &texto)
    {
        return enviarDeOutraThread(w->Sessao(), [&] { emit w->Sessao()->notificacao(texto, true); });
    }
    bool estado(const TEstadoConexao &e)
    {
        return enviarDeOutraThread(w->Sessao(), [&] { emit w->Sessao()->estadoConexao(e); });
    }

private slots:
    void initTestCase()
    {
        TSaveEdit::SetSettingsFile(QDir::temp().filePath(QStringLiteral("tst_velurin-registro.ini")));
        // Offscreen there is no notification area; these tests act as if
        // there were one (closing only hides), except where they say not.
        TFrmVelurin::DefinirDeteccaoBandeja([] { return true; });
        DefinirObservadorSom([this](const QString &caminho) { FSons << QFileInfo(caminho).fileName(); });
        QVERIFY(comecarDoZero(QStringList{QStringLiteral("ALFA"), QStringLiteral("BETA")}, kSenha));
        zorvi = std::make_unique<Parceiro>(QStringLiteral("ZORVI"), kSenha,
                                           QStringList{QStringLiteral("--cadastrar"), QStringLiteral("--ciclo"),
                                                       QStringLiteral("300")});
        QVERIFY(zorvi->iniciar());

        w = std::make_unique<TFrmVelurin>();
        w->DefinirPausaCiclo(300);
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
        QCOMPARE(w->JvTrayIcon1->toolTip(), QStringLiteral("Velurin - 2.07\nDesconectado"));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Desconectado);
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
        QCOMPARE(itens, (QStringList{QStringLiteral("Abrir o Velurin"), QStringLiteral("Sobre o Velurin"),
                                     QStringLiteral("Iniciar com a sessão"), QStringLiteral("-"),
                                     QStringLiteral("Encerrar o Velurin")}));
        QVERIFY(w->IniciarComSessao1->isCheckable());
        // One default button.
        QVERIFY(w->BtnConectar->isDefault());
        QVERIFY(!w->BtnCadastrar->isDefault() && !w->BtnFechar->isDefault());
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
        QVERIFY(w->Sessao()->Ativa());
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Conectado);
        QCOMPARE(w->JvTrayIcon1->toolTip(), QStringLiteral("Velurin - 2.07\nConectado como ALFA (servidor localhost)"));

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
        QCOMPARE(c->StatusTexto->text(), QStringLiteral("Atenção enviada a ZORVI"));

        // ZORVI calls while the window is hidden: the cue plays here, the
        // window comes back with a line in its status bar and nothing added
        // to the conversation.
        c->hide();
        FSons.clear();
        zorvi->enviar(QStringLiteral("AVS ALFA"));
        QTRY_VERIFY_WITH_TIMEOUT(FSons.contains(QStringLiteral("Aviso.wav")), 15000);
        QTRY_VERIFY(c->isVisible());
        QCOMPARE(conversa(QStringLiteral("ZORVI")), c);
        QTRY_COMPARE(c->StatusTexto->text(), QStringLiteral("ZORVI chamou a sua atenção"));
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
        responderCaixa(QMessageBox::Yes);
        c->Excluirhistoricodasconversas1->trigger();
        QVERIFY(!QFile::exists(historico(QStringLiteral("ZORVI"))));
        QCOMPARE(c->EditRecebido->LinhasCount(), 0);
    }

    // Registering someone while logged in leaves the session alone: the
    // same messaging thread goes on, and the newcomers join the list as the
    // next cycles read them.
    void cadastroLogadoNaoTocaASessao()
    {
        QPointer<TVelurinMensagens> antiga = w->Sessao()->Thread();
        QVERIFY(antiga);
        {
            TMyConexao con;
            QVERIFY(con.Conectar());
            QVERIFY(con.CadastrarUsuarios(QStringLiteral("AAA"), kSenha));
            con.Desconectar(true);
        }
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("NOVO"), QStringLiteral("X1"));
        w->BtnCadastrar->click();
        QVERIFY(textosDosAlertas().contains(QStringLiteral("Usuário \"NOVO\" cadastrado com sucesso!")));
        QCOMPARE(w->Sessao()->Thread(), antiga.data());
        QVERIFY(antiga->isRunning());
        QVERIFY(!textosDosAlertas().contains(QStringLiteral("Cliente \"Velurin\" Inicializado!")));
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Desconectar"));
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("NOVO")) && item(QStringLiteral("AAA")), 5000);
        QCOMPARE(w->ListUsuarios->count(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
    }

    void cadastroRecusado()
    {
        // Another user's name: refused, shown as an error, no success
        // notice, the password as it was; the session goes on.
        const QString hash = consultar(QStringLiteral("SELECT SENHA FROM VELURIN_USER WHERE USUARIO = 'BETA'")).at(0).at(0).toString();
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("BETA"), QStringLiteral("TOMADA"));
        w->BtnCadastrar->click();
        const auto recusa = TDesktopAlert::ActiveAlerts();
        QVERIFY(!recusa.isEmpty());
        QCOMPARE(recusa.at(0)->Settings().MessageText, QStringLiteral("Usuário já cadastrado!"));
        QCOMPARE(recusa.at(0)->Settings().WindowColorTo, QColor(0xFF, 0x00, 0x00));
        QVERIFY(!textosDosAlertas().join(u'|').contains(QStringLiteral("cadastrado com sucesso")));
        QCOMPARE(consultar(QStringLiteral("SELECT SENHA FROM VELURIN_USER WHERE USUARIO = 'BETA'")).at(0).at(0).toString(), hash);
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 1);
        QVERIFY(w->Sessao()->Thread() && w->Sessao()->Thread()->isRunning());

        // The own name: a new password for the user logged in here.
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("ALFA"), kSenha);
        w->BtnCadastrar->click();
        QVERIFY(textosDosAlertas().contains(QStringLiteral("Usuário \"ALFA\" cadastrado com sucesso!")));
        QVERIFY(!textosDosAlertas().contains(QStringLiteral("Usuário já cadastrado!")));
    }

    void ordenaAoRedimensionar()
    {
        auto ordem = [this] {
            QStringList r;
            for (int i = 0; i < w->ListUsuarios->count(); ++i)
                r << w->ListUsuarios->item(i)->text();
            return r;
        };
        const QStringList ordenada{QStringLiteral("AAA"), QStringLiteral("BETA"), QStringLiteral("NOVO"), QStringLiteral("ZORVI")};
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        w->ListUsuarios->setCurrentItem(item(QStringLiteral("NOVO")));
        w->resize(w->width() + 20, w->height() + 10);
        QTRY_COMPARE(ordem(), ordenada);
        QCOMPARE(w->ListUsuarios->currentItem()->text(), QStringLiteral("NOVO"));
        // Presence notices find their items by name: the next cycles change
        // neither the order, nor a name, nor the selection.
        const int ciclos = zorvi->linhas().size();
        QTRY_VERIFY_WITH_TIMEOUT(zorvi->linhas().size() > ciclos + 4, 15000);
        QTest::qWait(1000);
        QCOMPARE(ordem(), ordenada);
        QCOMPARE(w->ListUsuarios->currentItem()->text(), QStringLiteral("NOVO"));
        QCOMPARE(w->ListUsuarios->selectedItems().value(0)->text(), QStringLiteral("NOVO"));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("BETA"))), int(TFrmVelurin::imOffline));
    }

    void listaPorNome()
    {
        // A notice whose position points at another item renames nothing:
        // it changes the picture of the item that has its name.
        TUserStatus aviso;
        aviso.Index = 0;
        aviso.Usuario = QStringLiteral("ROBO");
        aviso.Status = QStringLiteral("OK");
        const QString primeiro = w->ListUsuarios->item(0)->text();
        QVERIFY(presenca(aviso));
        QCOMPARE(w->ListUsuarios->item(0)->text(), primeiro);
        // A name not listed yet comes in.
        QVERIFY(item(QStringLiteral("ROBO")));
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("ROBO"))), int(TFrmVelurin::imOnline));
        const int n = w->ListUsuarios->count();
        // The same name in other letter case is the same user; the local
        // user is never listed.
        aviso.Usuario = QStringLiteral("robo");
        aviso.Status = QStringLiteral("OFF");
        QVERIFY(presenca(aviso));
        aviso.Usuario = QStringLiteral("ALFA");
        QVERIFY(presenca(aviso));
        QCOMPARE(w->ListUsuarios->count(), n);
        QCOMPARE(TFrmVelurin::ImageIndex(item(QStringLiteral("ROBO"))), int(TFrmVelurin::imOffline));
        QVERIFY(!item(QStringLiteral("ALFA")) && !item(QStringLiteral("robo")));

        // Someone registers while ALFA is logged in: the running list shows
        // the newcomer within a cycle or two.
        {
            TMyConexao con;
            QVERIFY(con.Conectar());
            QVERIFY(con.CadastrarUsuarios(QStringLiteral("CHEGOU"), kSenha));
            con.Desconectar(true);
        }
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("CHEGOU")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("CHEGOU"))), int(TFrmVelurin::imOffline), 5000);
    }

    void presencaMuda()
    {
        // ZORVI quits: the next sweeps take it offline; it comes back online.
        zorvi->encerrar();
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOffline), 30000);
        QVERIFY(zorvi->iniciar());
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 30000);
    }

    void conexaoPerdidaEDeVolta()
    {
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        qDeleteAll(TDesktopAlert::ActiveAlerts());
        // The thread says the server cannot be reached (and its error, once
        // or again): one alert; the status bar, the icon and its tooltip say
        // so; nobody is shown online meanwhile.
        const QString erro = QStringLiteral("Erro ao conectar: o servidor não responde");
        QVERIFY(notificar(erro));
        QVERIFY(estado(TEstadoConexao{false, erro, false}));
        QVERIFY(notificar(erro));
        QVERIFY(notificar(erro));
        QCOMPARE(textosDosAlertas(), QStringList{erro});
        QVERIFY(w->ServidorInacessivel());
        QVERIFY(w->StatusConexao->isVisibleTo(w.get()));
        QCOMPARE(w->StatusConexao->text(), QStringLiteral("Servidor inacessível"));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Inacessivel);
        QCOMPARE(w->JvTrayIcon1->toolTip(), QStringLiteral("Velurin - 2.07\nServidor inacessível: localhost (usuário ALFA)"));
        for (int i = 0; i < w->ListUsuarios->count(); ++i)
            QVERIFY(TFrmVelurin::ImageIndex(w->ListUsuarios->item(i)) != TFrmVelurin::imOnline);
        // Presence read meanwhile does not put anybody online.
        TUserStatus aviso;
        aviso.Usuario = QStringLiteral("ZORVI");
        aviso.Status = QStringLiteral("OK");
        QVERIFY(presenca(aviso));
        QVERIFY(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))) != TFrmVelurin::imOnline);

        // Back: the status bar and the icon as before; the next cycle's
        // presence shows who is online again.
        QVERIFY(estado(TEstadoConexao{true, {}, true}));
        QVERIFY(!w->ServidorInacessivel());
        QVERIFY(!w->StatusConexao->isVisibleTo(w.get()));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Conectado);
        QTRY_COMPARE_WITH_TIMEOUT(TFrmVelurin::ImageIndex(item(QStringLiteral("ZORVI"))), int(TFrmVelurin::imOnline), 15000);
        // Another outage reports its error again.
        QVERIFY(estado(TEstadoConexao{false, erro, false}));
        QVERIFY(notificar(erro));
        QCOMPARE(textosDosAlertas().count(erro), 2);
        QVERIFY(estado(TEstadoConexao{true, {}, true}));
    }

    void naoLidaNaBandeja()
    {
        // A message that arrives while the user is elsewhere: the icon and
        // its tooltip say so; a click on the icon brings that conversation
        // to the front with the keyboard in its typing box.
        QLineEdit outra;
        outra.show();
        outra.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&outra));
        zorvi->enviar(QStringLiteral("MSG ALFA você viu?"));
        QTRY_COMPARE_WITH_TIMEOUT(w->EstadoBandeja(), imagens::EstadoBandeja::NaoLidas, 15000);
        QVERIFY(w->JvTrayIcon1->toolTip().endsWith(QStringLiteral("\nNão lida: ZORVI")));
        QCOMPARE(QApplication::activeWindow(), &outra);
        TFrmUsuario *c = conversa(QStringLiteral("ZORVI"));
        QVERIFY(c && c->isVisible() && c->NaoLida());
        emit w->JvTrayIcon1->activated(QSystemTrayIcon::Trigger);
        QVERIFY(QTest::qWaitForWindowActive(c));
        QCOMPARE(QApplication::focusWidget(), c->EditMenssagem);
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Conectado);
        // Nothing unread: the click opens the main window.
        w->hide();
        emit w->JvTrayIcon1->activated(QSystemTrayIcon::Trigger);
        QVERIFY(w->isVisible());
    }

    // Enter or Space in the list opens the conversation with the selected
    // user, with the keyboard in it.
    void tecladoNaLista()
    {
        for (QWidget *c : QApplication::topLevelWidgets())
            if (qobject_cast<TFrmUsuario *>(c))
                c->hide();
        for (const auto &[tecla, nome] : {std::pair{Qt::Key_Return, QStringLiteral("BETA")}, std::pair{Qt::Key_Space, QStringLiteral("ZORVI")}}) {
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w.get()));
            w->ListUsuarios->setFocus();
            w->ListUsuarios->setCurrentItem(item(nome));
            QTest::keyClick(w->ListUsuarios, tecla);
            TFrmUsuario *c = conversa(nome);
            QVERIFY(c && c->isVisible());
            QVERIFY(QTest::qWaitForWindowActive(c));
            QTRY_COMPARE(QApplication::focusWidget(), c->EditMenssagem);
        }
    }

    void iniciarComASessao()
    {
        const QString entrada = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/velurin.desktop");
        emit w->PopTrayIcon->aboutToShow();
        QVERIFY(!w->IniciarComSessao1->isChecked());
        w->IniciarComSessao1->trigger();
        QVERIFY(w->IniciarComSessao1->isChecked());
        QVERIFY(QFile::exists(entrada));
        emit w->PopTrayIcon->aboutToShow();
        QVERIFY(w->IniciarComSessao1->isChecked());
        w->IniciarComSessao1->trigger();
        QVERIFY(!w->IniciarComSessao1->isChecked());
        QVERIFY(!QFile::exists(entrada));
    }

    void logoutLimpaALista()
    {
        w->BtnConectar->click();
        QCOMPARE(w->BtnConectar->property("Tag").toInt(), 0);
        QCOMPARE(w->BtnConectar->text(), QStringLiteral("&Conectar"));
        QCOMPARE(w->BtnConectar->property("Cadeado").toString(), QStringLiteral("fechado"));
        QCOMPARE(w->ListUsuarios->count(), 0);
        // The session ends in the background: the window keeps answering,
        // and the button waits for the end.
        QVERIFY(!w->BtnConectar->isEnabled() || !w->Sessao()->Ativa());
        QTRY_VERIFY_WITH_TIMEOUT(!w->Sessao()->Ativa(), 5000);
        QVERIFY(w->BtnConectar->isEnabled());
        QCOMPARE(w->ListUsuarios->count(), 0);
        QCOMPARE(w->StatusTexto->text(), QStringLiteral("Usuário: ALFA - Servidor: localhost"));
        QCOMPARE(w->FUsuario, QStringLiteral("ALFA"));
        QCOMPARE(w->EstadoBandeja(), imagens::EstadoBandeja::Desconectado);
        // Logging out wrote the user's departure.
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")).at(0).at(0).toString(),
                 QStringLiteral("OFF"));

        // Registering while logged out changes only the directory.
        responderLogin(TTipoForm::tfCadastro, QStringLiteral("OUTRO"), QStringLiteral("X2"));
        w->BtnCadastrar->click();
        QVERIFY(!w->Sessao()->Ativa());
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
        QCOMPARE(w->CodigoSaida(), 0);
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")).at(0).at(0).toString(),
                 QStringLiteral("OFF"));
    }

    // An "OFF" row ends the program through the same exit, whatever
    // windows are open, within 6 s, with the conversations written.
    void offEncerraComJanelasAbertas()
    {
        w = std::make_unique<TFrmVelurin>();
        w->DefinirPausaCiclo(300);
        w->show();
        conectar();
        zorvi->enviar(QStringLiteral("MSG ALFA antes do OFF"));
        QTRY_VERIFY_WITH_TIMEOUT(conversa(QStringLiteral("ZORVI")), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(conversa(QStringLiteral("ZORVI"))->EditRecebido->Linhas().value(
                                      conversa(QStringLiteral("ZORVI"))->EditRecebido->LinhasCount() - 1),
                                  QStringLiteral("antes do OFF"), 15000);
        clicar(QStringLiteral("BETA"));
        TFrmUsuario *beta = conversa(QStringLiteral("BETA"));
        QTest::keyClicks(beta->EditMenssagem, QStringLiteral("para BETA"));
        QTest::keyClick(beta->EditMenssagem, Qt::Key_Return);
        QFile::remove(historico(QStringLiteral("ZORVI")));
        QFile::remove(historico(QStringLiteral("BETA")));

        // In the application's loop: a question is on the screen (deleting
        // BETA's history) when the row arrives; it does not hold the exit.
        QElapsedTimer relogio;
        bool perguntou = false;
        QTimer::singleShot(0, beta, [beta] { beta->Excluirhistoricodasconversas1->trigger(); });
        QTimer::singleShot(300, beta, [&] {
            perguntou = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
            executarSql(QStringLiteral("INSERT INTO VELURIN_MSG (ORIGEM, DESTINO, COMANDO, MENSAGEM, DATA, HORAS, FLAG) "
                                       "VALUES ('ADMIN', 'ALFA', 'OFF', '', CURRENT_DATE, CURRENT_TIME, 'NO')"));
            relogio.start();
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(perguntou);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY2(relogio.elapsed() < 6000, qPrintable(QString::number(relogio.elapsed())));
        QVERIFY(w->Encerrando());
        QVERIFY(!w->isVisible() && !conversa(QStringLiteral("ZORVI"))->isVisible());
        QVERIFY(QFile::exists(historico(QStringLiteral("ZORVI"))));
        QVERIFY(QFile::exists(historico(QStringLiteral("BETA"))));
        QTRY_COMPARE_WITH_TIMEOUT(
            consultar(QStringLiteral("SELECT FLAG FROM VELURIN_MSG WHERE COMANDO = 'OFF'")).at(0).at(0).toString(),
            QStringLiteral("OK"), 5000);
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")).at(0).at(0).toString(),
                 QStringLiteral("OFF"));
    }

    // The exit is asked for while the messaging thread waits in its
    // hand-over: the handler only schedules it.
    void fimPedidoDuranteUmEnvio()
    {
        w = std::make_unique<TFrmVelurin>();
        w->show();
        std::atomic<bool> devolvido{false};
        TSessao *sessao = w->Sessao();
        std::thread t([&] {
            QMetaObject::invokeMethod(sessao, [sessao] { emit sessao->encerramentoPedido(); },
                                      Qt::BlockingQueuedConnection);
            devolvido = true;
        });
        QCOMPARE(QCoreApplication::exec(), 0);
        t.join();
        QVERIFY(devolvido);
        QVERIFY(w->Encerrando());
    }

    // Without a notification area, closing the main window ends the program.
    void semBandejaFecharEncerra()
    {
        TFrmVelurin::DefinirDeteccaoBandeja([] { return false; });
        w = std::make_unique<TFrmVelurin>();
        w->show();
        conectar();
        QTimer::singleShot(0, w.get(), [this] { w->close(); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(w->Encerrando());
        QCOMPARE(consultar(QStringLiteral("SELECT ONLINE FROM VELURIN_USER WHERE USUARIO = 'ALFA'")).at(0).at(0).toString(),
                 QStringLiteral("OFF"));
        TFrmVelurin::DefinirDeteccaoBandeja({});
    }
};

int main(int argc, char **argv)
{
    qputenv("LC_ALL", "pt_BR.UTF-8");
    velurin::teste::CasaTeste casa;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    AplicarEstilo(app);
    TesteVelurin t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_velurin.moc"
