/*
 * Implements the find bar over a conversation text: it keeps the places where the term occurs,
 * sorted by start, plus the index of the current one, and shows them as extra selections on the
 * text. Typing calls Procurar from FAncora. Anterior and Proxima go through Ir, which moves both
 * the current index and FAncora. A change to the text restarts a zero-delay timer, so the search
 * runs once the changes settle, anchored on the current place, and the view does not move.
 * Scrolling and resizing only redraw the highlights.
 */
#include "BarraProcura.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

namespace velurin {
namespace {

// Places highlighted at most at once (a term of one letter in a wall of
// text); the current one always is.
constexpr int kMaxDestaques = 2000;

} // namespace

TBarraProcura::TBarraProcura(QPlainTextEdit *texto, QWidget *digitacao)
    : QFrame(texto)
    , FTexto(texto)
    , FDigitacao(digitacao)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setAutoFillBackground(true);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // The bar is a child of the text edit, so without this its clicks would also reach the text
    // underneath.
    setAttribute(Qt::WA_NoMousePropagation);
    // The window's font and text colour, not the conversation's (bold, blue).
    QFont fonte = texto->window()->font();
    fonte.setBold(false);
    setFont(fonte);
    QPalette paleta = palette();
    paleta.setColor(QPalette::Text, texto->window()->palette().color(QPalette::Text));
    setPalette(paleta);

    EditTermo = new QLineEdit(this);
    EditTermo->setPlaceholderText(QStringLiteral("Procurar"));
    EditTermo->setClearButtonEnabled(true);
    EditTermo->setMinimumWidth(110);
    LabelContagem = new QLabel(this);
    // Sized for the widest count expected, so the layout does not jump as "2 de 7" grows.
    LabelContagem->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000 de 0000")));
    LabelContagem->setAlignment(Qt::AlignCenter);
    BtnAnterior = new QPushButton(QStringLiteral("Anterior"), this);
    BtnAnterior->setToolTip(QStringLiteral("Ocorrência anterior (Shift+Enter, Shift+F3)"));
    BtnProxima = new QPushButton(QStringLiteral("Próxima"), this);
    BtnProxima->setToolTip(QStringLiteral("Próxima ocorrência (Enter, F3)"));
    BtnFechar = new QPushButton(QStringLiteral("×"), this);
    BtnFechar->setToolTip(QStringLiteral("Fechar a procura (Esc)"));
    BtnFechar->setFixedWidth(BtnFechar->sizeHint().height());
    // Without auto-default a button does not take Enter; eventFilter handles Enter in the box
    // instead.
    for (QPushButton *b : {BtnAnterior, BtnProxima, BtnFechar})
        b->setAutoDefault(false);

    auto *linha = new QHBoxLayout(this);
    linha->setContentsMargins(4, 3, 4, 3);
    linha->setSpacing(4);
    linha->addWidget(EditTermo, 1);
    linha->addWidget(LabelContagem);
    linha->addWidget(BtnAnterior);
    linha->addWidget(BtnProxima);
    linha->addWidget(BtnFechar);

    // Filtering the children lets Esc and Enter be caught before the box or a window shortcut acts
    // on them.
    for (QWidget *w : {static_cast<QWidget *>(EditTermo), static_cast<QWidget *>(BtnAnterior),
                       static_cast<QWidget *>(BtnProxima), static_cast<QWidget *>(BtnFechar)})
        w->installEventFilter(this);
    FTexto->installEventFilter(this);

    // Only while the bar is open (a hidden widget's shortcuts are off).
    new QShortcut(QKeySequence(Qt::Key_F3), this, this, &TBarraProcura::Proxima);
    new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this, this, &TBarraProcura::Anterior);

    // Several contentsChanged signals in one pass of the event loop only restart the timer, so the
    // whole text is searched once afterwards.
    FMudanca = new QTimer(this);
    FMudanca->setSingleShot(true);
    FMudanca->setInterval(0);
    connect(FMudanca, &QTimer::timeout, this, [this] {
        if (!isHidden())
            Procurar(FAtual >= 0 ? FOcorrencias.at(FAtual).Inicio : FAncora, false);
    });
    connect(FTexto->document(), &QTextDocument::contentsChanged, FMudanca, qOverload<>(&QTimer::start));
    connect(FTexto->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!isHidden())
            Destacar();
    });

    connect(EditTermo, &QLineEdit::textChanged, this, [this] { Procurar(FAncora, true); });
    connect(BtnAnterior, &QPushButton::clicked, this, &TBarraProcura::Anterior);
    connect(BtnProxima, &QPushButton::clicked, this, &TBarraProcura::Proxima);
    connect(BtnFechar, &QPushButton::clicked, this, &TBarraProcura::Fechar);

    hide();
}

