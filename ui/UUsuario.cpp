#include "UUsuario.h"

#include "ArquivoSeguro.h"
#include "Arquivos.h"
#include "BarraProcura.h"
#include "DesktopAlert.h"
#include "Imagens.h"
#include "Locais.h"
#include "LocalizarJanela.h"
#include "Mensagens.h"
#include "PainelArquivos.h"
#include "UConst.h"
#include "Win1252.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velurin {
namespace {

const QString kCrLf = QStringLiteral("\r\n");

// Turns CR LF, lone CR and lone LF into `quebra`.
QString UnificarQuebras(const QString &texto, const QString &quebra)
{
    QString r;
    r.reserve(texto.size());
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto.at(i);
        if (c == u'\r') {
            if (i + 1 < texto.size() && texto.at(i + 1) == u'\n')
                ++i;
            r += quebra;
        } else if (c == u'\n') {
            r += quebra;
        } else {
            r += c;
        }
    }
    return r;
}

// The text of an edit as typed: paragraph and line separators become LF,
// nothing else is changed (no-break spaces stay).
QString TextoBruto(const QPlainTextEdit *edit)
{
    QString t = edit->document()->toRawText();
    t.replace(QChar::ParagraphSeparator, u'\n');
    t.replace(QChar::LineSeparator, u'\n');
    return t;
}

// The long time format without the time zone, as the user's clock shows it.
QString FormatoHoraLonga(const QLocale &local)
{
    const QString formato = local.timeFormat(QLocale::LongFormat);
    QString r;
    bool aspas = false;
    for (qsizetype i = 0; i < formato.size(); ++i) {
        const QChar c = formato.at(i);
        if (c == u'\'') {
            aspas = !aspas;
            r += c;
        } else if (!aspas && c == u't') {
            while (i + 1 < formato.size() && formato.at(i + 1) == u't')
                ++i;
            if (r.endsWith(u' '))
                r.chop(1);
            else if (i + 1 < formato.size() && formato.at(i + 1) == u' ')
                ++i;
        } else {
            r += c;
        }
    }
    return r.trimmed();
}

// The first character (a whole code point) that Windows-1252 lacks.
QString PrimeiroInvalido(const QString &texto)
{
    for (qsizetype i = 0; i < texto.size(); ++i) {
        qsizetype n = 1;
        if (texto.at(i).isHighSurrogate() && i + 1 < texto.size() && texto.at(i + 1).isLowSurrogate())
            n = 2;
        const QString c = texto.mid(i, n);
        if (!win1252::canEncode(c))
            return c;
        i += n - 1;
    }
    return {};
}

bool Hex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

QString Escape(char16_t c)
{
    return QStringLiteral("%%1").arg(int(c), 2, 16, QLatin1Char('0')).toUpper();
}

// The partner's name as a file-name part. Path characters (/ and \), runs of
// two or more dots and control characters become %XX; a % is escaped only
// where it would read as such an escape. Any other name stays as it is.
QString NomeParaHistorico(const QString &nome)
{
    QString r;
    const qsizetype n = nome.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = nome.at(i);
        const bool pontos = c == u'.' && ((i > 0 && nome.at(i - 1) == u'.') || (i + 1 < n && nome.at(i + 1) == u'.'));
        if (c == u'/' || c == u'\\' || pontos || c.category() == QChar::Other_Control)
            r += Escape(c.unicode());
        else if (c == u'%' && i + 2 < n && Hex(nome.at(i + 1)) && Hex(nome.at(i + 2)))
            r += Escape(c.unicode());
        else
            r += c;
    }
    return r;
}

// A check box whose text wraps within its width (133 pixels, two lines).
class TCaixaQuebrada : public QCheckBox
{
public:
    TCaixaQuebrada(const QString &texto, QWidget *parent)
        : QCheckBox(texto, parent)
    {
        setFixedWidth(133);
        setMinimumHeight(37);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override
    {
        return QSize(133, qMax(37, areaTexto(QRect(0, 0, 133, 1000)).height() + 4));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter p(this);
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const QString texto = opt.text;
        opt.text.clear();
        QStyleOptionButton indicador = opt;
        const QRect ind = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
        indicador.rect = QRect(ind.x(), 2, ind.width(), ind.height());
        p.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicador);
        const QRect r = retanguloTexto();
        p.drawItemText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic, palette(),
                       isEnabled(), texto, QPalette::WindowText);
        if (hasFocus()) {
            QStyleOptionFocusRect foco;
            foco.initFrom(this);
            foco.rect = areaTexto(r).adjusted(-1, 0, 1, 1);
            p.drawPrimitive(QStyle::PE_FrameFocusRect, foco);
        }
    }
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

private:
    QRect retanguloTexto() const
    {
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const int x = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this).x();
        return QRect(x, 2, width() - x, height() - 2);
    }
    QRect areaTexto(const QRect &r) const
    {
        QStyleOptionButton opt;
        initStyleOption(&opt);
        const int x = style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, this).x();
        const QRect livre(x, r.y() + 2, 133 - x, r.height());
        return fontMetrics().boundingRect(livre, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
    }
};

QString TextoErroSistema(int numero)
{
    return QString::fromLocal8Bit(std::strerror(numero));
}

// An append in progress is marked on the file itself (an extended
// attribute: the lengths before and after it), so that a crash in the
// middle of a write, which may leave part of it (a write that spans pages
// stops at a fatal signal), can be undone when the file is next read.
constexpr char kMarcaAcrescimo[] = "user.velurin.acrescimo";

enum class TAcrescimo { Feito, Mudou, Falhou };

// How a history begins tells how it was stored: a byte-order mark, or
// none (Windows-1252).
TCodificacao CodificacaoPelaMarca(const QByteArray &inicio)
{
    if (inicio.startsWith("\xEF\xBB\xBF"))
        return TCodificacao::Utf8;
    if (inicio.startsWith("\xFF\xFE"))
        return TCodificacao::Utf16LE;
    if (inicio.startsWith("\xFE\xFF"))
        return TCodificacao::Utf16BE;
    return TCodificacao::Ansi;
}

