#include "UVelurin.h"

#include "Conexao.h"
#include "DesktopAlert.h"
#include "Locais.h"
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
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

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

// The four pictures of the list, drawn once.
const QIcon &IconeLista(int indice)
{
    static const QIcon icones[] = {QIcon(imagens::Usuarios(24)), QIcon(imagens::Usuario(24)),
                                   QIcon(imagens::UsuarioOnline(24)), QIcon(imagens::UsuarioOffline(24))};
    return icones[std::clamp(indice, 0, 3)];
}

// Changes an item's picture only when it changes: a presence notice per
// user and cycle must not relayout the list each time.
void DefinirImagem(QListWidgetItem *item, int indice)
{
    if (item->data(kPapelImagem).toInt() == indice && !item->icon().isNull())
        return;
    item->setData(kPapelImagem, indice);
    item->setIcon(IconeLista(indice));
}

// The key by which list items and windows are matched: names compare
// without regard to case (accented letters included).
QString Chave(const QString &nome)
{
    return nome.toCaseFolded();
}

std::function<bool()> &deteccaoBandeja()
{
    static std::function<bool()> detectar = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return detectar;
}

void Relatar(const QString &texto)
{
    std::fprintf(stderr, "Velurin: %s\n", texto.toLocal8Bit().constData());
    std::fflush(stderr);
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

void TListaUsuarios::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (currentItem()) {
            if (!currentItem()->isSelected())
                currentItem()->setSelected(true);
            emit abrirPedido();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListWidget::keyPressEvent(event);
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
        b->setAutoDefault(false);
    }
    // One default button: the one that logs in and out.
    BtnConectar->setDefault(true);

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
    StatusConexao = new QLabel(StatusBar);
    StatusConexao->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
    StatusBar->addPermanentWidget(StatusConexao);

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
    IniciarComSessao1 = PopTrayIcon->addAction(QStringLiteral("Iniciar com a sessão"));
    IniciarComSessao1->setCheckable(true);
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
    connect(ListUsuarios, &TListaUsuarios::abrirPedido, this, [this] { ListUsuariosClick(); });
    connect(Executar1, &QAction::triggered, this, &TFrmVelurin::Executar1Click);
    connect(SobreoServidor1, &QAction::triggered, this, &TFrmVelurin::SobreoServidor1Click);
    connect(IniciarComSessao1, &QAction::triggered, this, &TFrmVelurin::AlternarAutoinicio);
    connect(PopTrayIcon, &QMenu::aboutToShow, this, [this] { IniciarComSessao1->setChecked(AutoinicioAtivo()); });
    connect(Sair1, &QAction::triggered, this, &TFrmVelurin::Sair1Click);
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason motivo) {
        // Any click but the right one opens; the right one opens the menu.
        if (motivo != QSystemTrayIcon::Context)
            JvTrayIcon1Click();
    });

    // A notification area that appears or goes away later is followed.
    FVigiaBandeja = new QTimer(this);
    connect(FVigiaBandeja, &QTimer::timeout, this, &TFrmVelurin::AcompanharBandeja);
    FVigiaBandeja->start(1000);

    resize(434, 424);
    FormCreate();
}

TFrmVelurin::~TFrmVelurin()
{
    // The program is ending: no more alerts or windows for what the
    // messaging thread still reports while it stops.
    adApplicationHook1->Deactivate();
    PararMensagens(FLimiteThreadMs);
    // The conversation windows go with their owner.
    const QList<TFrmUsuario *> conversas = Conversas();
    qDeleteAll(conversas);
}

QList<TFrmUsuario *> TFrmVelurin::Conversas() const
{
    QList<TFrmUsuario *> r;
    for (const QPointer<TFrmUsuario> &c : FConversas)
        if (c)
            r << c.data();
    return r;
}

void TFrmVelurin::FormCreate()
{
    setWindowTitle(kTitulo);
    // The application's title, the header of the desktop alerts.
    DefinirTituloAplicacao(windowTitle());
    setWindowIcon(imagens::IconeAplicacao());
    adApplicationHook1->Activate();
    FTinhaBandeja = TemBandeja();
    AtualizarBandeja();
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
    FItens.clear();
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
    // Sorted by name; items added later go to the end. The items themselves
    // move, so the selection stays on the same people.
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
    // FormClose: the window only hides and a login goes on, as long as the
    // notification area gives a way back; without one, closing ends the
    // program.
    event->ignore();
    hide();
    if (!TemBandeja() || !JvTrayIcon1->isVisible())
        PedirEncerramento();
}