void TBarraProcura::Abrir()
{
    // If the bar is already open, only the box is refocused and selected; the anchor and the
    // places stay as they are.
    const bool fechada = isHidden();
    if (fechada) {
        FAncora = InicioVisivel();
        show();
    }
    EditTermo->setFocus(Qt::ShortcutFocusReason);
    EditTermo->selectAll();
    if (fechada)
        Procurar(FAncora, true);
}

void TBarraProcura::AbrirNaLinha(const QString &termo, int linha)
{
    QTextBlock bloco = FTexto->document()->findBlockByNumber(std::max(linha, 0));
    if (!bloco.isValid())
        bloco = FTexto->document()->lastBlock();
    FAncora = bloco.position();
    {
        // Blocked so textChanged does not start a search of its own while the bar is hidden; the
        // single search below runs after show().
        const QSignalBlocker bloqueio(EditTermo);
        EditTermo->setText(termo);
    }
    show();
    EditTermo->setFocus(Qt::OtherFocusReason);
    EditTermo->selectAll();
    Procurar(FAncora, true);
    // Once more when a window just shown has its final size.
    QTimer::singleShot(0, this, [this] {
        MostrarAtual();
        Destacar();
    });
}

void TBarraProcura::Fechar()
{
    // Focus goes to the typing box before the focused box is hidden, so Qt does not pick another
    // widget.
    FDigitacao->setFocus(Qt::OtherFocusReason);
    hide();
    FOcorrencias.clear();
    FAtual = -1;
    FTexto->setExtraSelections({});
}

void TBarraProcura::Proxima()
{
    if (!FOcorrencias.isEmpty())
        Ir((FAtual + 1) % int(FOcorrencias.size()));
}

void TBarraProcura::Anterior()
{
    // The size is added before the modulo so that index 0 gives 6 rather than -1 (with 7 places).
    if (!FOcorrencias.isEmpty())
        Ir((FAtual - 1 + int(FOcorrencias.size())) % int(FOcorrencias.size()));
}

QTextCursor TBarraProcura::CursorAtual() const
{
    if (FAtual < 0)
        return {};
    const TOcorrencia &o = FOcorrencias.at(FAtual);
    QTextCursor c(FTexto->document());
    c.setPosition(int(o.Inicio));
    c.setPosition(int(o.Inicio + o.Tamanho), QTextCursor::KeepAnchor);
    return c;
}

QString TBarraProcura::Contagem() const
{
    if (EditTermo->text().isEmpty())
        return {};
    if (FOcorrencias.isEmpty())
        return QStringLiteral("Nenhuma");
    return QStringLiteral("%1 de %2").arg(FAtual + 1).arg(FOcorrencias.size());
}

// Both the places and the current index are rebuilt from the whole plain text each time.
void TBarraProcura::Procurar(qsizetype aPartirDe, bool mostrar)
{
    const QString termo = EditTermo->text();
    FOcorrencias = termo.isEmpty() ? QList<TOcorrencia>() : ProcurarOcorrencias(FTexto->document()->toPlainText(), termo);
    FAtual = -1;
    if (!FOcorrencias.isEmpty()) {
        // lower_bound needs the places sorted by Inicio. With starts 10, 40, 90: aPartirDe 50
        // gives index 2, and so does 100, because past the end falls back to the last place.
        const auto it = std::lower_bound(FOcorrencias.cbegin(), FOcorrencias.cend(), aPartirDe,
                                         [](const TOcorrencia &o, qsizetype p) { return o.Inicio < p; });
        FAtual = it == FOcorrencias.cend() ? int(FOcorrencias.size()) - 1 : int(it - FOcorrencias.cbegin());
    }
    LabelContagem->setText(Contagem());
    if (mostrar)
        MostrarAtual();
    Destacar();
}

void TBarraProcura::Ir(int indice)
{
    FAtual = indice;
    FAncora = FOcorrencias.at(indice).Inicio;
    LabelContagem->setText(Contagem());
    MostrarAtual();
    Destacar();
}