// Appends `dados` to the history at `caminho`, which must still be the
// `tamanho` bytes this window knows; on the disk (fdatasync) before it
// returns. Mudou when the file is gone or has another length (someone else
// changed it): nothing is written. Falhou, with the errno in *numero, when
// the write or the flush failed: the file is cut back to `tamanho`, so it
// is byte for byte what it was.
TAcrescimo AcrescentarArquivo(const QString &caminho, const QByteArray &dados, qint64 tamanho, int *numero)
{
    const QByteArray nome = QFile::encodeName(caminho);
    // O_NONBLOCK: a FIFO put in the file's place does not hold the window.
    const int fd = ::open(nome.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *numero = errno;
        return *numero == ENOENT ? TAcrescimo::Mudou : TAcrescimo::Falhou;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != tamanho) {
        ::close(fd);
        return TAcrescimo::Mudou;
    }
    // Without extended attributes (some file systems) only the mark is missing.
    const QByteArray marca = QByteArray::number(tamanho) + ' ' + QByteArray::number(tamanho + dados.size());
    ::fsetxattr(fd, kMarcaAcrescimo, marca.constData(), size_t(marca.size()), 0);
    int erro = EscreverTudo(fd, dados);
    if (!erro && ::fdatasync(fd) != 0)
        erro = errno;
    if (erro) {
        if (::ftruncate(fd, tamanho) == 0)
            ::fdatasync(fd);
        ::close(fd);
        *numero = erro;
        return TAcrescimo::Falhou;
    }
    if (::close(fd) != 0) {
        // Written and flushed, but not known to be: the next write is whole.
        *numero = errno;
        return TAcrescimo::Falhou;
    }
    return TAcrescimo::Feito;
}

// A history whose last append was cut short goes back to its length before
// that append (the message is whole in the window, or comes again: a
// received row was not acknowledged).
void DesfazerAcrescimoInterrompido(const QString &caminho)
{
    const QByteArray nome = QFile::encodeName(caminho);
    const int fd = ::open(nome.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    char marca[64] = {};
    const ssize_t n = ::fgetxattr(fd, kMarcaAcrescimo, marca, sizeof marca - 1);
    struct stat info {};
    if (n > 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const QList<QByteArray> partes = QByteArray(marca, n).split(' ');
        bool ok1 = false, ok2 = false;
        const qint64 antes = partes.value(0).toLongLong(&ok1), depois = partes.value(1).toLongLong(&ok2);
        if (ok1 && ok2 && partes.size() == 2 && antes < info.st_size && info.st_size < depois
            && ::ftruncate(fd, antes) == 0)
            ::fdatasync(fd);
    }
    ::close(fd);
}

// True when the text holds nothing but blanks and control characters.
bool SoBrancos(const QString &texto)
{
    for (const QChar c : texto) {
        if (c.unicode() > u' ')
            return false;
    }
    return true;
}

} // namespace

// ---- TMemo ---------------------------------------------------------------

TMemo::TMemo(QWidget *parent)
    : QPlainTextEdit(parent)
{
    QScrollBar *barra = verticalScrollBar();
    connect(barra, &QScrollBar::valueChanged, this, [this, barra](int valor) { FNoFim = valor >= barra->maximum(); });
    connect(barra, &QScrollBar::rangeChanged, this, [this, barra](int, int maximo) {
        if (FNoFim)
            barra->setValue(maximo);
    });
}

int TMemo::LinhasCount() const
{
    return FSemLinhas ? 0 : document()->blockCount();
}

QStringList TMemo::Linhas() const
{
    if (FSemLinhas)
        return {};
    return TextoBruto(this).split(u'\n');
}

void TMemo::AdicionarLinha(const QString &linha)
{
    AdicionarLinhas({linha});
}

QString TMemo::AdicionarLinhas(const QStringList &linhas)
{
    if (linhas.isEmpty())
        return {};
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The new lines begin in the last block while there are none, else in
    // blocks of their own after it.
    const int primeiro = FSemLinhas ? 0 : document()->blockCount();
    cursor.beginEditBlock();
    for (const QString &linha : linhas) {
        if (!FSemLinhas)
            cursor.insertBlock();
        cursor.insertText(UnificarQuebras(linha, QStringLiteral("\n")));
        FSemLinhas = false;
    }
    cursor.endEditBlock();
    QTextCursor fim(document());
    fim.movePosition(QTextCursor::End);
    setTextCursor(fim);
    ensureCursorVisible();

    // What Texto() now has more, read back from the document as Texto()
    // reads it (a line separator also ends a line).
    QString acrescimo;
    for (QTextBlock b = document()->findBlockByNumber(primeiro); b.isValid(); b = b.next()) {
        QString t = b.text();
        t.replace(QChar::LineSeparator, kCrLf);
        acrescimo += t + kCrLf;
    }
    return acrescimo;
}

QString TMemo::Texto() const
{
    const QStringList linhas = Linhas();
    QString r;
    for (const QString &l : linhas)
        r += l + kCrLf;
    return r;
}

void TMemo::DefinirTexto(const QString &texto)
{
    QString t = UnificarQuebras(texto, QStringLiteral("\n"));
    if (t.endsWith(u'\n'))
        t.chop(1);
    const bool vazio = texto.isEmpty();
    setPlainText(t);
    FSemLinhas = vazio;
    QTextCursor fim(document());
    fim.movePosition(QTextCursor::End);
    setTextCursor(fim);
    ensureCursorVisible();
}

void TMemo::Limpar()
{
    clear();
    FSemLinhas = true;
}

// ---- TFrmUsuario ---------------------------------------------------------

