#include "UVelurin.h"

#include "Conexao.h"
#include "DesktopAlert.h"
#include "Imagens.h"
#include "LocalizarJanela.h"
#include "MenuBarraLateral.h"
#include "Mensagens.h"
#include "SaveEdit.h"
#include "ULogin.h"
#include "UConst.h"
#include "USobre.h"
#include "UUsuario.h"
#include "VelurinMensagens.h"
#include "uADApplicationHook.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCollator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velurin {
namespace {

const QString kTitulo = QStringLiteral("Velurin - 2.07");
constexpr int kPapelImagem = Qt::UserRole + 1;

// Blank: nothing but blanks and control characters.
bool SoBrancos(const QString &texto)
{
    return std::all_of(texto.begin(), texto.end(), [](QChar c) { return c.unicode() <= u' '; });
}

// The mouse pointer of a database operation, restored on every path.
class CursorEspera
{
public:
    CursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorEspera() { QApplication::restoreOverrideCursor(); }
};

QIcon IconeLista(int indice)
{
    switch (indice) {
    case TFrmVelurin::imUsuarios: return QIcon(imagens::Usuarios(24));
    case TFrmVelurin::imUsuario: return QIcon(imagens::Usuario(24));
    case TFrmVelurin::imOnline: return QIcon(imagens::UsuarioOnline(24));
    default: return QIcon(imagens::UsuarioOffline(24));
    }
}

void DefinirImagem(QListWidgetItem *item, int indice)
{
    item->setData(kPapelImagem, indice);
    item->setIcon(IconeLista(indice));
}

} // namespace

// ---- TListaUsuarios ------------------------------------------------------

TListaUsuarios::TListaUsuarios(QWidget *parent)
    : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setWordWrap(true);
    setIconSize(QSize(24, 24));
    setGridSize(QSize(76, 56));
    setSpacing(2);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
}

void TListaUsuarios::mouseMoveEvent(QMouseEvent *event)
{
    QListWidget::mouseMoveEvent(event);
    MarcarQuente(itemAt(event->position().toPoint()));
}

void TListaUsuarios::leaveEvent(QEvent *event)
{
    QListWidget::leaveEvent(event);
    MarcarQuente(nullptr);
}

