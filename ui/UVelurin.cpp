#include "UVelurin.h"

#include "Arquivos.h"
#include "DesktopAlert.h"
#include "EnvioVarios.h"
#include "Locais.h"
#include "Imagens.h"
#include "LocalizarJanela.h"
#include "MenuBarraLateral.h"
#include "Mensagens.h"
#include "Ociosidade.h"
#include "ProcurarConversas.h"
#include "RoteadorConversas.h"
#include "SaveEdit.h"
#include "Sessao.h"
#include "ULogin.h"
#include "UConst.h"
#include "USobre.h"
#include "UUsuario.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QToolButton>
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
constexpr int kPapelOnline = Qt::UserRole + 2;     // the presence last told (a bool)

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

// A person online with a mark in the corner: a yellow clock (away) or a
// red bar (busy).
QPixmap ComMarca(bool ausente)
{
    QPixmap p = imagens::UsuarioOnline(24);
    QPainter pintor(&p);
    pintor.setRenderHint(QPainter::Antialiasing);
    const QRectF marca(13, 13, 10, 10);
    pintor.setPen(QPen(Qt::black, 1));
    pintor.setBrush(ausente ? QColor(0xF2, 0xC0, 0x1E) : QColor(0xD0, 0x20, 0x20));
    pintor.drawEllipse(marca);
    pintor.setPen(QPen(ausente ? Qt::black : Qt::white, 1.6));
    if (ausente) {
        pintor.drawLine(marca.center(), marca.center() + QPointF(0, -3.5));
        pintor.drawLine(marca.center(), marca.center() + QPointF(2.5, 0));
    } else {
        pintor.drawLine(marca.center() + QPointF(-3, 0), marca.center() + QPointF(3, 0));
    }
    return p;
}