TFrmUsuario::TFrmUsuario(QWidget *owner)
    : QWidget(owner, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Velurin - Versão 1.02"));
    setWindowRole(QStringLiteral("TFrmUsuario"));   // the form class, for the window system
    setWindowIcon(imagens::IconeAplicacao());
    QFont fonte(QStringLiteral("Tahoma"));
    fonte.setPixelSize(11);
    setFont(fonte);

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Panel1->setLineWidth(2);

    BtnAviso = new QPushButton(imagens::ChamarAtencao(24), QStringLiteral("&Chamar a Atenção"), Panel1);
    BtnAviso->setIconSize(QSize(24, 24));
    BtnAviso->setFixedSize(145, 33);
    BtnAviso->setDefault(true);

    EditRecebido = new TMemo(Panel1);
    EditRecebido->setReadOnly(true);
    EditRecebido->setTabChangesFocus(true);
    EditRecebido->setMinimumSize(200, 80);
    QFont fonteRecebido(QStringLiteral("Tahoma"));
    fonteRecebido.setPixelSize(13);
    fonteRecebido.setBold(true);
    EditRecebido->setFont(fonteRecebido);
    QPalette paleta = EditRecebido->palette();
    paleta.setColor(QPalette::Text, Qt::blue);
    EditRecebido->setPalette(paleta);
    EditRecebido->setContextMenuPolicy(Qt::CustomContextMenu);

    Label2 = new QLabel(QStringLiteral("&Menssagem recebida"), Panel1);
    Label2->setBuddy(EditRecebido);

    EditMenssagem = new QPlainTextEdit(Panel1);
    EditMenssagem->setTabChangesFocus(true);
    EditMenssagem->setFixedHeight(140);
    EditMenssagem->installEventFilter(this);

    Label3 = new QLabel(QStringLiteral("&Menssagem enviada"), Panel1);
    Label3->setBuddy(EditMenssagem);

    LabelSituacao = new QLabel(Panel1);
    LabelSituacao->setWordWrap(true);
    LabelSituacao->setTextFormat(Qt::PlainText);
    QPalette paletaSituacao = LabelSituacao->palette();
    paletaSituacao.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    LabelSituacao->setPalette(paletaSituacao);
    LabelSituacao->hide();

    BtnArquivo = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), QStringLiteral("Enviar &arquivo..."), Panel1);
    BtnArquivo->setIconSize(QSize(20, 20));
    BtnArquivo->setFixedSize(145, 33);
    BtnArquivo->setEnabled(false);
    BtnArquivo->setToolTip(QStringLiteral("Conecte-se para enviar arquivos."));

    // The files offered and the transfers, above the typing box.
    PainelArquivos = new TPainelArquivos(Panel1);
    PainelArquivos->DefinirRetornoFoco(EditMenssagem);

    auto *botoesTopo = new QHBoxLayout;
    botoesTopo->setSpacing(6);
    botoesTopo->addStretch(1);
    botoesTopo->addWidget(BtnArquivo);
    botoesTopo->addWidget(BtnAviso);

    auto *grade = new QGridLayout(Panel1);
    grade->setContentsMargins(8, 8, 14, 12);
    grade->setVerticalSpacing(4);
    grade->addLayout(botoesTopo, 0, 0);
    grade->addWidget(Label2, 1, 0);
    grade->addWidget(EditRecebido, 2, 0);
    grade->addItem(new QSpacerItem(0, 4), 3, 0);
    grade->addWidget(PainelArquivos, 4, 0);
    grade->addWidget(LabelSituacao, 5, 0);
    grade->addWidget(Label3, 6, 0);
    grade->addWidget(EditMenssagem, 7, 0);
    grade->setRowStretch(2, 1);

    BtnFechar = new QPushButton(imagens::Fechar(32), QStringLiteral("Fechar"), this);
    BtnFechar->setIconSize(QSize(32, 32));
    BtnFechar->setFixedSize(133, 49);

    CheckSomReceber = new TCaixaQuebrada(QStringLiteral("Habilitar som ao receber uma mensagem"), this);
    CheckSomEnviar = new TCaixaQuebrada(QStringLiteral("Habilitar som ao enviar uma mensagem"), this);
    CheckSomReceber->setChecked(true);
    CheckSomEnviar->setChecked(false);

    auto *coluna = new QVBoxLayout;
    coluna->setSpacing(6);
    coluna->addWidget(BtnFechar);
    coluna->addSpacing(13);
    coluna->addWidget(CheckSomReceber);
    coluna->addWidget(CheckSomEnviar);
    coluna->addStretch(1);

    StatusBar = new QStatusBar(this);
    StatusTexto = new QLabel(StatusBar);
    StatusBar->addWidget(StatusTexto, 1);
    LabelEntrega = new QLabel(StatusBar);
    LabelEntrega->setObjectName(QStringLiteral("LabelEntrega"));
    StatusBar->addPermanentWidget(LabelEntrega);

    auto *corpo = new QHBoxLayout;
    corpo->setContentsMargins(8, 8, 8, 8);
    corpo->setSpacing(6);
    corpo->addWidget(Panel1, 1);
    corpo->addLayout(coluna);

    auto *principal = new QVBoxLayout(this);
    principal->setContentsMargins(0, 0, 0, 0);
    principal->setSpacing(0);
    principal->addLayout(corpo, 1);
    principal->addWidget(StatusBar);

    PopupMenu1 = new QMenu(this);
    Excluirhistoricodasconversas1 = PopupMenu1->addAction(QStringLiteral("Excluir histórico das conversas"));

    AtualizarOrdemTab();

    // Esc closes the window, as Fechar does.
    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &TFrmUsuario::BtnFecharClick);

    FStatusTimer = new QTimer(this);
    FStatusTimer->setSingleShot(true);
    connect(FStatusTimer, &QTimer::timeout, this, [this] { DefinirStatus(StatusPadrao()); });

    connect(BtnFechar, &QPushButton::clicked, this, &TFrmUsuario::BtnFecharClick);
    connect(BtnAviso, &QPushButton::clicked, this, &TFrmUsuario::BtnAvisoClick);
    connect(BtnArquivo, &QPushButton::clicked, this, &TFrmUsuario::EscolherArquivos);
    connect(PainelArquivos, &TPainelArquivos::linhasMudaram, this, &TFrmUsuario::AtualizarOrdemTab);
    connect(PainelArquivos, &TPainelArquivos::salvarPedido, this,
            [this](qint32 arquivo) { SalvarOferta(arquivo, PastaDownloads(), false); });
    connect(PainelArquivos, &TPainelArquivos::salvarComoPedido, this, [this](qint32 arquivo, const QString &nome) {
        const QString caminho = QFileDialog::getSaveFileName(
            this, QStringLiteral("Salvar o arquivo de %1").arg(FUserRemoto),
            QDir(PastaDownloads()).filePath(NomeSeguro(nome)));
        if (!caminho.isEmpty())
            SalvarOferta(arquivo, caminho, true);
    });
    connect(PainelArquivos, &TPainelArquivos::recusarPedido, this, [this](qint32 arquivo) {
        if (!FArquivos)
            return;
        FArquivos->Recusar(arquivo);
        PainelArquivos->MarcarRecusada(arquivo);
        emit ofertaDecidida(arquivo);
    });
    connect(PainelArquivos, &TPainelArquivos::cancelarPedido, this, [this](quint64 chave) {
        if (FArquivos)
            FArquivos->Cancelar(chave);
    });
    // Files dropped anywhere on the window are sent, also on the two
    // boxes of text (which would otherwise take a file's name as text).
    setAcceptDrops(true);
    EditRecebido->installEventFilter(this);
    EditRecebido->viewport()->installEventFilter(this);
    EditMenssagem->viewport()->installEventFilter(this);
    connect(Excluirhistoricodasconversas1, &QAction::triggered, this,
            &TFrmUsuario::Excluirhistoricodasconversas1Click);
    connect(EditRecebido, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        // The memo's own menu, with the history entry of the window's menu.
        std::unique_ptr<QMenu> menu(EditRecebido->createStandardContextMenu(p));
        menu->addSeparator();
        menu->addAction(Excluirhistoricodasconversas1);
        menu->exec(EditRecebido->viewport()->mapToGlobal(p));
    });

    // Ctrl+F: finding in the conversation (BarraProcura.h).
    BarraProcura = new TBarraProcura(EditRecebido, EditMenssagem);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, BarraProcura,
            &TBarraProcura::Abrir);

    resize(708, 424);
    FormCreate();
}

TFrmUsuario::~TFrmUsuario() = default;

void TFrmUsuario::FormCreate()
{
    EditRecebido->Limpar();
    EditMenssagem->clear();
    FUserLocal.clear();
    FUserRemoto.clear();
}