void TFrmVelurin::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Minimised, the program leaves the taskbar and waits in the
    // notification area (when there is one to come back from).
    if (event->type() == QEvent::WindowStateChange && isMinimized() && JvTrayIcon1->isVisible() && TemBandeja())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

void TFrmVelurin::DefinirDeteccaoBandeja(std::function<bool()> detectar)
{
    deteccaoBandeja() = detectar ? std::move(detectar) : [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
}

bool TFrmVelurin::TemBandeja()
{
    return deteccaoBandeja()();
}

void TFrmVelurin::AcompanharBandeja()
{
    if (FEncerrando)
        return;
    const bool tem = TemBandeja();
    if (tem == FTinhaBandeja)
        return;
    FTinhaBandeja = tem;
    if (tem) {
        // Docked afresh in the new notification area.
        JvTrayIcon1->hide();
        JvTrayIcon1->show();
    } else if (!isVisible() || isMinimized()) {
        // Nothing left to come back from: the window comes back itself.
        MostrarSemAtivar(this);
    }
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

void TFrmVelurin::DefinirLimitesSaida(int threadMs, int totalMs)
{
    FLimiteThreadMs = threadMs;
    FLimiteTotalMs = totalMs;
}

void TFrmVelurin::DefinirCadeado(const QPixmap &imagem)
{
    BtnConectar->setIcon(QIcon());
    BtnConectar->setIcon(QIcon(imagem));
    BtnConectar->setProperty("Cadeado", &imagem == &Image2 ? QStringLiteral("aberto") : QStringLiteral("fechado"));
    BtnConectar->repaint();
}

bool TFrmVelurin::Logado() const
{
    return BtnConectar->property("Tag").toInt() == 1;
}

void TFrmVelurin::BtnConectarClick()
{
    AlternarConexao();
}

void TFrmVelurin::AlternarConexao()
{
    if (Logado()) {
        FinalizarSessao();
        BtnConectar->setProperty("Tag", 0);
        BtnConectar->setText(QStringLiteral("&Conectar"));
        DefinirCadeado(Image1);
        AtualizarBandeja();
        return;
    }

    QString usuario;
    {
        TFrmLogin login;
        login.FTipoForm = TTipoForm::tfLogin;
        if (login.exec() != QDialog::Accepted || FEncerramentoPedido)
            return;
        // The name as the user table holds it, whatever case was typed.
        usuario = login.UsuarioCadastrado();
    }
    FUsuario = usuario;
    CursorEspera cursor;
    if (IniciarSessao()) {
        BtnConectar->setProperty("Tag", 1);
        BtnConectar->setText(QStringLiteral("&Desconectar"));
        StatusTexto->setText(QStringLiteral("Usuário: ") + FUsuario + QStringLiteral(" - Servidor: ") + FHostName);
        DefinirCadeado(Image2);
    }
    AtualizarBandeja();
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

    FConectado = true;
    FErroMostrado.clear();
    AtualizarEstadoConexao();
    FVelurinMsgs = std::make_unique<TVelurinMensagens>(QString());
    FVelurinMsgs->SetPausas(FPausaCiclo, FPausaPasso);
    FVelurinMsgs->SetEventos(FEventos);
    FVelurinMsgs->SetLocalUser(FUsuario);
    FVelurinMsgs->Executar();
    return true;
}

bool TFrmVelurin::PararMensagens(int limiteMs)
{
    if (!FVelurinMsgs)
        return true;
    // Its notifications are still handled here while it writes what is
    // queued and the user's departure; an exit asked for meanwhile waits
    // until the stop is done.
    ++FParando;
    const bool completo = FVelurinMsgs->Encerrar(limiteMs);
    std::unique_ptr<TVelurinMensagens> thread = std::move(FVelurinMsgs);
    thread.reset();
    --FParando;
    if (FParando == 0 && FEncerramentoPedido && !FEncerrando)
        QTimer::singleShot(0, this, &TFrmVelurin::ExecutarEncerramento);
    return completo;
}

void TFrmVelurin::FinalizarSessao()
{
    FHostName.clear();
    PararMensagens(FLimiteThreadMs);
    ListUsuarios->clear();
    FItens.clear();
    FConectado = true;
    AtualizarEstadoConexao();
    if (const int n = TamanhoDataList(); n > 0 && !FEncerramentoPedido)
        ShowDesktopAlert(QStringLiteral("%1 mensagem(ns) aguarda(m) o próximo login de %2.").arg(n).arg(FUsuario), 1);
}

QListWidgetItem *TFrmVelurin::AdicionarUsuario(const QString &Usuario)
{
    auto *item = new QListWidgetItem(Usuario);
    DefinirImagem(item, imUsuario);
    ListUsuarios->addItem(item);
    FItens.insert(Chave(Usuario), item);
    return item;
}

void TFrmVelurin::AtualizarUsuario()
{
    // Matched by name: positions change as users register and the list is
    // sorted. A name not listed yet (registered after the list was loaded)
    // is added; no entry is ever renamed.
    const QString nome = UserStatus.Usuario;
    if (nome.trimmed().isEmpty() || Chave(nome) == Chave(CortarAnsi(FUsuario, TUserStatus::CapacidadeNome)))
        return;
    QListWidgetItem *item = FItens.value(Chave(nome));
    if (!item)
        item = AdicionarUsuario(nome);
    const bool online = UserStatus.Status.trimmed() == QLatin1String("OK");
    // While the server cannot be reached, nobody is known to be online.
    DefinirImagem(item, !FConectado ? imUsuario : online ? imOnline : imOffline);
}

void TFrmVelurin::BtnCadastrarClick()
{
    QString usuario, senha;
    {
        TFrmLogin cadastro;
        cadastro.FTipoForm = TTipoForm::tfCadastro;
        if (cadastro.exec() != QDialog::Accepted || FEncerramentoPedido)
            return;
        usuario = cadastro.EditUsuario->text();
        senha = cadastro.EditSenha->text();
    }

    const bool reiniciar = Logado();
    if (reiniciar) {
        FinalizarSessao();
        if (FEncerramentoPedido)
            return;
    }

    // Only the user logged in here may give its own name a new password;
    // any other name that exists is refused.
    bool cadastrado = false;
    QString erro;
    {
        TMyConexao conexao;
        if (conexao.Conectar()) {
            cadastrado = conexao.CadastrarUsuarios(usuario, senha, reiniciar ? FUsuario : QString());
            erro = conexao.MsgErro();
            try {
                conexao.Desconectar(true);
            } catch (const db::Error &e) {
                // The write was not committed.
                cadastrado = false;
                erro = e.message();
            }
        }
        // A failed connection has been reported by Conectar.
    }
    if (reiniciar)
        IniciarSessao();

    if (!cadastrado) {
        if (!erro.isEmpty())
            ShowDesktopAlert(erro, 2);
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

TFrmUsuario *TFrmVelurin::Conversa(const QString &Usuario) const
{
    return qobject_cast<TFrmUsuario *>(LocalizarConversa(Usuario));
}

TFrmUsuario *TFrmVelurin::CriarConversa(const QString &Usuario)
{
    // Owned by this window, but a window of its own for the window manager
    // (no parent widget, so not a transient of the main window): its own
    // taskbar entry, not kept above nor minimised with the main window, and
    // its own mark for attention (Qt counts a transient of the active
    // window as active and marks nothing).
    auto *conversa = new TFrmUsuario(nullptr);
    FConversas.append(conversa);
    conversa->FUserLocal = FUsuario;
    conversa->FUserRemoto = Usuario;
    connect(conversa, &TFrmUsuario::naoLidaMudou, this,
            [this, conversa](bool naoLida) { AtualizarNaoLidas(conversa, naoLida); });
    // Ready to receive (title, history, hook) before it is first shown.
    conversa->Preparar();
    return conversa;
}

void TFrmVelurin::AbrirConversa(const QString &Usuario)
{
    TFrmUsuario *conversa = Conversa(Usuario);
    if (!conversa)
        conversa = CriarConversa(Usuario);
    if (FEncerrando)
        return;
    RestaurarJanela(conversa);
    conversa->FocarDigitacao();
}

void TFrmVelurin::MostrarConversa(TFrmUsuario *conversa)
{
    if (!FEncerrando)
        conversa->MostrarSemAtivar();
}

void TFrmVelurin::EntregarRecebida(bool aviso, bool &Handled)
{
    // This hook runs before those of the conversation windows. A window
    // that is there receives through its own hook; one created now is not
    // among the hooks of this notification, so it receives here.
    const QString origem = MsgRecebida.Origem;
    if (origem.trimmed().isEmpty())
        return;
    if (TFrmUsuario *conversa = Conversa(origem)) {
        MostrarConversa(conversa);
        return;
    }
    TFrmUsuario *conversa = CriarConversa(origem);
    MostrarConversa(conversa);
    if (aviso)
        conversa->ReceberAviso();
    else
        conversa->ReceberMensagem();
    Handled = true;
}

void TFrmVelurin::AtualizarNaoLidas(TFrmUsuario *conversa, bool naoLida)
{
    FNaoLidas.removeAll(QPointer<TFrmUsuario>(conversa));
    FNaoLidas.removeAll(QPointer<TFrmUsuario>());
    if (naoLida)
        FNaoLidas.append(conversa);
    AtualizarBandeja();
}

void TFrmVelurin::adApplicationHook1Items0Message(TadApplicationHook *, TMessage &Message, bool &Handled)
{
    switch (Message.Msg) {
    case WM_MSG_RECEBIDA:
        EntregarRecebida(false, Handled);
        break;
    case WM_AVISO_RECEBIDO:
        EntregarRecebida(true, Handled);
        break;
    case WM_MSG_PENDENTE:
        if (!UserStatus.Usuario.trimmed().isEmpty()) {
            TFrmUsuario *conversa = Conversa(UserStatus.Usuario);
            MostrarConversa(conversa ? conversa : CriarConversa(UserStatus.Usuario));
        }
        break;
    case WM_USER_STATUS:
        if (!FEncerrando)
            AtualizarUsuario();
        break;
    case WM_MSG_THREAD:
        MostrarAvisoDaThread();
        break;
    case WM_ESTADO_CONEXAO:
        if (FConectado != EstadoConexao.Conectado) {
            FConectado = EstadoConexao.Conectado;
            AtualizarEstadoConexao();
        }
        break;
    case WM_ENCERRAR:
        // Sent while the messaging thread waits: only scheduled here.
        PedirEncerramento();
        break;
    default:
        break;
    }
}

void TFrmVelurin::MostrarAvisoDaThread()
{
    const QString erro = MsgThread.MsgError, aviso = MsgThread.MsgAlert;
    if (FEncerrando) {
        // The windows are gone: the last words go to standard error.
        if (!erro.isEmpty())
            Relatar(erro);
        return;
    }
    if (!erro.isEmpty()) {
        // While the server cannot be reached, the same error once.
        if (FConectado || erro != FErroMostrado)
            ShowDesktopAlert(erro, 2);
        FErroMostrado = erro;
    }
    if (!aviso.isEmpty())
        ShowDesktopAlert(aviso, 1);
}

void TFrmVelurin::AtualizarEstadoConexao()
{
    if (FConectado) {
        FErroMostrado.clear();
        StatusConexao->clear();
        StatusConexao->hide();
    } else {
        StatusConexao->setText(QStringLiteral("Servidor inacessível"));
        StatusConexao->setToolTip(EstadoConexao.Erro);
        StatusConexao->show();
        // Whoever was online may not be any more.
        for (int i = 0; i < ListUsuarios->count(); ++i)
            DefinirImagem(ListUsuarios->item(i), imUsuario);
    }
    AtualizarBandeja();
}

void TFrmVelurin::AtualizarBandeja()
{
    using imagens::EstadoBandeja;
    QStringList dica{kTitulo};
    EstadoBandeja estado = EstadoBandeja::Desconectado;
    if (!Logado()) {
        dica << QStringLiteral("Desconectado");
    } else if (!FConectado) {
        estado = EstadoBandeja::Inacessivel;
        dica << QStringLiteral("Servidor inacessível: %1 (usuário %2)").arg(FHostName, FUsuario);
    } else {
        estado = EstadoBandeja::Conectado;
        dica << QStringLiteral("Conectado como %1 (servidor %2)").arg(FUsuario, FHostName);
    }
    FNaoLidas.removeAll(QPointer<TFrmUsuario>());
    if (!FNaoLidas.isEmpty()) {
        QStringList nomes;
        for (const QPointer<TFrmUsuario> &c : std::as_const(FNaoLidas))
            nomes << c->FUserRemoto;
        dica << QStringLiteral("Não lida: ") + nomes.join(QStringLiteral(", "));
        if (estado != EstadoBandeja::Inacessivel)
            estado = EstadoBandeja::NaoLidas;
    }
    const QString texto = dica.join(u'\n');
    if (estado != FEstadoBandeja || JvTrayIcon1->icon().isNull())
        JvTrayIcon1->setIcon(imagens::IconeBandeja(estado));
    FEstadoBandeja = estado;
    if (JvTrayIcon1->toolTip() != texto)
        JvTrayIcon1->setToolTip(texto);
}

void TFrmVelurin::JvTrayIcon1Click()
{
    // Something unread: its conversation comes to the front, with the
    // keyboard; the oldest first.
    FNaoLidas.removeAll(QPointer<TFrmUsuario>());
    if (!FNaoLidas.isEmpty()) {
        AbrirConversa(FNaoLidas.first()->FUserRemoto);
        return;
    }
    Executar1Click();
}

void TFrmVelurin::AlternarAutoinicio(bool ativo)
{
    QString erro;
    if (!DefinirAutoinicio(ativo, &erro))
        ShowDesktopAlert(QStringLiteral("Não foi possível alterar o início com a sessão: ") + erro, 2);
    IniciarComSessao1->setChecked(AutoinicioAtivo());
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
    PedirEncerramento();
}

// ---- the exit ------------------------------------------------------------

void TFrmVelurin::PedirEncerramento()
{
    if (FEncerramentoPedido)
        return;
    FEncerramentoPedido = true;
    // From the event loop: the request may come from inside a notification
    // the messaging thread is waiting on.
    QTimer::singleShot(0, this, &TFrmVelurin::ExecutarEncerramento);
}

void TFrmVelurin::ExecutarEncerramento()
{
    // A thread stop under way (a logout) runs its nested wait: the exit
    // follows when it is done.
    if (FEncerrando || FParando > 0)
        return;
    FEncerrando = true;
    emit encerramentoIniciado();
    QElapsedTimer relogio;
    relogio.start();

    // 1. The windows go at once, questions and dialogs included (a hidden
    // dialog ends its own loop); the alerts on the screen stay.
    JvTrayIcon1->hide();
    FVigiaBandeja->stop();
    const QWidgetList janelas = QApplication::topLevelWidgets();
    for (QWidget *w : janelas)
        if (w->isVisible() && !qobject_cast<TDesktopAlert *>(w))
            w->hide();

    // 2. The conversations are written before anything may hang.
    QHash<TFrmUsuario *, QString> falhas;
    GravarHistoricos(false, falhas);

    // 3. The messaging thread writes what is queued and the user's
    // departure while its time allows; what arrives meanwhile still lands
    // in the (hidden) windows, which are written again.
    const bool threadCompleta = PararMensagens(FLimiteThreadMs);
    GravarHistoricos(true, falhas);
    const int pendentes = TamanhoDataList();

    // 4. What was not written is said, and the exit status tells it.
    QStringList relato;
    for (const QString &f : std::as_const(falhas))
        relato << f;
    if (pendentes > 0)
        relato << QStringLiteral("%1 mensagem(ns) não enviada(s) aguarda(m) o próximo login de %2.").arg(pendentes).arg(FUsuario);
    for (const QString &linha : std::as_const(relato))
        Relatar(linha);
    if (!threadCompleta && pendentes == 0)
        Relatar(QStringLiteral("a saída de %1 não pôde ser registrada no servidor.").arg(FUsuario));
    FCodigoSaida = (relato.isEmpty() && threadCompleta) ? 0 : 1;

    int restante = 0;
    if (!relato.isEmpty()) {
        // On the screen for a moment, within the exit's time.
        restante = std::max<int>(1500, FLimiteTotalMs - int(relogio.elapsed()));
        ShowTimedErrorAlert(relato.join(u'\n'), std::max(0, restante - 750));
    }
    QTimer::singleShot(restante, this, &TFrmVelurin::SairDoPrograma);
}

void TFrmVelurin::SairDoPrograma()
{
    // A conversation window still on its way out (see TFrmUsuario::
    // EsperaParaSumir) goes first: the process ending would destroy it.
    for (TFrmUsuario *c : Conversas()) {
        if (c->Sumindo()) {
            QTimer::singleShot(50, this, &TFrmVelurin::SairDoPrograma);
            return;
        }
    }
    emit encerrado(FCodigoSaida);
    QCoreApplication::exit(FCodigoSaida);
}

void TFrmVelurin::GravarHistoricos(bool soAlteradas, QHash<TFrmUsuario *, QString> &falhas)
{
    FConversas.removeAll(QPointer<TFrmUsuario>());
    for (TFrmUsuario *c : Conversas()) {
        if (JanelaFechada(c) || (soAlteradas && !c->Alterada()))
            continue;
        QString erro;
        if (!c->SalvarHistorico(&erro))
            falhas.insert(c, erro);
        else
            falhas.remove(c);
    }
}

} // namespace velurin