void TListaUsuarios::MarcarQuente(QListWidgetItem *item)
{
    if (item == FQuente)
        return;
    // The item may have gone with a cleared list.
    if (FQuente && row(FQuente) >= 0) {
        QFont f = FQuente->font();
        f.setUnderline(false);
        FQuente->setFont(f);
    }
    FQuente = item;
    if (FQuente) {
        QFont f = font();
        f.setUnderline(true);
        FQuente->setFont(f);
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

// ---- TFrmVelurin ---------------------------------------------------------

TFrmVelurin::TFrmVelurin(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Velurin"));
    setWindowRole(QStringLiteral("TFrmVelurin"));   // the form class, for the window system
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setPixelSize(11);
    setFont(fonte);

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Panel1->setLineWidth(2);
    Label1 = new QLabel(QStringLiteral("&Usuários"), Panel1);
    ListUsuarios = new TListaUsuarios(Panel1);
    Label1->setBuddy(ListUsuarios);
    auto *painel = new QVBoxLayout(Panel1);
    painel->setContentsMargins(8, 5, 8, 8);
    painel->setSpacing(4);
    painel->addWidget(Label1);
    painel->addWidget(ListUsuarios, 1);

    Image1 = imagens::CadeadoFechado(32);
    Image2 = imagens::CadeadoAberto(32);

    BtnConectar = new QPushButton(QStringLiteral("&Conectar"), this);
    BtnConectar->setProperty("Tag", 0);
    BtnCadastrar = new QPushButton(QIcon(imagens::Cadastrar(32)), QStringLiteral("&Cadastrar"), this);
    BtnFechar = new QPushButton(QIcon(imagens::Fechar(32)), QStringLiteral("Fechar"), this);
    for (QPushButton *b : {BtnConectar, BtnCadastrar, BtnFechar}) {
        b->setFixedSize(133, 49);
        b->setIconSize(QSize(32, 32));
    }
    BtnConectar->setDefault(true);
    BtnCadastrar->setDefault(true);

    auto *coluna = new QVBoxLayout;
    coluna->setSpacing(6);
    coluna->addWidget(BtnConectar);
    coluna->addWidget(BtnCadastrar);
    coluna->addStretch(1);
    coluna->addWidget(BtnFechar);

    auto *corpo = new QHBoxLayout;
    corpo->setContentsMargins(8, 8, 8, 8);
    corpo->setSpacing(6);
    corpo->addWidget(Panel1, 1);
    corpo->addLayout(coluna);

    StatusBar = new QStatusBar(this);
    StatusTexto = new QLabel(StatusBar);
    StatusBar->addWidget(StatusTexto, 1);

    auto *principal = new QVBoxLayout(this);
    principal->setContentsMargins(0, 0, 0, 0);
    principal->setSpacing(0);
    principal->addLayout(corpo, 1);
    principal->addWidget(StatusBar);

    setTabOrder(ListUsuarios, BtnConectar);
    setTabOrder(BtnConectar, BtnFechar);
    setTabOrder(BtnFechar, BtnCadastrar);

    PopTrayIcon = new TMenuBarraLateral(this);
    QFont fonteMenu(QStringLiteral("MS Sans Serif"));
    fonteMenu.setPixelSize(19);
    fonteMenu.setBold(true);
    PopTrayIcon->setFont(fonteMenu);
    PopTrayIcon->SetCores(QColor(0, 128, 0), Qt::black);
    Executar1 = PopTrayIcon->addAction(QStringLiteral("Abrir o Velurin"));
    SobreoServidor1 = PopTrayIcon->addAction(QStringLiteral("Sobre o Velurin"));
    N3 = PopTrayIcon->addSeparator();
    Sair1 = PopTrayIcon->addAction(QStringLiteral("Encerrar o Velurin"));

    JvTrayIcon1 = new QSystemTrayIcon(this);
    JvTrayIcon1->setContextMenu(PopTrayIcon);

    adApplicationHook1 = new TadApplicationHook(this);
    adApplicationHook1->Items().Add()->OnMessage =
        [this](TadApplicationHook *Sender, TMessage &Message, bool &Handled) {
            adApplicationHook1Items0Message(Sender, Message, Handled);
        };

    connect(BtnConectar, &QPushButton::clicked, this, &TFrmVelurin::BtnConectarClick);
    connect(BtnCadastrar, &QPushButton::clicked, this, &TFrmVelurin::BtnCadastrarClick);
    connect(BtnFechar, &QPushButton::clicked, this, &TFrmVelurin::BtnFecharClick);
    connect(ListUsuarios, &QListWidget::itemClicked, this, [this] { ListUsuariosClick(); });
    connect(Executar1, &QAction::triggered, this, &TFrmVelurin::Executar1Click);
    connect(SobreoServidor1, &QAction::triggered, this, &TFrmVelurin::SobreoServidor1Click);
    connect(Sair1, &QAction::triggered, this, &TFrmVelurin::Sair1Click);
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason motivo) {
        // JvTrayIcon1Click: any click but the right one opens the window;
        // the right one opens the menu.
        if (motivo != QSystemTrayIcon::Context)
            Executar1Click();
    });

    resize(434, 424);
    FormCreate();
}

TFrmVelurin::~TFrmVelurin()
{
    // The program is ending: no more alerts or windows for what the
    // messaging thread still reports while it stops.
    adApplicationHook1->Deactivate();
    PararMensagens();
}

void TFrmVelurin::FormCreate()
{
    setWindowTitle(kTitulo);
    // The application's title, the header of the desktop alerts.
    DefinirTituloAplicacao(windowTitle());
    setWindowIcon(imagens::IconeAplicacao());
    adApplicationHook1->Activate();
    JvTrayIcon1->setToolTip(TituloAplicacao());
    JvTrayIcon1->setIcon(imagens::IconeAplicacao());
    JvTrayIcon1->show();
}

void TFrmVelurin::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first show only: hiding and showing again never repeats it.
    if (!FMostrada && !event->spontaneous()) {
        FMostrada = true;
        CentralizarNaTela(this);
        FormShow();
    }
}

void TFrmVelurin::FormShow()
{
    ListUsuarios->clear();
    ListUsuarios->setFocus();
    FUsuario.clear();
    FHostName.clear();
    DefinirCadeado(Image1);
}

void TFrmVelurin::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TFrmVelurin::FormResize()
{
    // Sorted once by caption; items added later go to the end.
    const int n = ListUsuarios->count();
    if (n < 2)
        return;
    QListWidgetItem *atual = ListUsuarios->currentItem();
    const QList<QListWidgetItem *> selecionados = ListUsuarios->selectedItems();
    std::vector<QListWidgetItem *> itens;
    for (int i = n - 1; i >= 0; --i)
        itens.push_back(ListUsuarios->takeItem(i));
    std::reverse(itens.begin(), itens.end());
    std::stable_sort(itens.begin(), itens.end(), [](const QListWidgetItem *a, const QListWidgetItem *b) {
        return QString::localeAwareCompare(a->text(), b->text()) < 0;
    });
    for (QListWidgetItem *item : itens)
        ListUsuarios->addItem(item);
    if (atual)
        ListUsuarios->setCurrentItem(atual, QItemSelectionModel::NoUpdate);
    for (QListWidgetItem *item : selecionados)
        item->setSelected(true);
}