void TBarraProcura::MostrarAtual()
{
    if (FAtual < 0)
        return;
    const TOcorrencia &o = FOcorrencias.at(FAtual);
    QTextCursor inicio(FTexto->document());
    inicio.setPosition(int(o.Inicio));
    QTextCursor fim(FTexto->document());
    fim.setPosition(int(o.Inicio + o.Tamanho));
    // The rect runs from the caret at the match's start to the caret at its end, in viewport
    // coordinates.
    const QRect lugar = FTexto->cursorRect(inicio).united(FTexto->cursorRect(fim));
    // In view and not under the bar: the view stays where it is.
    const QRect coberto(FTexto->viewport()->mapFrom(FTexto, pos()), size());
    if (FTexto->viewport()->rect().contains(lugar) && !lugar.intersects(coberto))
        return;
    // Scrolls only through the caret: the caret moves to the match's start and that line is
    // centred.
    FTexto->setTextCursor(inicio);
    FTexto->centerCursor();
}

qsizetype TBarraProcura::InicioVisivel() const
{
    // The document position under the viewport's top-left pixel.
    return FTexto->cursorForPosition(QPoint(0, 0)).position();
}

void TBarraProcura::Destacar()
{
    QList<QTextEdit::ExtraSelection> destaques;
    if (!FOcorrencias.isEmpty()) {
        const QRect vista = FTexto->viewport()->rect();
        const qsizetype de = InicioVisivel();
        const qsizetype ate = FTexto->cursorForPosition(vista.bottomRight()).position();
        QTextCharFormat leve;
        leve.setBackground(CorOcorrencia());
        // Comparing by the end keeps a match cut by the top edge: one at 95–105 is still
        // highlighted when the view starts at 100.
        auto it = std::lower_bound(FOcorrencias.cbegin(), FOcorrencias.cend(), de,
                                   [](const TOcorrencia &o, qsizetype p) { return o.Inicio + o.Tamanho < p; });
        // The loop stops past the last visible position or at the cap. The current place is
        // skipped here and appended last, so its strong colour lies over the light one.
        for (; it != FOcorrencias.cend() && it->Inicio <= ate && destaques.size() < kMaxDestaques; ++it) {
            if (it - FOcorrencias.cbegin() == FAtual)
                continue;
            QTextCursor c(FTexto->document());
            c.setPosition(int(it->Inicio));
            c.setPosition(int(it->Inicio + it->Tamanho), QTextCursor::KeepAnchor);
            destaques.append({c, leve});
        }
        if (FAtual >= 0) {
            QTextCharFormat forte;
            forte.setBackground(CorAtual());
            destaques.append({CursorAtual(), forte});
        }
    }
    // An empty list clears any earlier highlights.
    FTexto->setExtraSelections(destaques);
}

void TBarraProcura::Posicionar()
{
    // Over the top right corner of the text, inside its frame.
    const QRect vista = FTexto->viewport()->geometry();
    // As wide as the size hint, but no wider than the viewport less 6 pixels, and never narrower
    // than the minimum.
    const int largura = std::max(minimumSizeHint().width(), std::min(sizeHint().width(), vista.width() - 6));
    setGeometry(vista.right() - largura - 2, vista.top() + 3, largura, sizeHint().height());
    raise();
}

void TBarraProcura::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Repositioned on each show, since the text may have been resized while the bar was hidden.
    Posicionar();
}

bool TBarraProcura::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FTexto) {
        if (event->type() == QEvent::Resize && !isHidden()) {
            Posicionar();
            Destacar();
        }
        // Events on the text pass on untouched; only Resize also moves the bar and redraws.
        return QFrame::eventFilter(watched, event);
    }
    const auto tipo = event->type();
    if (tipo != QEvent::ShortcutOverride && tipo != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const auto *tecla = static_cast<QKeyEvent *>(event);
    // Esc is the bar's while it has the keyboard (the window's own Esc
    // closes the window).
    if (tecla->key() == Qt::Key_Escape && tecla->modifiers() == Qt::NoModifier) {
        event->accept();
        if (tipo == QEvent::KeyPress)
            Fechar();
        return true;
    }
    // Only Enter in the term box steps between places; Enter on a focused button is left to the
    // default handling.
    if (tipo == QEvent::KeyPress && watched == EditTermo
        && (tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter)) {
        if (tecla->modifiers() & Qt::ShiftModifier)
            Anterior();
        else
            Proxima();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void TBarraProcura::keyPressEvent(QKeyEvent *event)
{
    // What the bar's boxes leave does not go on to the text under it.
    event->accept();
}

} // namespace velurin