// The pictures of the list, drawn once.
const QIcon &IconeLista(int indice)
{
    static const QIcon icones[] = {QIcon(imagens::Usuarios(24)), QIcon(imagens::Usuario(24)),
                                   QIcon(imagens::UsuarioOnline(24)), QIcon(imagens::UsuarioOffline(24)),
                                   QIcon(ComMarca(true)), QIcon(ComMarca(false))};
    return icones[std::clamp(indice, 0, 5)];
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
    // A plain click opens a conversation; Ctrl/Shift-click and Ctrl+A
    // select several (for one message to all of them).
    setSelectionMode(QAbstractItemView::ExtendedSelection);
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

    BtnVarios = new QPushButton(QStringLiteral("Enviar a &vários"), this);
    BtnVarios->setToolTip(QStringLiteral("Enviar mensagem a vários: os usuários selecionados com Ctrl+clique, "
                                         "Shift+clique ou Ctrl+A"));
    BtnTodos = new QPushButton(QStringLiteral("Enviar a &todos"), this);
    BtnEstado = new QToolButton(this);
    BtnEstado->setPopupMode(QToolButton::InstantPopup);
    BtnEstado->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (QAbstractButton *b : {static_cast<QAbstractButton *>(BtnVarios), static_cast<QAbstractButton *>(BtnTodos),
                               static_cast<QAbstractButton *>(BtnEstado)})
        b->setFixedSize(133, 28);
    BtnVarios->setAutoDefault(false);
    BtnTodos->setAutoDefault(false);

    auto *coluna = new QVBoxLayout;
    coluna->setSpacing(6);
    coluna->addWidget(BtnConectar);
    coluna->addWidget(BtnCadastrar);
    coluna->addWidget(BtnVarios);
    coluna->addWidget(BtnTodos);
    coluna->addWidget(BtnEstado);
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
    // Finding what was said in every history (ProcurarConversas.h); its
    // shortcut works in this window too.
    ProcurarConversas1 = PopTrayIcon->addAction(QStringLiteral("Procurar nas conversas"));
    ProcurarConversas1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    addAction(ProcurarConversas1);
    connect(ProcurarConversas1, &QAction::triggered, this, &TFrmVelurin::ProcurarConversas1Click);
    SobreoServidor1 = PopTrayIcon->addAction(QStringLiteral("Sobre o Velurin"));
    IniciarComSessao1 = PopTrayIcon->addAction(QStringLiteral("Iniciar com a sessão"));
    IniciarComSessao1->setCheckable(true);
    EnviarTodos1 = PopTrayIcon->addAction(QStringLiteral("Enviar a todos"));
    // The user's own state: in the tray menu and behind the main window's button.
    auto *estados = new QActionGroup(this);
    EstadoDisponivel1 = new QAction(QStringLiteral("Disponível"), estados);
    EstadoAusente1 = new QAction(QStringLiteral("Ausente"), estados);
    EstadoOcupado1 = new QAction(QStringLiteral("Ocupado"), estados);
    auto *menuEstado = new QMenu(this);
    for (QAction *a : {EstadoDisponivel1, EstadoAusente1, EstadoOcupado1}) {
        a->setCheckable(true);
        PopTrayIcon->addAction(a);
        menuEstado->addAction(a);
    }
    BtnEstado->setMenu(menuEstado);
    N3 = PopTrayIcon->addSeparator();
    Sair1 = PopTrayIcon->addAction(QStringLiteral("Encerrar o Velurin"));

    JvTrayIcon1 = new QSystemTrayIcon(this);
    JvTrayIcon1->setContextMenu(PopTrayIcon);

    FSessao = new TSessao(this);
    FRoteador = new TRoteadorConversas(this);
    connect(FRoteador, &TRoteadorConversas::naoLidaMudou, this, &TFrmVelurin::AtualizarNaoLidas);
    // What the session tells. Each signal is handled before the messaging
    // thread goes on: a message is in its window before its row is
    // acknowledged.
    connect(FSessao, &TSessao::mensagemRecebida, this, [this](const TMsgRecebida &m) { FRoteador->Entregar(m, false); });
    connect(FSessao, &TSessao::avisoRecebido, this, [this](const TMsgRecebida &m) {
        if (!FRoteador->Silencio())
            TocarSom(2);
        FRoteador->Entregar(m, true);
    });
    connect(FSessao, &TSessao::mensagensPendentes, FRoteador, &TRoteadorConversas::Preparar);
    connect(FSessao, &TSessao::presencaMudou, this, &TFrmVelurin::AtualizarUsuario);
    connect(FSessao, &TSessao::notificacao, this, &TFrmVelurin::MostrarAvisoDaSessao);
    // The start and the arrivals: one alert per burst.
    connect(FSessao, &TSessao::iniciada, this, [this] { AnotarNaRajada({}); });
    connect(FSessao, &TSessao::usuarioChegou, this, &TFrmVelurin::AnotarNaRajada);
    connect(FSessao, &TSessao::estadoConexao, this, &TFrmVelurin::AoEstadoConexao);
    // The conversation windows tell when a message cannot reach its partner now.
    connect(FSessao, &TSessao::presencaMudou, FRoteador,
            [this](const TUserStatus &s) { FRoteador->DefinirPresenca(s.Usuario, s.Status.trimmed() == QLatin1String("OK")); });
    connect(FSessao, &TSessao::estadoConexao, FRoteador,
            [this](const TEstadoConexao &e) { FRoteador->DefinirConexao(e.Conectado); });
    // Only scheduled: the messaging thread waits for this to return.
    connect(FSessao, &TSessao::encerramentoPedido, this, &TFrmVelurin::PedirEncerramento);
    // Delivered marks, the others' states.
    connect(FSessao, &TSessao::mensagemEntregue, FRoteador, &TRoteadorConversas::MarcarEntregue);
    connect(FSessao, &TSessao::estadoMudou, this, &TFrmVelurin::AoEstadoDeOutro);
    connect(FRoteador, &TRoteadorConversas::falhaHistorico, this, [](const QString &texto) { ShowDesktopAlert(texto, 2); });
    connect(BtnVarios, &QPushButton::clicked, this, [this] { EnviarAVarios(false); });
    connect(BtnTodos, &QPushButton::clicked, this, [this] { EnviarAVarios(true); });
    connect(EnviarTodos1, &QAction::triggered, this, [this] { EnviarAVarios(true); });
    connect(EstadoDisponivel1, &QAction::triggered, this, [this] { DefinirEstadoProprio(estado::Disponivel); });
    connect(EstadoAusente1, &QAction::triggered, this, [this] { DefinirEstadoProprio(estado::Ausente); });
    connect(EstadoOcupado1, &QAction::triggered, this, [this] { DefinirEstadoProprio(estado::Ocupado); });
    // Away after a while without input, back at the first input; only from
    // an away the program set itself.
    FOciosidade = new TOciosidade(this);
    connect(FOciosidade, &TOciosidade::ociosoMudou, this, [this](bool ocioso) {
        if (ocioso && Logado() && (FEstadoProprio.isEmpty() || FEstadoProprio == estado::Disponivel))
            DefinirEstadoProprio(estado::Ausente, true);
        else if (!ocioso && FAusenteAutomatico)
            DefinirEstadoProprio(estado::Disponivel);
    });
    FOciosidade->DefinirLimite(qint64(MinutosAusente()) * 60000);
    if (!FOciosidade->Disponivel() && MinutosAusente() > 0) {
        // Said once, where the state is chosen.
        const QString sem = QStringLiteral("O \"Ausente\" automático está desligado: este ambiente não informa o "
                                           "tempo sem uso do teclado e do mouse (extensão XScreenSaver do X11).");
        BtnEstado->setToolTip(sem);
        Relatar(sem);
    }
    DefinirEstadoProprio(estado::Disponivel);
    connect(FSessao, &TSessao::encerrada, this, &TFrmVelurin::AoFimDaSessao);

    connect(BtnConectar, &QPushButton::clicked, this, &TFrmVelurin::BtnConectarClick);
    connect(BtnCadastrar, &QPushButton::clicked, this, &TFrmVelurin::BtnCadastrarClick);
    connect(BtnFechar, &QPushButton::clicked, this, &TFrmVelurin::BtnFecharClick);
    // A click with Ctrl or Shift selects, it does not open.
    connect(ListUsuarios, &QListWidget::itemClicked, this, [this] {
        if (!(QGuiApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            ListUsuariosClick();
    });
    // The first click of a double-click opened the conversation; the second
    // press lands on this window, which the window manager then raises and
    // activates: the conversation is brought back to the front with the
    // keyboard.
    connect(ListUsuarios, &QListWidget::itemDoubleClicked, this, [this] { ListUsuariosClick(); });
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

    FRajada = new QTimer(this);
    FRajada->setSingleShot(true);
    connect(FRajada, &QTimer::timeout, this, &TFrmVelurin::MostrarRajada);

    resize(434, 424);
    FormCreate();
}

TFrmVelurin::~TFrmVelurin()
{
    // No more alerts or windows for what the session still reports while
    // it goes; the conversation windows go with the router.
    FSessao->disconnect(this);
    delete FSessao;
    delete FRoteador;
}

QList<TFrmUsuario *> TFrmVelurin::Conversas() const
{
    return FRoteador->Conversas();
}

void TFrmVelurin::FormCreate()
{
    setWindowTitle(kTitulo);
    // The application's title, the header of the desktop alerts.
    DefinirTituloAplicacao(windowTitle());
    setWindowIcon(imagens::IconeAplicacao());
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

void TFrmVelurin::DefinirPausaCiclo(int cicloMs)
{
    FSessao->DefinirPausaCiclo(cicloMs);
}

void TFrmVelurin::DefinirEventos(bool ativos)
{
    FSessao->DefinirEventos(ativos);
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
        StatusTexto->setText(QStringLiteral("Desconectado"));
        BtnConectar->setProperty("Tag", 0);
        BtnConectar->setText(QStringLiteral("&Conectar"));
        DefinirCadeado(Image1);
        AtualizarBandeja();
        return;
    }

    QString usuario;
    bool trocarSenha = false;
    {
        TFrmLogin login(this, FSessao);
        login.FTipoForm = TTipoForm::tfLogin;
        if (login.exec() != QDialog::Accepted || FEncerrando)
            return;
        // The name as the user table holds it, whatever case was typed.
        usuario = login.UsuarioCadastrado();
        trocarSenha = login.TrocarSenha();
    }
    FUsuario = usuario;
    CursorEspera cursor;
    if (IniciarSessao()) {
        BtnConectar->setProperty("Tag", 1);
        BtnConectar->setText(QStringLiteral("&Desconectar"));
        StatusTexto->setText(QStringLiteral("Usuário: ") + FUsuario + QStringLiteral(" - Servidor: ") + FHostName);
        DefinirCadeado(Image2);
        if (trocarSenha) {
            // The administrator gave this password: the server takes no
            // message until the user chose one of its own. Asked once the
            // login is over, in a dialog for the own name.
            ShowDesktopAlert(TextoSenhaProvisoria(FUsuario), 1);
            QTimer::singleShot(0, this, [this, usuario] {
                if (Logado() && FUsuario == usuario && !FEncerrando)
                    Cadastrar(usuario);
            });
        }
    }
    AtualizarBandeja();
}

bool TFrmVelurin::IniciarSessao()
{
    QStringList outros;
    QString erro;
    if (!FSessao->Iniciar(FUsuario, &outros, &erro)) {
        ShowDesktopAlert(erro, 2);
        return false;
    }
    FHostName = FSessao->Servidor();
    FRoteador->DefinirUsuarioLocal(FUsuario);
    // Files: a new TArquivos for each session; the router takes its offers
    // and transfers to the conversations, this window its words.
    if (TArquivos *arquivos = FSessao->Arquivos()) {
        connect(arquivos, &TArquivos::indisponivel, this, [](const QString &texto) { ShowDesktopAlert(texto, 1); });
        connect(arquivos, &TArquivos::notificacao, this,
                [](const QString &texto, bool erro) { ShowDesktopAlert(texto, erro ? 2 : 1); });
    }
    FRoteador->DefinirArquivos(FSessao->Arquivos());
    for (const QString &u : std::as_const(outros))
        AdicionarUsuario(u);
    if (ListUsuarios->count() > 0)
        ListUsuarios->setCurrentRow(0);
    FConectado = true;
    FErroMostrado.clear();
    AtualizarEstadoConexao();
    return true;
}

void TFrmVelurin::FinalizarSessao()
{
    // The session ends in the background; the button waits for it.
    FHostName.clear();
    BtnConectar->setEnabled(false);
    FRoteador->DefinirArquivos(nullptr);
    FSessao->Encerrar(FLimiteThreadMs);
    // What the session announced is shown now, not after the logout.
    if (FRajada->isActive()) {
        FRajada->stop();
        MostrarRajada();
    }
    ListUsuarios->clear();
    FItens.clear();
    FConectado = true;
    AtualizarEstadoConexao();
}

void TFrmVelurin::AoFimDaSessao(const TFimSessao &fim)
{
    BtnConectar->setEnabled(true);
    if (FEncerrando) {
        ConcluirEncerramento(fim);
        return;
    }
    if (fim.restantes > 0)
        ShowDesktopAlert(TextoAguardando(fim.restantes, FUsuario), 1);
}

QListWidgetItem *TFrmVelurin::AdicionarUsuario(const QString &Usuario)
{
    auto *item = new QListWidgetItem(Usuario);
    DefinirImagem(item, imUsuario);
    ListUsuarios->addItem(item);
    FItens.insert(Chave(Usuario), item);
    return item;
}

void TFrmVelurin::AtualizarUsuario(const TUserStatus &status)
{
    if (FEncerrando || !Logado())
        return;
    // Matched by name: positions change as users register and the list is
    // sorted. A name not listed yet (registered after the list was loaded)
    // is added; no entry is ever renamed.
    const QString nome = status.Usuario;
    if (nome.trimmed().isEmpty() || Chave(nome) == Chave(FUsuario))
        return;
    QListWidgetItem *item = FItens.value(Chave(nome));
    if (!item)
        item = AdicionarUsuario(nome);
    item->setData(kPapelOnline, status.Status.trimmed() == QLatin1String("OK"));
    MostrarPresenca(item);
}

void TFrmVelurin::MostrarPresenca(QListWidgetItem *item)
{
    const QString nome = item->text();
    const QString e = FEstadosLista.value(Chave(nome));
    const bool online = item->data(kPapelOnline).toBool();
    item->setToolTip(nome + QStringLiteral(": ") + (online ? estado::Texto(e) : QStringLiteral("offline")));
    // While the server cannot be reached, nobody is known to be online.
    DefinirImagem(item, !FConectado              ? imUsuario
                        : !online                ? imOffline
                        : e == estado::Ausente   ? imAusente
                        : e == estado::Ocupado   ? imOcupado
                                                 : imOnline);
}

void TFrmVelurin::AoEstadoDeOutro(const TEstadoUsuario &e)
{
    FEstadosLista.insert(Chave(e.Usuario), e.Estado);
    FRoteador->DefinirEstado(e.Usuario, e.Estado);
    if (QListWidgetItem *item = FItens.value(Chave(e.Usuario)))
        MostrarPresenca(item);
}

int TFrmVelurin::MinutosAusente()
{
    const QSettings s(PastaConfiguracaoUsuario() + QStringLiteral("velurin.ini"), QSettings::IniFormat);
    bool ok = false;
    const int minutos = s.value(QStringLiteral("Ausente/Minutos"), 10).toInt(&ok);
    return ok && minutos >= 0 ? minutos : 10;
}

void TFrmVelurin::DefinirEstadoProprio(const QString &valor, bool automatico)
{
    FEstadoProprio = valor;
    FAusenteAutomatico = automatico && valor == estado::Ausente;
    FSessao->DefinirEstado(valor);
    FRoteador->DefinirSilencio(valor == estado::Ocupado);
    (valor == estado::Ausente ? EstadoAusente1 : valor == estado::Ocupado ? EstadoOcupado1 : EstadoDisponivel1)
        ->setChecked(true);
    BtnEstado->setText(QStringLiteral("Estado: ") + estado::Texto(valor));
}

void TFrmVelurin::EnviarAVarios(bool todos)
{
    if (!Logado() || FEncerrando)
        return;
    if (FSessao->Ativa() && FSessao->Thread() && !FSessao->VariosDisponivel()) {
        ShowDesktopAlert(QStringLiteral("Mensagens a vários usuários precisam do banco de dados atualizado "
                                        "(o administrador roda scripts/setup-firebird.sh)."),
                         1);
        return;
    }
    QStringList destinos;
    if (todos) {
        for (int i = 0; i < ListUsuarios->count(); ++i)
            destinos << ListUsuarios->item(i)->text();
    } else {
        for (const QListWidgetItem *item : ListUsuarios->selectedItems())
            destinos << item->text();
    }
    if (destinos.isEmpty()) {
        ShowDesktopAlert(todos ? QStringLiteral("Nenhum outro usuário cadastrado.")
                               : QStringLiteral("Selecione os destinatários na lista (Ctrl+clique, Shift+clique "
                                                "ou Ctrl+A)."),
                         1);
        return;
    }
    auto *janela = new TFrmEnvioVarios(this, FSessao, FRoteador, destinos, todos);
    janela->show();
    janela->activateWindow();
}

void TFrmVelurin::BtnCadastrarClick()
{
    Cadastrar();
}

void TFrmVelurin::Cadastrar(const QString &proprio)
{
    QString usuario, senha;
    {
        TFrmLogin cadastro(this, FSessao);
        cadastro.FTipoForm = TTipoForm::tfCadastro;
        cadastro.FixarUsuario(proprio);
        if (cadastro.exec() != QDialog::Accepted || FEncerrando)
            return;
        usuario = cadastro.EditUsuario->text();
        senha = cadastro.EditSenha->text();
    }
    // Only the user logged in here may give its own name a new password;
    // any other name that exists is refused. The session goes on untouched.
    CursorEspera cursor;
    const TResposta resposta = FSessao->Cadastrar(usuario, senha);
    if (!resposta.aceita()) {
        if (const QString erro = TextoResultado(resposta); !erro.isEmpty())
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

TFrmUsuario *TFrmVelurin::LocalizarConversa(const QString &Usuario) const
{
    return FRoteador->Conversa(Usuario);
}

void TFrmVelurin::AbrirConversa(const QString &Usuario)
{
    if (!FEncerrando)
        FRoteador->Abrir(Usuario);
}

void TFrmVelurin::AtualizarNaoLidas(TFrmUsuario *conversa, bool naoLida)
{
    FNaoLidas.removeAll(QPointer<TFrmUsuario>(conversa));
    FNaoLidas.removeAll(QPointer<TFrmUsuario>());
    if (naoLida)
        FNaoLidas.append(conversa);
    AtualizarBandeja();
}

void TFrmVelurin::AoEstadoConexao(const TEstadoConexao &estado)
{
    FErroConexao = estado.Erro;
    if (FConectado != estado.Conectado) {
        FConectado = estado.Conectado;
        AtualizarEstadoConexao();
    }
}

void TFrmVelurin::MostrarAvisoDaSessao(const QString &texto, bool erro)
{
    if (FEncerrando) {
        // The windows are gone: the last words go to standard error.
        if (erro)
            Relatar(texto);
        return;
    }
    if (erro) {
        // While the server cannot be reached, the same error once.
        if (FConectado || texto != FErroMostrado)
            ShowDesktopAlert(texto, 2);
        FErroMostrado = texto;
    } else {
        ShowDesktopAlert(texto, 1);
    }
}

void TFrmVelurin::AnotarNaRajada(const QString &chegada)
{
    if (FEncerrando)
        return;
    // Held for the rest of its burst: each notice gives the next one
    // JanelaRajadaMs more, up to EsperaRajadaMs since the first.
    if (!FRajada->isActive())
        FInicioRajada.start();
    if (chegada.isNull())
        FInicioNaRajada = true;
    else if (!FChegadas.contains(chegada))
        FChegadas << chegada;
    const qint64 restante = EsperaRajadaMs - FInicioRajada.elapsed();
    FRajada->start(int(std::clamp<qint64>(restante, 0, JanelaRajadaMs)));
}

QString TFrmVelurin::TextoChegadas(const QStringList &usuarios)
{
    const qsizetype n = usuarios.size();
    if (n == 0)
        return {};
    if (n == 1)
        return TextoChegada(usuarios.first());
    QString nomes;
    if (n <= 3)
        nomes = usuarios.mid(0, n - 1).join(QStringLiteral(", ")) + QStringLiteral(" e ") + usuarios.last();
    else
        nomes = usuarios[0] + QStringLiteral(", ") + usuarios[1] + QStringLiteral(" e mais %1").arg(n - 2);
    return nomes + QStringLiteral(" conectados...");
}

void TFrmVelurin::MostrarRajada()
{
    const QStringList chegadas = FChegadas;
    const bool inicio = FInicioNaRajada;
    DescartarRajada();
    if (chegadas.size() > 1) {
        QString texto = TextoChegadas(chegadas);
        if (inicio)
            texto.prepend(TextoInicio() + u'\n');
        ShowDesktopAlert(texto, 1);
        return;
    }
    // As without a burst: the start notice, then the one arrival.
    if (inicio)
        ShowDesktopAlert(TextoInicio(), 1);
    if (!chegadas.isEmpty())
        ShowDesktopAlert(TextoChegadas(chegadas), 1);
}

void TFrmVelurin::DescartarRajada()
{
    FRajada->stop();
    FChegadas.clear();
    FInicioNaRajada = false;
}

void TFrmVelurin::AtualizarEstadoConexao()
{
    if (FConectado) {
        FErroMostrado.clear();
        StatusConexao->clear();
        StatusConexao->hide();
    } else {
        StatusConexao->setText(QStringLiteral("Servidor inacessível"));
        StatusConexao->setToolTip(FErroConexao);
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

void TFrmVelurin::ProcurarConversas1Click()
{
    // One dialog for the window's life. A result opens its conversation as
    // a click on the name does, with the find bar on the line found.
    auto *procura = findChild<TFrmProcurarConversas *>();
    if (!procura) {
        procura = new TFrmProcurarConversas(this);
        connect(procura, &TFrmProcurarConversas::abrirPedido, this,
                [this](const QString &parceiro, int linha, const QString &termo) {
                    if (FEncerrando)
                        return;
                    AbrirConversa(parceiro);
                    if (TFrmUsuario *conversa = LocalizarConversa(parceiro))
                        conversa->AbrirProcura(termo, linha);
                });
    }
    RestaurarJanela(procura);
}

void TFrmVelurin::SobreoServidor1Click()
{
    TFrmSobre sobre(this);
    sobre.exec();
}

void TFrmVelurin::Sair1Click()
{
    PedirEncerramento();
}

// ---- the exit ------------------------------------------------------------

void TFrmVelurin::PedirEncerramento()
{
    if (FEncerrando)
        return;
    FEncerrando = true;
    // From the event loop: the request may come from inside a signal the
    // messaging thread is waiting on, or from a dialog about to return.
    QTimer::singleShot(0, this, &TFrmVelurin::ExecutarEncerramento);
}

void TFrmVelurin::ExecutarEncerramento()
{
    emit encerramentoIniciado();
    FRelogioSaida.start();

    // 1. The windows go at once, questions and dialogs included (a hidden
    // dialog ends its own loop); the alerts on the screen stay.
    JvTrayIcon1->hide();
    FVigiaBandeja->stop();
    DescartarRajada();
    FRoteador->DefinirSemMostrar(true);
    const QWidgetList janelas = QApplication::topLevelWidgets();
    for (QWidget *w : janelas)
        if (w->isVisible() && !qobject_cast<TDesktopAlert *>(w))
            w->hide();

    // 2. The conversations are written before anything may hang.
    GravarHistoricos(false, FFalhasHistorico);

    // 3. The session writes what is queued and the user's departure while
    // its time allows; what arrives meanwhile still lands in the (hidden)
    // windows, which are written again when it is done. A logout under way
    // is that same end.
    FSessao->Encerrar(FLimiteThreadMs);
}

void TFrmVelurin::ConcluirEncerramento(const TFimSessao &fim)
{
    GravarHistoricos(true, FFalhasHistorico);

    // 4. What was not written is said, and the exit status tells it.
    QStringList relato;
    for (const QString &f : std::as_const(FFalhasHistorico))
        relato << f;
    if (fim.restantes > 0)
        relato << TextoAguardando(fim.restantes, FUsuario);
    for (const QString &linha : std::as_const(relato))
        Relatar(linha);
    if (!fim.saidaRegistrada && fim.restantes == 0)
        Relatar(QStringLiteral("a saída de %1 não pôde ser registrada no servidor.").arg(FUsuario));
    FCodigoSaida = (relato.isEmpty() && fim.saidaRegistrada) ? 0 : 1;

    int restante = 0;
    if (!relato.isEmpty()) {
        // On the screen for a moment, within the exit's time.
        restante = std::max<int>(1500, FLimiteTotalMs - int(FRelogioSaida.elapsed()));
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