void TFrmVelurin::closeEvent(QCloseEvent *event)
{
    // FormClose: the window only hides; a login goes on.
    event->ignore();
    hide();
}

void TFrmVelurin::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Minimised, the program leaves the taskbar and waits in the
    // notification area (when there is one to come back from).
    if (event->type() == QEvent::WindowStateChange && isMinimized() && JvTrayIcon1->isVisible()
        && QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

QString TFrmVelurin::Titulo()
{
    return kTitulo;
}

int TFrmVelurin::ImageIndex(const QListWidgetItem *item)
{
    return item ? item->data(kPapelImagem).toInt() : -1;
}

void TFrmVelurin::DefinirPausas(int cicloMs, int passoMs)
{
    FPausaCiclo = cicloMs;
    FPausaPasso = passoMs;
}

void TFrmVelurin::DefinirCadeado(const QPixmap &imagem)
{
    BtnConectar->setIcon(QIcon());
    BtnConectar->setIcon(QIcon(imagem));
    BtnConectar->setProperty("Cadeado", &imagem == &Image2 ? QStringLiteral("aberto") : QStringLiteral("fechado"));
    BtnConectar->repaint();
}

void TFrmVelurin::BtnConectarClick()
{
    AlternarConexao();
}

void TFrmVelurin::AlternarConexao()
{
    if (BtnConectar->property("Tag").toInt() == 1) {
        FinalizarSessao();
        BtnConectar->setProperty("Tag", 0);
        BtnConectar->setText(QStringLiteral("&Conectar"));
        DefinirCadeado(Image1);
        return;
    }

    QString usuario;
    {
        TFrmLogin login;
        login.FTipoForm = TTipoForm::tfLogin;
        if (login.exec() != QDialog::Accepted)
            return;
        usuario = login.EditUsuario->text();
    }
    FUsuario = usuario;
    CursorEspera cursor;
    if (IniciarSessao()) {
        BtnConectar->setProperty("Tag", 1);
        BtnConectar->setText(QStringLiteral("&Desconectar"));
        StatusTexto->setText(QStringLiteral("Usuário: ") + FUsuario + QStringLiteral(" - Servidor: ") + FHostName);
        DefinirCadeado(Image2);
    }
}

bool TFrmVelurin::IniciarSessao()
{
    TMyConexao conexao;
    if (!conexao.Conectar())
        return false;
    FHostName = conexao.HostName();
    conexao.SetUsuario(FUsuario);
    for (const auto &u : conexao.UserList())
        AdicionarUsuario(u->Usuario);
    if (ListUsuarios->count() > 0)
        ListUsuarios->setCurrentRow(0);
    try {
        conexao.Desconectar(true);
    } catch (const std::exception &erro) {
        // Only reading was done; the list stands as loaded.
        Notificar(QString::fromLocal8Bit(erro.what()), true);
    }

    FVelurinMsgs = std::make_unique<TVelurinMensagens>(QString());
    FVelurinMsgs->SetPausas(FPausaCiclo, FPausaPasso);
    FVelurinMsgs->SetLocalUser(FUsuario);
    FVelurinMsgs->Executar();
    return true;
}

void TFrmVelurin::PararMensagens()
{
    if (!FVelurinMsgs)
        return;
    // A cycle that begins from now on does nothing; the thread is asked to
    // stop and, while it finishes its cycle, its notifications are still
    // handled here (never a wait that blocks the window thread).
    FVelurinMsgs->SetLocalUser(QString());
    FVelurinMsgs->Terminar();
    AguardarThread(FVelurinMsgs.get(), 500);
    std::unique_ptr<TVelurinMensagens> thread = std::move(FVelurinMsgs);
    thread.reset();
}

void TFrmVelurin::FinalizarSessao()
{
    FHostName.clear();
    PararMensagens();
    ListUsuarios->clear();
}

void TFrmVelurin::AdicionarUsuario(const QString &Usuario)
{
    auto *item = new QListWidgetItem(Usuario);
    DefinirImagem(item, imUsuario);
    ListUsuarios->addItem(item);
}

void TFrmVelurin::AtualizarUsuario()
{
    const int p = UserStatus.Index;
    if (p < 0 || p >= ListUsuarios->count())
        return;
    QListWidgetItem *item = ListUsuarios->item(p);
    item->setText(UserStatus.Usuario);
    DefinirImagem(item, UserStatus.Status == QLatin1String("OK") ? imOnline : imOffline);
}

void TFrmVelurin::BtnCadastrarClick()
{
    QString usuario, senha;
    {
        TFrmLogin cadastro;
        cadastro.FTipoForm = TTipoForm::tfCadastro;
        if (cadastro.exec() != QDialog::Accepted)
            return;
        usuario = cadastro.EditUsuario->text();
        senha = cadastro.EditSenha->text();
    }

    const bool reiniciar = BtnConectar->property("Tag").toInt() == 1;
    if (reiniciar)
        FinalizarSessao();

    QString erro;
    bool falhou = false;
    {
        TMyConexao conexao;
        try {
            conexao.Conectar();
            conexao.CadastrarUsuarios(usuario, senha);
            conexao.Desconectar(true);
        } catch (const db::Error &e) {
            falhou = true;
            erro = e.message();
        } catch (const std::exception &e) {
            falhou = true;
            erro = QString::fromLocal8Bit(e.what());
        }
    }
    if (reiniciar)
        IniciarSessao();

    if (falhou) {
        QMessageBox::critical(this, TituloAplicacao(), erro);
        return;
    }
    ShowDesktopAlert(QStringLiteral("Usuário \"") + usuario + QStringLiteral("\" cadastrado com sucesso!"), 1);
}

void TFrmVelurin::ListUsuariosClick()
{
    if (ListUsuarios->count() == 0 || ListUsuarios->selectedItems().isEmpty())
        return;
    const QListWidgetItem *item = ListUsuarios->currentItem();
    if (!item)
        return;
    const QString nome = item->text();
    if (SoBrancos(nome))
        return;
    AbrirConversa(nome);
}

QWidget *TFrmVelurin::LocalizarConversa(const QString &Usuario) const
{
    return LocalizarJanela("TFrmUsuario", Usuario);
}

void TFrmVelurin::AbrirConversa(const QString &Usuario)
{
    if (QWidget *janela = LocalizarConversa(Usuario)) {
        RestaurarJanela(janela);
        return;
    }
    auto *conversa = new TFrmUsuario(this);
    conversa->FUserLocal = FUsuario;
    conversa->FUserRemoto = Usuario;
    conversa->show();
}

void TFrmVelurin::adApplicationHook1Items0Message(TadApplicationHook *, TMessage &Message, bool &)
{
    switch (Message.Msg) {
    case WM_MSG_PENDENTE:
        AbrirConversa(UserStatus.Usuario);
        break;
    case WM_USER_STATUS:
        AtualizarUsuario();
        break;
    case WM_MSG_THREAD:
        if (!MsgThread.MsgError.isEmpty())
            ShowDesktopAlert(MsgThread.MsgError, 2);
        if (!MsgThread.MsgAlert.isEmpty())
            ShowDesktopAlert(MsgThread.MsgAlert, 1);
        break;
    default:
        break;
    }
}

void TFrmVelurin::BtnFecharClick()
{
    FecharJanelas();
}

void TFrmVelurin::FecharJanelas()
{
    const int n = ListUsuarios->count();
    for (int i = 0; i < n; ++i) {
        const QString nome = ListUsuarios->item(i)->text();
        if (QWidget *janela = LocalizarConversa(nome)) {
            ShowDesktopAlert(QStringLiteral("Encerrando usuário: ") + nome, 1);
            janela->hide();
        }
    }
    close();
}

void TFrmVelurin::Executar1Click()
{
    RestaurarJanela(this);
}

void TFrmVelurin::SobreoServidor1Click()
{
    TFrmSobre sobre;
    sobre.exec();
}

void TFrmVelurin::Sair1Click()
{
    JvTrayIcon1->hide();
    // The program is ending: its windows go at once (and no notice brings
    // one back), while the messaging thread gets a few seconds to write the
    // messages still queued.
    adApplicationHook1->Deactivate();
    hide();
    const QList<TFrmUsuario *> conversas = findChildren<TFrmUsuario *>(Qt::FindDirectChildrenOnly);
    for (TFrmUsuario *c : conversas)
        c->hide();
    if (FVelurinMsgs && !FVelurinMsgs->LocalUser().isEmpty())
        AguardarFila(5000);
    GravarHistoricos();
    // exit, not quit: quit would first ask every window to close, and the
    // main window only hides.
    QCoreApplication::exit(0);
}

void TFrmVelurin::AguardarFila(int limiteMs)
{
    QElapsedTimer relogio;
    relogio.start();
    QEventLoop laco;
    QTimer consulta;
    QObject::connect(&consulta, &QTimer::timeout, &laco, [&] {
        if (TamanhoDataList() == 0 || relogio.elapsed() >= limiteMs || !FVelurinMsgs || FVelurinMsgs->isFinished())
            laco.quit();
    });
    consulta.start(25);
    if (TamanhoDataList() > 0)
        laco.exec(QEventLoop::ExcludeUserInputEvents);
}

void TFrmVelurin::GravarHistoricos()
{
    const QList<TFrmUsuario *> conversas = findChildren<TFrmUsuario *>(Qt::FindDirectChildrenOnly);
    for (TFrmUsuario *c : conversas) {
        if (!JanelaFechada(c))
            c->SalvarHistorico();
    }
}

} // namespace velurin