void TFrmUsuario::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FMapeada.start();
    if (!event->spontaneous()) {
        Preparar();
        // Placed on its first show, also when it was prepared before (a
        // window that received while still hidden).
        if (!FPosicionada) {
            FPosicionada = true;
            Posicionar();
        }
    }
}

void TFrmUsuario::Preparar()
{
    // Hiding and showing the window again never repeats its first show.
    if (FMostrada)
        return;
    FMostrada = true;
    FormShow();
}

void TFrmUsuario::FormShow()
{
    setWindowTitle(FUserRemoto);
    DefinirStatus(StatusPadrao());
    EditMenssagem->setFocus();
    CarregarHistorico();
}

QString TFrmUsuario::StatusPadrao() const
{
    return QStringLiteral("Usuário Local: ") + FUserLocal + QStringLiteral(" - Usuário Remoto: ") + FUserRemoto;
}

void TFrmUsuario::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    GuardarLugar();
}

// Openbox 3.6 flashes the frame of a window that asks for attention on a
// timer of 600 ms for 5 s, and does not stop that timer when the window
// goes: a window unmapped or destroyed while it may still be flashing (or
// less than one tick after it stopped) makes the window manager read freed
// memory and crash. So a window that asked for attention takes the request
// back first and goes only once the window manager has certainly stopped.
namespace {
constexpr int kPiscaMs = 5000 + 600 + 400;     // flashing, one tick, margin
constexpr int kParadaMs = 600 + 150;           // one tick after it is stopped, margin
} // namespace

int TFrmUsuario::EsperaParaSumir()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    if (FAlertada.isValid()) {
        if (FAlertada.elapsed() >= kPiscaMs) {
            FAlertada.invalidate();     // it stopped by itself
        } else {
            LimparAlerta(this);
            FAlertada.invalidate();
            FAlertaRetirada.start();
        }
    }
    if (FAlertaRetirada.isValid() && FAlertaRetirada.elapsed() < kParadaMs)
        return int(kParadaMs - FAlertaRetirada.elapsed());
    return 0;
}

void TFrmUsuario::setVisible(bool visivel)
{
    if (!visivel && isVisible()) {
        if (const int espera = EsperaParaSumir(); espera > 0) {
            FOcultacaoPendente = true;
            QTimer::singleShot(espera, this, [this] {
                if (FOcultacaoPendente)
                    setVisible(false);
            });
            return;
        }
    }
    FOcultacaoPendente = false;
    QWidget::setVisible(visivel);
}

void TFrmUsuario::closeEvent(QCloseEvent *event)
{
    // FormClose: a history that cannot be written keeps the window open.
    QString erro;
    if (!SalvarHistorico(&erro)) {
        ShowDesktopAlert(erro, 2);
        event->ignore();
        return;
    }
    // Written; the window itself goes once the window manager may let it
    // (see EsperaParaSumir).
    if (const int espera = EsperaParaSumir(); espera > 0) {
        event->ignore();
        QTimer::singleShot(espera, this, [this] { close(); });
        return;
    }
    GuardarLugar();
    MarcarJanelaFechada(this);
    // Written and going: what arrives from now on belongs to a new window.
    MarcarNaoLida(false);
    event->accept();
    emit fechada();
}

void TFrmUsuario::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Seen: the user has the window in front of them (and the window
    // manager stops asking for attention for it).
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        MarcarNaoLida(false);
        if (FAlertada.isValid()) {
            FAlertada.invalidate();
            FAlertaRetirada.start();
        }
    }
}

bool TFrmUsuario::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == EditRecebido->viewport() || watched == EditMenssagem->viewport() || watched == EditRecebido
         || watched == EditMenssagem)
        && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)
        && TratarArrasto(event))
        return true;
    if (watched == EditMenssagem && event->type() == QEvent::KeyPress) {
        const auto *tecla = static_cast<QKeyEvent *>(event);
        if (tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter) {
            // Shift+Enter starts a new line of the message; Enter with any
            // other modifiers sends, and never leaves a line break.
            if ((tecla->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier)
                EditMenssagem->insertPlainText(QStringLiteral("\n"));
            else
                EditMenssagemKeyDown();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmUsuario::contextMenuEvent(QContextMenuEvent *event)
{
    PopupMenu1->exec(event->globalPos());
}

void TFrmUsuario::BtnFecharClick()
{
    close();
}

void TFrmUsuario::BtnAvisoClick()
{
    if (EnviarMensagem(QStringLiteral("AVS"), QStringLiteral("Aviso...")))
        StatusTemporario(QStringLiteral("Atenção enviada a ") + FUserRemoto);
}

void TFrmUsuario::EditMenssagemKeyDown()
{
    const QString texto = UnificarQuebras(TextoBruto(EditMenssagem), kCrLf);
    if (SoBrancos(texto))
        return;
    const QString invalido = PrimeiroInvalido(texto);
    if (!invalido.isEmpty()) {
        // The database stores texts in Windows-1252; such a text would be
        // refused there. It stays in the box for the user to change.
        ShowDesktopAlert(QStringLiteral("A mensagem não foi enviada: ") + TextoCaractereRecusado(invalido), 1);
        EditMenssagem->setFocus();
        return;
    }
    // Shown as sent only once it is kept; otherwise the text stays typed.
    quint64 seq = 0;
    if (!EnviarMensagem(QStringLiteral("MSG"), texto, &seq)) {
        EditMenssagem->setFocus();
        return;
    }
    FUltimaEnviada = seq;
    FEntregueEm = QTime();
    AtualizarEntrega();
    GuardarNoHistorico(EditRecebido->AdicionarLinhas(
        {QString(), CarimboAgora(QDateTime::currentDateTime()) + QStringLiteral(" - ") + FUserLocal, texto}));
    EditMenssagem->clear();
    EditMenssagem->setFocus();
    if (CheckSomEnviar->isChecked())
        TocarSom(1);
}

bool TFrmUsuario::EnviarMensagem(const QString &Cmd, const QString &Texto, quint64 *seq)
{
    QString erro;
    if (EnfileirarMsg(FUserLocal, FUserRemoto, Cmd, Texto, &erro, {}, seq))
        return true;
    const QString oque = Cmd == QLatin1String("AVS") ? QStringLiteral("A chamada de atenção não foi enviada")
                                                     : QStringLiteral("A mensagem não foi enviada");
    ShowDesktopAlert(oque + (erro.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + erro), 2);
    return false;
}

QString TFrmUsuario::CabecalhoPara(const QDate &data, const QTime &hora, const QString &autor, const QString &para,
                                  const QString &leitor)
{
    const QString marca = TextoPara(para, leitor);
    return Cabecalho(data, hora, autor) + (marca.isEmpty() ? QString() : QStringLiteral(" (") + marca + u')');
}

void TFrmUsuario::RegistrarEnviada(const QString &texto, const QString &para, quint64 seq)
{
    const QDateTime agora = QDateTime::currentDateTime();
    GuardarNoHistorico(EditRecebido->AdicionarLinhas(
        {QString(), CabecalhoPara(agora.date(), agora.time(), FUserLocal, para, FUserRemoto), texto}));
    FUltimaEnviada = seq;
    FEntregueEm = QTime();
    AtualizarEntrega();
}

bool TFrmUsuario::AnexarSemJanela(const QString &parceiro, const QStringList &linhas, QString *erro)
{
    const QString nome = ArquivoHistorico(parceiro);
    QFile arquivo(nome);
    QByteArray inicio;
    qint64 tamanho = 0;
    if (arquivo.open(QIODevice::ReadOnly)) {
        inicio = arquivo.read(3);
        tamanho = arquivo.size();
        arquivo.close();
    }
    const TCodificacao codificacao = CodificacaoPelaMarca(inicio);
    // As a window's text is written: every line ends in CR LF.
    QString texto;
    for (const QString &l : linhas)
        texto += UnificarQuebras(l, kCrLf) + kCrLf;
    QString motivo;
    if (tamanho == 0) {
        if (GravarArquivo(nome, Codificar(texto, codificacao, true), &motivo))
            return true;
    } else {
        int numero = 0;
        const TAcrescimo r = AcrescentarArquivo(nome, Codificar(texto, codificacao, false), tamanho, &numero);
        if (r == TAcrescimo::Feito)
            return true;
        motivo = r == TAcrescimo::Mudou ? QStringLiteral("o arquivo mudou enquanto era gravado") : TextoErroSistema(numero);
    }
    if (erro)
        *erro = QStringLiteral("O histórico da conversa com %1 não foi gravado (%2): %3")
                    .arg(parceiro, QDir::toNativeSeparators(nome), motivo);
    return false;
}

void TFrmUsuario::MarcarEntregue(quint64 seq)
{
    if (seq == 0 || seq != FUltimaEnviada)
        return;
    FEntregueEm = QTime::currentTime();
    AtualizarEntrega();
}

QString TFrmUsuario::Entrega() const
{
    return LabelEntrega->text();
}

void TFrmUsuario::AtualizarEntrega()
{
    QString texto;
    if (FUltimaEnviada == 0)
        texto.clear();
    else if (FEntregueEm.isValid())
        texto = QStringLiteral("Entregue às %1").arg(FEntregueEm.toString(QStringLiteral("HH:mm:ss")));
    else if (FPresenca == TPresenca::Offline)
        texto = QStringLiteral("Aguarda o próximo login de %1").arg(FUserRemoto);
    else
        texto = QStringLiteral("Enviada, aguardando entrega");
    LabelEntrega->setText(texto);
}

void TFrmUsuario::ReceberMensagem(const TMsgRecebida &msg)
{
    // On disk before this returns, so before the row is acknowledged. The
    // notice of a file is shown (and kept) without what only an older
    // program needs to hear; the file itself is a row of the files' list.
    GuardarNoHistorico(EditRecebido->AdicionarLinhas(
        {QString(), CabecalhoPara(msg.Data, msg.Horas, msg.Origem, msg.Para, FUserLocal),
         msg.Arquivo != 0 ? TextoAvisoSemAtualizacao(msg.Msg) : msg.Msg}));
    if (CheckSomReceber->isChecked() && !FSilencio)
        TocarSom(1);
    ChamarAtencaoDoUsuario();
}

void TFrmUsuario::ReceberAviso(const TMsgRecebida &)
{
    // The attention call's own cue is played by whoever routes it.
    StatusTemporario(FUserRemoto + QStringLiteral(" chamou a sua atenção"));
    ChamarAtencaoDoUsuario();
}

void TFrmUsuario::ChamarAtencaoDoUsuario()
{
    if (isActiveWindow())
        return;
    MarcarNaoLida(true);
    if (FSilencio)
        return;     // busy: unread, without asking for attention
    // The window manager's urgency hint: the taskbar entry flashes, the
    // keyboard stays where the user is typing.
    if (!isVisible() || FOcultacaoPendente || FRestauracaoPendente)
        return;
    QApplication::alert(this);
    FAlertada.start();
    // A window mapped a moment ago may not be the window manager's yet,
    // which then misses the hint: it is asked for once more a little later.
    if (FMapeada.isValid() && FMapeada.elapsed() < 1000) {
        QTimer::singleShot(300, this, [this] {
            if (!FNaoLida || isActiveWindow() || !isVisible() || FOcultacaoPendente)
                return;
            LimparAlerta(this);
            QApplication::alert(this);
            FAlertada.start();
        });
    }
}

void TFrmUsuario::MarcarNaoLida(bool naoLida)
{
    if (FNaoLida == naoLida)
        return;
    FNaoLida = naoLida;
    emit naoLidaMudou(naoLida);
}

void TFrmUsuario::MostrarSemAtivar()
{
    FOcultacaoPendente = false;
    if (!isMinimized()) {
        velurin::MostrarSemAtivar(this);
        return;
    }
    // Its native window goes (below): not before the window manager may let
    // it; what arrives meanwhile asks for attention once it is back.
    FRestauracaoPendente = true;
    if (const int espera = EsperaParaSumir(); espera > 0) {
        QTimer::singleShot(espera, this, [this] { MostrarSemAtivar(); });
        return;
    }
    // A restore of an iconified window is an activation for many window
    // managers: the window gets a new native window instead, mapped as one
    // that asks for no focus.
    const QRect lugar = geometry();
    hide();
    destroy();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    setGeometry(lugar);
    velurin::MostrarSemAtivar(this);
    FRestauracaoPendente = false;
    if (FNaoLida)
        ChamarAtencaoDoUsuario();
}

void TFrmUsuario::FocarDigitacao()
{
    EditMenssagem->setFocus();
    MarcarNaoLida(false);
}

void TFrmUsuario::AbrirProcura(const QString &termo, int linha)
{
    BarraProcura->AbrirNaLinha(termo, linha);
}

QString TFrmUsuario::Rascunho() const
{
    return TextoBruto(EditMenssagem);
}

void TFrmUsuario::DefinirRascunho(const QString &texto)
{
    EditMenssagem->setPlainText(texto);
    EditMenssagem->moveCursor(QTextCursor::End);
}

void TFrmUsuario::DefinirEstadoParceiro(const QString &estado)
{
    FEstadoParceiro = estado;
    AtualizarSituacao();
}

void TFrmUsuario::DefinirPresenca(TPresenca presenca)
{
    FPresenca = presenca;
    AtualizarSituacao();
    AtualizarEntrega();
}

void TFrmUsuario::DefinirServidorAlcancavel(bool alcancavel)
{
    FServidorAlcancavel = alcancavel;
    AtualizarSituacao();
}

QString TFrmUsuario::Situacao() const
{
    return LabelSituacao->isHidden() ? QString() : LabelSituacao->text();
}

void TFrmUsuario::AtualizarSituacao()
{
    // The server first: while it cannot be reached, nobody's presence is known.
    QString texto;
    if (!FServidorAlcancavel)
        texto = QStringLiteral("Servidor inacessível: o que você digitar será enviado quando ele voltar.");
    else if (FPresenca == TPresenca::Offline)
        texto = QStringLiteral("%1 está offline: a mensagem aguardará o próximo login.").arg(FUserRemoto);
    else if (FEstadoParceiro == estado::Ausente)
        texto = QStringLiteral("%1 está ausente.").arg(FUserRemoto);
    else if (FEstadoParceiro == estado::Ocupado)
        texto = QStringLiteral("%1 está ocupado: a mensagem chega sem som nem alerta.").arg(FUserRemoto);
    LabelSituacao->setText(texto);
    LabelSituacao->setHidden(texto.isEmpty());
}

QString TFrmUsuario::CaractereRecusado(const QString &texto)
{
    return PrimeiroInvalido(texto);
}

QString TFrmUsuario::TextoCaractereRecusado(const QString &caractere)
{
    // The code as well as the character: a font that lacks it draws a box.
    const uint codigo = caractere.isEmpty() ? 0 : caractere.toUcs4().value(0);
    return QStringLiteral("o caractere U+%1 \"%2\" não pode ser gravado no banco de dados. Altere o texto e tente de novo.")
        .arg(QString::number(codigo, 16).toUpper().rightJustified(4, u'0'), caractere);
}

void TFrmUsuario::DefinirStatus(const QString &texto)
{
    StatusTexto->setText(texto);
}

void TFrmUsuario::StatusTemporario(const QString &texto)
{
    DefinirStatus(texto);
    FStatusTimer->start(15000);
}

QString TFrmUsuario::Cabecalho(const QDate &data, const QTime &hora, const QString &autor)
{
    const QLocale local = QLocale::system();
    return local.toString(data, QLocale::ShortFormat) + u' ' + local.toString(hora, FormatoHoraLonga(local))
           + QStringLiteral(" - ") + autor;
}

QString TFrmUsuario::CarimboAgora(const QDateTime &agora)
{
    const QLocale local = QLocale::system();
    QString r = local.toString(agora.date(), QLocale::ShortFormat);
    if (agora.time() != QTime(0, 0))
        r += u' ' + local.toString(agora.time(), FormatoHoraLonga(local));
    return r;
}

QString TFrmUsuario::ArquivoHistorico(const QString &parceiro)
{
    return PastaHistoricos() + QStringLiteral("Conversa-") + NomeParaHistorico(parceiro) + QStringLiteral(".vlq");
}

QByteArray TFrmUsuario::Codificar(const QString &texto, TCodificacao codificacao, bool marca)
{
    QByteArray dados;
    switch (codificacao) {
    case TCodificacao::Ansi:
        dados = win1252::encode(texto);
        break;
    case TCodificacao::Utf8:
        dados = (marca ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + texto.toUtf8();
        break;
    case TCodificacao::Utf16LE:
    case TCodificacao::Utf16BE: {
        const bool le = codificacao == TCodificacao::Utf16LE;
        if (marca)
            dados = le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        dados.reserve(dados.size() + 2 * texto.size());
        for (const QChar c : texto) {
            const char alto = char(c.unicode() >> 8), baixo = char(c.unicode() & 0xFF);
            dados += le ? baixo : alto;
            dados += le ? alto : baixo;
        }
        break;
    }
    }
    return dados;
}

QString TFrmUsuario::TextoErroHistorico(const QString &motivo) const
{
    return QStringLiteral("O histórico da conversa com %1 não foi gravado (%2): %3")
        .arg(windowTitle(), QDir::toNativeSeparators(ArquivoHistorico(windowTitle())), motivo);
}

bool TFrmUsuario::SalvarHistorico(QString *erro)
{
    const QString nome = ArquivoHistorico(windowTitle());
    auto falhou = [&](const QString &motivo) {
        if (erro)
            *erro = TextoErroHistorico(motivo);
        return false;
    };
    // A history that exists but could not be read is never replaced by
    // what this window holds (it would be lost).
    if (FHistoricoIlegivel && QFileInfo::exists(nome))
        return falhou(QStringLiteral("o arquivo existente não pôde ser lido (%1) e não será substituído").arg(FErroLeitura));
    if (EditRecebido->LinhasCount() == 0)
        return true;
    const QString texto = EditRecebido->Texto();
    if (SoBrancos(texto))
        return true;
    const QByteArray dados = Codificar(texto, FCodificacao, true);

    // A new file beside the old one takes its place only once it is
    // completely on the disk: a full disk leaves the old history as it was.
    QString motivo;
    if (!GravarArquivo(nome, dados, &motivo)) {
        FHistoricoEmDia = false;
        return falhou(motivo);
    }
    FAlterada = false;
    FHistoricoIlegivel = false;     // the file is now this window's own
    FHistoricoEmDia = true;
    FTamanhoHistorico = dados.size();
    FFalhaRelatada = false;
    return true;
}

// Each block is appended as it is shown. While the file holds exactly what
// SalvarHistorico would write (FHistoricoEmDia), the block's bytes go to
// its end and reach the disk before this returns, so the file equals the
// whole-file write of the same conversation. Otherwise (a new file, a file
// written in another form, or changed or removed by someone else, or after
// a failure) the whole file is written instead, through GravarArquivo. A
// failure leaves the old file as it was and the conversation in the
// window (closing and the program's exit write it whole); it is reported
// once, and again only after a write has succeeded.
void TFrmUsuario::GuardarNoHistorico(const QString &acrescimo)
{
    FAlterada = true;
    const QString nome = ArquivoHistorico(windowTitle());
    // An existing history that could not be read stays untouched (its
    // failure was told when it was loaded, and its close tells it again).
    if (FHistoricoIlegivel && QFileInfo::exists(nome))
        return;
    QString erro;
    if (FHistoricoEmDia && FTamanhoHistorico >= 0) {
        const QByteArray dados = Codificar(acrescimo, FCodificacao, false);
        int numero = 0;
        switch (AcrescentarArquivo(nome, dados, FTamanhoHistorico, &numero)) {
        case TAcrescimo::Feito:
            FTamanhoHistorico += dados.size();
            FAlterada = false;
            FFalhaRelatada = false;
            return;
        case TAcrescimo::Falhou:
            FHistoricoEmDia = false;
            erro = TextoErroHistorico(TextoErroSistema(numero));
            break;
        case TAcrescimo::Mudou:
            break;
        }
    }
    if (erro.isEmpty() && SalvarHistorico(&erro))
        return;
    if (FFalhaRelatada)
        return;
    FFalhaRelatada = true;
    ShowDesktopAlert(erro + QStringLiteral(". A conversa continua na janela e será gravada quando for possível."), 2);
}

void TFrmUsuario::CarregarHistorico()
{
    const QString nome = ArquivoHistorico(windowTitle());
    QFile arquivo(nome);
    FHistoricoEmDia = true;
    FTamanhoHistorico = -1;
    if (!arquivo.exists())
        return;
    DesfazerAcrescimoInterrompido(nome);
    QByteArray dados;
    if (!arquivo.open(QIODevice::ReadOnly) || (dados = arquivo.readAll(), arquivo.error() != QFileDevice::NoError)) {
        // Reported without stopping the window: it still receives (and
        // the unreadable file is never replaced by this window).
        FHistoricoIlegivel = true;
        FHistoricoEmDia = false;
        FErroLeitura = arquivo.errorString();
        ShowDesktopAlert(QStringLiteral("O histórico da conversa com %1 não pôde ser lido (%2): %3")
                      .arg(windowTitle(), QDir::toNativeSeparators(nome), FErroLeitura), 2);
        return;
    }
    QString texto;
    FCodificacao = CodificacaoPelaMarca(dados);
    switch (FCodificacao) {
    case TCodificacao::Utf8:
        texto = QString::fromUtf8(dados.mid(3));
        break;
    case TCodificacao::Utf16LE:
    case TCodificacao::Utf16BE: {
        const bool le = FCodificacao == TCodificacao::Utf16LE;
        for (qsizetype i = 2; i + 1 < dados.size(); i += 2) {
            const auto a = uchar(dados.at(i)), b = uchar(dados.at(i + 1));
            texto += QChar(le ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
        }
        break;
    }
    case TCodificacao::Ansi:
        texto = win1252::decode(dados);
        break;
    }
    EditRecebido->DefinirTexto(UnificarQuebras(texto, kCrLf));
    FAlterada = false;
    // Appending keeps the file equal to the whole-file write only when it
    // already is (CR LF breaks, an encoding that gives back its bytes).
    FTamanhoHistorico = dados.size();
    FHistoricoEmDia = dados == Codificar(EditRecebido->Texto(), FCodificacao, true);
}

void TFrmUsuario::Excluirhistoricodasconversas1Click()
{
    ExcluirHistorico();
}

void TFrmUsuario::ExcluirHistorico()
{
    const QString nome = ArquivoHistorico(windowTitle());
    const bool existe = QFileInfo::exists(nome);
    if (!existe && EditRecebido->LinhasCount() == 0)
        return;
    QMessageBox pergunta(QMessageBox::Question, TituloAplicacao(),
                         QStringLiteral("Excluir o histórico da conversa com %1?").arg(windowTitle()),
                         QMessageBox::Yes | QMessageBox::No, this);
    pergunta.setDefaultButton(QMessageBox::No);
    pergunta.setEscapeButton(QMessageBox::No);
    if (pergunta.exec() != QMessageBox::Yes)
        return;
    QFile arquivo(nome);
    if (existe && !arquivo.remove()) {
        ShowDesktopAlert(QStringLiteral("O histórico da conversa com %1 não foi excluído (%2): %3")
                      .arg(windowTitle(), QDir::toNativeSeparators(nome), arquivo.errorString()), 2);
        return;
    }
    FHistoricoIlegivel = false;
    EditRecebido->Limpar();
    FAlterada = false;
    FHistoricoEmDia = true;
    FTamanhoHistorico = -1;
    FFalhaRelatada = false;
}

// ---- files ---------------------------------------------------------------

namespace {

// Where the last file was chosen to be sent (the next dialog starts there).
QString &ultimaPastaEnviada()
{
    static QString pasta;
    return pasta;
}

} // namespace

QString TFrmUsuario::TextoAvisoSemAtualizacao(const QString &texto)
{
    // What the long notice adds to the short one, whatever the file.
    static const QString sobra = [] {
        const QString longo = TextoAvisoArquivo(QStringLiteral("a"), 1);
        const QString curto = TextoAvisoArquivoCurto(QStringLiteral("a"), 1);
        return longo.startsWith(curto) ? longo.mid(curto.size()) : QString();
    }();
    return !sobra.isEmpty() && texto.endsWith(sobra) ? texto.chopped(sobra.size()) : texto;
}

void TFrmUsuario::DefinirArquivos(TArquivos *arquivos, const QString &motivo)
{
    FArquivos = arquivos;
    FMotivoSemArquivos = !arquivos ? QStringLiteral("Conecte-se para enviar arquivos.") : motivo;
    const bool pode = FMotivoSemArquivos.isEmpty();
    BtnArquivo->setEnabled(pode);
    BtnArquivo->setToolTip(pode ? QStringLiteral("Enviar um arquivo a %1 (ou arraste-o para esta janela)").arg(FUserRemoto)
                                : FMotivoSemArquivos);
    // The session ended: what was under way goes on at the next login,
    // and its offers come back then.
    if (!arquivos)
        PainelArquivos->EsquecerSessao();
}

TArquivos *TFrmUsuario::Arquivos() const
{
    return FArquivos;
}

int TFrmUsuario::EnviarArquivos(const QStringList &caminhos)
{
    if (caminhos.isEmpty())
        return 0;
    if (!FArquivos || !FMotivoSemArquivos.isEmpty()) {
        ShowDesktopAlert(QStringLiteral("O arquivo não foi enviado: ") + FMotivoSemArquivos, 1);
        return 0;
    }
    int iniciados = 0;
    QStringList recusas;
    for (const QString &caminho : caminhos) {
        QString erro;
        const quint64 chave = FArquivos->Enviar({FUserRemoto}, caminho, &erro);
        if (chave == 0) {
            recusas << QStringLiteral("%1 não foi enviado%2")
                           .arg(QFileInfo(caminho).fileName(),
                                erro.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + erro);
            continue;
        }
        ++iniciados;
        ultimaPastaEnviada() = QFileInfo(caminho).absolutePath();
        // Its row at once; the transfer's own word follows.
        TTransferencia t;
        if (!FArquivos->Transferencia(chave, &t)) {
            t.Chave = chave;
            t.Envio = true;
            t.Destinos = QStringList{FUserRemoto};
            t.Nome = QFileInfo(caminho).fileName();
            t.Tamanho = QFileInfo(caminho).size();
            t.Caminho = caminho;
        }
        PainelArquivos->MostrarTransferencia(t);
    }
    if (!recusas.isEmpty()) {
        StatusTemporario(recusas.first());
        ShowDesktopAlert(recusas.join(u'\n'), 2);
    }
    return iniciados;
}

void TFrmUsuario::EscolherArquivos()
{
    if (!BtnArquivo->isEnabled())
        return;
    const QString inicio = ultimaPastaEnviada().isEmpty() ? QDir::homePath() : ultimaPastaEnviada();
    const QStringList escolhidos =
        QFileDialog::getOpenFileNames(this, QStringLiteral("Enviar arquivo a %1").arg(FUserRemoto), inicio);
    EnviarArquivos(escolhidos);
}

void TFrmUsuario::SalvarOferta(qint32 arquivo, const QString &caminho, bool exato)
{
    if (!FArquivos) {
        PainelArquivos->MarcarFalha(arquivo, QStringLiteral("Conecte-se para salvar o arquivo."));
        return;
    }
    if (!exato)
        QDir().mkpath(caminho);
    const quint64 chave = exato ? FArquivos->SalvarComo(arquivo, caminho) : FArquivos->Salvar(arquivo, caminho);
    if (chave == 0) {
        PainelArquivos->MarcarFalha(arquivo, QStringLiteral("O arquivo não pôde ser salvo."));
        return;
    }
    PainelArquivos->MarcarSalvando(arquivo, chave);
    emit ofertaDecidida(arquivo);
    TTransferencia t;
    if (FArquivos->Transferencia(chave, &t))
        PainelArquivos->MostrarTransferencia(t);
}

void TFrmUsuario::MostrarOferta(const TOfertaArquivo &oferta)
{
    if (PainelArquivos->LinhaDaOferta(oferta.Arquivo))
        return;
    PainelArquivos->MostrarOferta(oferta);
    if (!PainelArquivos->LinhaDaOferta(oferta.Arquivo))
        return;     // its save is under way here
    StatusTemporario(QStringLiteral("%1 quer lhe enviar o arquivo %2").arg(FUserRemoto, NomeSeguro(oferta.Nome)));
    ChamarAtencaoDoUsuario();
}

void TFrmUsuario::RetirarOferta(qint32 arquivo, const QString &texto)
{
    const TLinhaArquivo *linha = PainelArquivos->LinhaDaOferta(arquivo);
    if (!linha || linha->Terminada())
        return;
    PainelArquivos->RetirarOferta(arquivo, texto);
    StatusTemporario(texto);
}

void TFrmUsuario::MostrarTransferencia(const TTransferencia &t)
{
    const TLinhaArquivo *antes = PainelArquivos->LinhaDaTransferencia(t.Chave);
    const bool jaTerminada = antes && antes->Terminada();
    PainelArquivos->MostrarTransferencia(t);
    // How it ended, once, in the status bar (a send that is on the server
    // says nothing: the conversation does).
    if (t.Terminada() && !jaTerminada && t.EtapaAtual != TTransferencia::Etapa::Oferecido)
        StatusTemporario(NomeSeguro(t.Nome) + QStringLiteral(": ") + TPainelArquivos::TextoEtapa(t));
}

void TFrmUsuario::RegistrarArquivoEnviado(const TTransferencia &t, const QString &para)
{
    const QDateTime agora = QDateTime::currentDateTime();
    GuardarNoHistorico(EditRecebido->AdicionarLinhas({QString(),
                                                      CabecalhoPara(agora.date(), agora.time(), FUserLocal, para, FUserRemoto),
                                                      TextoAvisoArquivoCurto(t.Nome, t.Tamanho)}));
}

void TFrmUsuario::RegistrarDecisao(const TDecisaoArquivo &d)
{
    const QString texto = TPainelArquivos::TextoDecisao(d);
    const QDateTime agora = QDateTime::currentDateTime();
    GuardarNoHistorico(
        EditRecebido->AdicionarLinhas({QString(), Cabecalho(agora.date(), agora.time(), d.Destino), texto}));
    StatusTemporario(texto);
    PainelArquivos->MostrarDecisao(d);
}

bool TFrmUsuario::TratarArrasto(QEvent *event)
{
    return TratarArrastoDeArquivos(event, FArquivos && FMotivoSemArquivos.isEmpty(),
                                   [this](const QStringList &caminhos) { EnviarArquivos(caminhos); });
}

void TFrmUsuario::dragEnterEvent(QDragEnterEvent *event)
{
    if (!TratarArrasto(event))
        QWidget::dragEnterEvent(event);
}

void TFrmUsuario::dragMoveEvent(QDragMoveEvent *event)
{
    if (!TratarArrasto(event))
        QWidget::dragMoveEvent(event);
}

void TFrmUsuario::dropEvent(QDropEvent *event)
{
    if (!TratarArrasto(event))
        QWidget::dropEvent(event);
}

void TFrmUsuario::AtualizarOrdemTab()
{
    // The files' rows sit between the conversation and the typing box.
    QList<QWidget *> cadeia{BtnArquivo, BtnAviso, EditRecebido};
    cadeia += PainelArquivos->Focaveis();
    cadeia << EditMenssagem << BtnFechar << CheckSomReceber << CheckSomEnviar;
    for (qsizetype i = 0; i + 1 < cadeia.size(); ++i)
        setTabOrder(cadeia[i], cadeia[i + 1]);
}

// ---- places --------------------------------------------------------------

namespace {

QPointer<TFrmUsuario> &ultimaAberta()
{
    static QPointer<TFrmUsuario> janela;
    return janela;
}

QString chaveLugar(const QString &parceiro)
{
    return QStringLiteral("Conversas/") + QString::fromLatin1(QUrl::toPercentEncoding(parceiro.toUpper()));
}

} // namespace

QString TFrmUsuario::ArquivoLugares()
{
    return PastaConfiguracaoUsuario() + QStringLiteral("janelas.ini");
}

void TFrmUsuario::Posicionar()
{
    const QSettings lugares(ArquivoLugares(), QSettings::IniFormat);
    const QByteArray guardado = lugares.value(chaveLugar(FUserRemoto)).toByteArray();
    TFrmUsuario *anterior = ultimaAberta();
    ultimaAberta() = this;
    if (!guardado.isEmpty() && restoreGeometry(guardado))
        return;
    if (anterior && anterior != this && anterior->isVisible()) {
        // Below and to the right of the last one, back to the top left of
        // the screen when that would leave it.
        const QRect area = anterior->screen() ? anterior->screen()->availableGeometry() : QRect();
        QRect r = frameGeometry();
        r.moveTopLeft(anterior->frameGeometry().topLeft() + QPoint(32, 32));
        if (area.isValid() && !area.contains(r))
            r.moveTopLeft(area.topLeft() + QPoint(32, 32));
        move(r.topLeft());
        return;
    }
    CentralizarNaTela(this);
}

void TFrmUsuario::GuardarLugar()
{
    if (!FMostrada || FUserRemoto.isEmpty())
        return;
    QDir().mkpath(PastaConfiguracaoUsuario());
    QSettings lugares(ArquivoLugares(), QSettings::IniFormat);
    lugares.setValue(chaveLugar(FUserRemoto), saveGeometry());
}

} // namespace velurin
