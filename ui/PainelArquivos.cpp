/*
 * Shows a conversation's file offers and transfers as rows in a scrolling panel. Each
 * TLinhaArquivo holds one row's state: an offer (FOferta, FArquivo) or a transfer (FChave,
 * FTransferencia). The panel finds rows by walking its layout and keeps no separate index.
 * MostrarOferta creates offer rows; MarcarSalvando and MostrarTransferencia turn them into
 * transfers, and Atualizar redraws label, bar and buttons. MostrarDecisao records each recipient's
 * answer to a file sent. Button clicks become signals that carry the row's file or key, and
 * linhasMudaram fires when rows come, go or change stage.
 */
#include "PainelArquivos.h"

#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace velurin {
namespace {

// Rows shown before the list scrolls.
constexpr int kLinhasVisiveis = 3;
// The progress bar's scale: thousandths (a size in bytes passes an int).
constexpr int kEscala = 1000;

// Separates size, speed and time left in the progress text.
const QString kTravessao = QStringLiteral(" — ");

// Buttons start hidden; a row shows only those of its current stage, through MostrarBotoes.
QPushButton *Botao(const QString &texto, QWidget *pai)
{
    auto *b = new QPushButton(texto, pai);
    // In a dialog a button with the keyboard would take Enter from it.
    b->setAutoDefault(false);
    b->hide();
    return b;
}

// Upper-cases only the first character, so "salvo por ..." becomes "Salvo por ..."; an empty text
// comes back unchanged.
QString Maiuscula(QString texto)
{
    if (!texto.isEmpty())
        texto[0] = texto.at(0).toUpper();
    return texto;
}

} // namespace

// ---- TRotuloCurto ---------------------------------------------------------

TRotuloCurto::TRotuloCurto(QWidget *parent)
    : QLabel(parent)
{
    // Plain text, so a file name is never read as markup. The Ignored horizontal policy lets the
    // layout make the label narrower than its text, and Encurtar then elides it.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TRotuloCurto::DefinirTexto(const QString &texto)
{
    if (texto == FTexto)
        return;
    FTexto = texto;
    Encurtar();
}

QSize TRotuloCurto::minimumSizeHint() const
{
    // The narrowest the label asks for is four wide letters and an ellipsis, so a squeezed name
    // still shows something.
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("MMMM…")), fontMetrics().height());
}

QSize TRotuloCurto::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(FTexto) + 2, fontMetrics().height());
}

void TRotuloCurto::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // Each width change elides again from the full text in FTexto, not from the shortened text on
    // screen.
    Encurtar();
}

void TRotuloCurto::Encurtar()
{
    // Eliding in the middle keeps both the start of a name and its extension visible.
    const QString curto = fontMetrics().elidedText(FTexto, Qt::ElideMiddle, std::max(0, contentsRect().width()));
    setText(curto);
    // The tooltip carries the full text only when it was shortened; otherwise it is cleared.
    setToolTip(curto == FTexto ? QString() : FTexto);
}

// ---- TLinhaArquivo --------------------------------------------------------

TLinhaArquivo::TLinhaArquivo(QWidget *parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto *icone = new QLabel(this);
    icone->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16));
    // The object name lets Atualizar find this label and swap the file icon for an up or down
    // arrow.
    icone->setObjectName(QStringLiteral("icone"));

    LabelNome = new TRotuloCurto(this);
    QFont negrito = LabelNome->font();
    negrito.setBold(true);
    LabelNome->setFont(negrito);

    LabelEstado = new TRotuloCurto(this);
    QPalette cinza = LabelEstado->palette();
    // The status line uses a darkened placeholder colour, greyer than the bold name above it.
    cinza.setColor(QPalette::WindowText, cinza.color(QPalette::PlaceholderText).darker(130));
    LabelEstado->setPalette(cinza);

    Barra = new QProgressBar(this);
    Barra->setRange(0, kEscala);
    Barra->setTextVisible(false);
    Barra->setFixedSize(110, 10);
    // Hidden until a transfer is under way.
    Barra->hide();

    BtnSalvar = Botao(QStringLiteral("Salvar"), this);
    BtnSalvar->setToolTip(QStringLiteral("Salvar na pasta de downloads"));
    BtnSalvarComo = Botao(QStringLiteral("Salvar como..."), this);
    BtnRecusar = Botao(QStringLiteral("Recusar"), this);
    BtnCancelar = Botao(QStringLiteral("Cancelar"), this);
    BtnAbrirPasta = Botao(QStringLiteral("Abrir pasta"), this);
    BtnAbrirPasta->setToolTip(QStringLiteral("Abrir a pasta onde o arquivo foi salvo"));
    BtnRemover = new QToolButton(this);
    BtnRemover->setText(QStringLiteral("x"));
    BtnRemover->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    BtnRemover->setIconSize(QSize(12, 12));
    BtnRemover->setAutoRaise(true);
    BtnRemover->setToolTip(QStringLiteral("Tirar da lista"));
    BtnRemover->setAccessibleName(QStringLiteral("Tirar da lista"));
    // The remove button takes focus like the push buttons, so it is in the row's keyboard path
    // that MostrarBotoes and Remover move focus along.
    BtnRemover->setFocusPolicy(Qt::StrongFocus);
    BtnRemover->hide();

    auto *progresso = new QHBoxLayout;
    progresso->setContentsMargins(0, 0, 0, 0);
    progresso->setSpacing(6);
    progresso->addWidget(Barra, 0, Qt::AlignVCenter);
    progresso->addWidget(LabelEstado, 1);

    auto *botoes = new QHBoxLayout;
    botoes->setContentsMargins(0, 0, 0, 0);
    botoes->setSpacing(4);
    for (QWidget *b : {static_cast<QWidget *>(BtnSalvar), static_cast<QWidget *>(BtnSalvarComo),
                       static_cast<QWidget *>(BtnRecusar), static_cast<QWidget *>(BtnCancelar),
                       static_cast<QWidget *>(BtnAbrirPasta)})
        botoes->addWidget(b);

    // The name across the row; under it what happens, and the buttons.
    auto *grade = new QGridLayout(this);
    grade->setContentsMargins(6, 3, 3, 3);
    grade->setHorizontalSpacing(6);
    grade->setVerticalSpacing(1);
    // The icon spans both grid rows in column 0 and the remove button both rows in column 3.
    // Column 1 stretches, so the buttons in column 2 stay at the right.
    grade->addWidget(icone, 0, 0, 2, 1, Qt::AlignTop);
    grade->addWidget(LabelNome, 0, 1, 1, 2);
    grade->addWidget(BtnRemover, 0, 3, 2, 1, Qt::AlignTop);
    grade->addLayout(progresso, 1, 1);
    grade->addLayout(botoes, 1, 2);
    grade->setColumnStretch(1, 1);
}

// Shows exactly the buttons given and hides the rest of the row's six. The new buttons are shown
// before the old ones are hidden, so focus can move to a button that is already visible instead of
// leaving the row.
void TLinhaArquivo::MostrarBotoes(std::initializer_list<QWidget *> visiveis)
{
    const QList<QWidget *> todos{BtnSalvar, BtnSalvarComo, BtnRecusar, BtnCancelar, BtnAbrirPasta, BtnRemover};
    QWidget *foco = QApplication::focusWidget();
    // Focus needs moving only when it sits on one of this row's buttons that is about to be
    // hidden.
    const bool focoSai = foco && todos.contains(foco) && std::find(visiveis.begin(), visiveis.end(), foco) == visiveis.end();
    for (QWidget *b : visiveis)
        b->show();
    if (focoSai) {
        // The user had the keyboard on a button that goes: it stays in the
        // row, on "x" when there is one, else on the first button left.
        QWidget *destino = BtnRemover->isVisibleTo(this) ? BtnRemover : (visiveis.size() ? *visiveis.begin() : nullptr);
        if (destino)
            destino->setFocus(Qt::OtherFocusReason);
    }
    for (QWidget *b : todos)
        if (std::find(visiveis.begin(), visiveis.end(), b) == visiveis.end())
            b->hide();
}

void TLinhaArquivo::Terminar(const QString &texto)
{
    // A finished row ignores later non-final updates in MostrarTransferencia, and EsquecerSessao
    // keeps it.
    FTerminada = true;
    Barra->hide();
    LabelEstado->DefinirTexto(texto);
}

// ---- TPainelArquivos ------------------------------------------------------

TPainelArquivos::TPainelArquivos(QWidget *parent)
    : QWidget(parent)
{
    // FConteudo holds the rows. The trailing stretch keeps them packed at the top, and each new
    // row is inserted just before it.
    FConteudo = new QWidget;
    FLista = new QVBoxLayout(FConteudo);
    FLista->setContentsMargins(0, 0, 0, 0);
    FLista->setSpacing(2);
    FLista->addStretch(1);

    FRolagem = new QScrollArea(this);
    FRolagem->setWidget(FConteudo);
    // The content follows the viewport's width, and there is no horizontal scrolling, so long
    // names are elided instead.
    FRolagem->setWidgetResizable(true);
    FRolagem->setFrameShape(QFrame::NoFrame);
    FRolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list itself takes no keyboard; its buttons do.
    FRolagem->setFocusPolicy(Qt::NoFocus);
    // A row added comes into sight once the list is laid out; the list stays
    // at its end until the user scrolls it.
    QScrollBar *barra = FRolagem->verticalScrollBar();
    // While FRolarAoFim holds, any change of range (a row added or grown) pulls the view to its
    // new end. The user's first scroll action clears the flag until the next AjustarAltura(true).
    connect(barra, &QScrollBar::rangeChanged, this, [this, barra](int, int maximo) {
        if (FRolarAoFim)
            barra->setValue(maximo);
    });
    connect(barra, &QScrollBar::actionTriggered, this, [this] { FRolarAoFim = false; });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FRolagem);
    // The panel's height comes from the fixed height AjustarAltura gives the scroll area, not from
    // the parent layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    hide();
}

// The layout is walked in order, and the stretch item has no widget and is skipped, so rows come
// top to bottom, oldest first.
QList<TLinhaArquivo *> TPainelArquivos::Linhas() const
{
    QList<TLinhaArquivo *> r;
    for (int i = 0; i < FLista->count(); ++i)
        if (auto *l = qobject_cast<TLinhaArquivo *>(FLista->itemAt(i)->widget()))
            r << l;
    return r;
}

TLinhaArquivo *TPainelArquivos::LinhaDaOferta(qint32 arquivo) const
{
    for (TLinhaArquivo *l : Linhas())
        if (l->FOferta && l->FArquivo == arquivo)
            return l;
    return nullptr;
}

TLinhaArquivo *TPainelArquivos::LinhaDaTransferencia(quint64 chave) const
{
    // A key of 0 stands for no transfer and never matches a row.
    if (chave == 0)
        return nullptr;
    for (TLinhaArquivo *l : Linhas())
        if (l->FChave == chave)
            return l;
    return nullptr;
}

// Returns every button of every row in row order, six per row, hidden ones included.
QList<QWidget *> TPainelArquivos::Focaveis() const
{
    QList<QWidget *> r;
    for (TLinhaArquivo *l : Linhas())
        r << l->BtnSalvar << l->BtnSalvarComo << l->BtnRecusar << l->BtnCancelar << l->BtnAbrirPasta << l->BtnRemover;
    return r;
}

TLinhaArquivo *TPainelArquivos::NovaLinha()
{
    auto *linha = new TLinhaArquivo(FConteudo);
    // The newest at the bottom, next to the typing box.
    FLista->insertWidget(FLista->count() - 1, linha);
    linha->show();
    // The lambdas read the row's fields at click time, so a row that turned from offer into
    // transfer sends its current file and key.
    connect(linha->BtnSalvar, &QPushButton::clicked, this, [this, linha] { emit salvarPedido(linha->FArquivo); });
    connect(linha->BtnSalvarComo, &QPushButton::clicked, this,
            [this, linha] { emit salvarComoPedido(linha->FArquivo, linha->FNome); });
    connect(linha->BtnRecusar, &QPushButton::clicked, this, [this, linha] { emit recusarPedido(linha->FArquivo); });
    connect(linha->BtnCancelar, &QPushButton::clicked, this, [this, linha] {
        // Disabled at once so that a second click sends no second request; Atualizar and
        // MostrarBotoesFinais enable it again.
        linha->BtnCancelar->setEnabled(false);
        emit cancelarPedido(linha->FChave);
    });
    connect(linha->BtnAbrirPasta, &QPushButton::clicked, this, [linha] {
        // Opens the folder that holds the saved file, taken from the path of the row's transfer.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(linha->FTransferencia.Caminho).absolutePath()));
    });
    connect(linha->BtnRemover, &QToolButton::clicked, this, [this, linha] { Remover(linha); });
    show();
    AjustarAltura(true);
    emit linhasMudaram();
    return linha;
}

void TPainelArquivos::Remover(TLinhaArquivo *linha)
{
    QWidget *foco = QApplication::focusWidget();
    // Checked before the row leaves the layout, while the focused widget is still inside it.
    const bool tinhaFoco = foco && linha->isAncestorOf(foco);
    const QList<TLinhaArquivo *> linhas = Linhas();
    // The removed row's index is the position its neighbour moves into.
    const qsizetype i = linhas.indexOf(linha);
    FLista->removeWidget(linha);
    linha->hide();
    // Deletion is deferred because Remover runs from the clicked signal of the row's own x button.
    linha->deleteLater();
    if (tinhaFoco) {
        // The keyboard goes to the row that takes its place, else back to
        // the typing box.
        QWidget *destino = FRetornoFoco;
        const QList<TLinhaArquivo *> resto = Linhas();
        if (!resto.isEmpty()) {
            // Removing the last of three rows (i = 2) leaves two, and min(2, 1) picks the new last
            // row; removing the first row picks the one that moved up.
            TLinhaArquivo *vizinha = resto.value(std::min<qsizetype>(i, resto.size() - 1));
            // Focus goes to the first visible button among Salvar, Cancelar, Abrir pasta and x;
            // with none, it goes to FRetornoFoco.
            for (QWidget *b : {static_cast<QWidget *>(vizinha->BtnSalvar), static_cast<QWidget *>(vizinha->BtnCancelar),
                               static_cast<QWidget *>(vizinha->BtnAbrirPasta), static_cast<QWidget *>(vizinha->BtnRemover)})
                if (b->isVisibleTo(vizinha)) {
                    destino = b;
                    break;
                }
        }
        if (destino)
            destino->setFocus(Qt::OtherFocusReason);
    }
    // The panel hides once its last row is gone.
    if (Linhas().isEmpty())
        hide();
    AjustarAltura();
    emit linhasMudaram();
}

void TPainelArquivos::AjustarAltura(bool mostrarUltima)
{
    // As tall as its rows, up to kLinhasVisiveis of them; the list
    // scrolls beyond.
    const QList<TLinhaArquivo *> linhas = Linhas();
    int altura = 0;
    for (int i = 0; i < linhas.size() && i < kLinhasVisiveis; ++i) {
        // Its buttons may have come or gone while it was not on the screen.
        linhas[i]->layout()->invalidate();
        // Three rows of 40 px with a spacing of 2 give 40 + 42 + 42 = 124 px; a fourth row adds
        // nothing and is reached by scrolling.
        altura += linhas[i]->sizeHint().height() + (i ? FLista->spacing() : 0);
    }
    FRolagem->setFixedHeight(altura);
    // The view is set to the end now, and the flag also follows the range change that comes once
    // the new row is laid out.
    if (mostrarUltima) {
        FRolarAoFim = true;
        FRolagem->verticalScrollBar()->setValue(FRolagem->verticalScrollBar()->maximum());
    }
}

void TPainelArquivos::MostrarOferta(const TOfertaArquivo &oferta)
{
    // File id 0 is no offer, and a file already offered keeps its existing row.
    if (oferta.Arquivo == 0 || LinhaDaOferta(oferta.Arquivo))
        return;
    // The offer is not shown twice while a receive row for the same file is still running.
    for (TLinhaArquivo *l : Linhas())
        if (!l->FTransferencia.Envio && l->FArquivo == oferta.Arquivo && !l->FTerminada)
            return;     // its save is under way here
    TLinhaArquivo *linha = NovaLinha();
    linha->FOferta = true;
    linha->FArquivo = oferta.Arquivo;
    linha->FNome = oferta.Nome;
    linha->FOrigem = oferta.Origem;
    linha->FTamanho = oferta.Tamanho;
    linha->FTransferencia.Envio = false;
    linha->LabelNome->DefinirTexto(NomeSeguro(oferta.Nome) + QStringLiteral(" (") + TextoTamanho(oferta.Tamanho) + u')');
    QString quando;
    if (oferta.Criado.isValid()) {
        const QDateTime local = oferta.Criado.toLocalTime();
        // A time from today shows as " às HH:mm"; another day adds the date, " em dd/MM às HH:mm".
        quando = local.date() == QDate::currentDate()
                     ? QStringLiteral(" às ") + local.toString(QStringLiteral("HH:mm"))
                     : QStringLiteral(" em ") + local.toString(QStringLiteral("dd/MM")) + QStringLiteral(" às ")
                           + local.toString(QStringLiteral("HH:mm"));
    }
    linha->LabelEstado->DefinirTexto(QStringLiteral("Oferecido por ") + oferta.Origem + quando);
    // An open offer gives three choices; it has no x until it ends.
    linha->MostrarBotoes({linha->BtnSalvar, linha->BtnSalvarComo, linha->BtnRecusar});
    AjustarAltura();
}

void TPainelArquivos::RetirarOferta(qint32 arquivo, const QString &texto)
{
    TLinhaArquivo *linha = LinhaDaOferta(arquivo);
    // An unknown file or an offer that has already ended is left as it is.
    if (!linha || linha->FTerminada)
        return;
    linha->Terminar(texto);
    linha->MostrarBotoes({linha->BtnRemover});
    AjustarAltura();
    emit linhasMudaram();
}

void TPainelArquivos::MarcarRecusada(qint32 arquivo)
{
    RetirarOferta(arquivo, QStringLiteral("Recusado"));
}

// Builds a receiving transfer under the given key, with origin, name and size taken from the offer
// row. MostrarTransferencia then finds that row through LinhaDaOferta, since no row has the key
// yet.
void TPainelArquivos::MarcarSalvando(qint32 arquivo, quint64 chave)
{
    TLinhaArquivo *linha = LinhaDaOferta(arquivo);
    if (!linha || linha->FTerminada)
        return;
    TTransferencia t;
    t.Chave = chave;
    t.Envio = false;
    t.Arquivo = arquivo;
    t.Origem = linha->FOrigem;
    t.Nome = linha->FNome;
    t.Tamanho = linha->FTamanho;
    t.EtapaAtual = TTransferencia::Etapa::Recebendo;
    MostrarTransferencia(t);
}

void TPainelArquivos::MarcarFalha(qint32 arquivo, const QString &texto)
{
    TLinhaArquivo *linha = LinhaDaOferta(arquivo);
    if (!linha || linha->FTerminada)
        return;
    // The offer stands: the user may try again.
    linha->BtnSalvar->setEnabled(true);
    linha->BtnSalvarComo->setEnabled(true);
    linha->BtnRecusar->setEnabled(true);
    linha->LabelEstado->DefinirTexto(texto);
}

void TPainelArquivos::MostrarTransferencia(const TTransferencia &t)
{
    TLinhaArquivo *linha = LinhaDaTransferencia(t.Chave);
    // With no row for the key, a receive can take over the offer row of its file.
    if (!linha && !t.Envio && t.Arquivo != 0) {
        linha = LinhaDaOferta(t.Arquivo);
        if (linha && linha->FChave != 0)
            linha = nullptr;    // an earlier save of the same file
    }
    if (linha && linha->FTerminada && !linha->FOferta && !t.Terminada())
        return;                 // an older word of a transfer that has ended
    if (!linha)
        linha = NovaLinha();
    // A stage change, an offer becoming a transfer or a first key changes which buttons the row
    // shows, so linhasMudaram fires; plain progress updates do not emit it.
    const bool mudouEtapa = linha->FOferta || linha->FTransferencia.EtapaAtual != t.EtapaAtual || linha->FChave == 0;
    linha->FOferta = false;
    linha->FChave = t.Chave;
    linha->FArquivo = t.Arquivo;
    linha->FNome = t.Nome;
    // An empty origin keeps the one known from the offer.
    if (!t.Origem.isEmpty())
        linha->FOrigem = t.Origem;
    linha->FTransferencia = t;
    // The flag is cleared here, and Atualizar sets it again through Terminar when t has ended.
    linha->FTerminada = false;
    Atualizar(linha);
    if (mudouEtapa)
        emit linhasMudaram();
}

void TPainelArquivos::Atualizar(TLinhaArquivo *linha)
{
    const TTransferencia &t = linha->FTransferencia;
    linha->LabelNome->DefinirTexto(NomeSeguro(t.Nome) + QStringLiteral(" (") + TextoTamanho(t.Tamanho) + u')');
    auto *icone = linha->findChild<QLabel *>(QStringLiteral("icone"));
    if (icone)
        icone->setPixmap(
            linha->style()->standardIcon(t.Envio ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown).pixmap(16, 16));
    if (t.Terminada()) {
        // A finished send that was offered reports who saved, refused or is still awaited; every
        // other end shows its stage text.
        linha->Terminar(t.EtapaAtual == TTransferencia::Etapa::Oferecido ? TextoEnviado(linha) : TextoEtapa(t));
        // Abrir pasta appears only when a saved file's path is known.
        if (t.EtapaAtual == TTransferencia::Etapa::Salvo && !t.Caminho.isEmpty())
            linha->MostrarBotoes({linha->BtnAbrirPasta, linha->BtnRemover});
        else
            MostrarBotoesFinais(linha);
        AjustarAltura();
        return;
    }
    if (t.EtapaAtual == TTransferencia::Etapa::Preparando || t.Tamanho <= 0) {
        // With a range of 0..0, QProgressBar shows a busy indicator instead of a fill.
        linha->Barra->setRange(0, 0);      // busy: the amount is not known yet
    } else {
        linha->Barra->setRange(0, kEscala);
        // Feito is clamped to 0..Tamanho and worked in qint64. For example, 250 of 1000 bytes
        // gives 250 * 1000 / 1000 = 250 thousandths, and the bar never passes full.
        linha->Barra->setValue(int(std::clamp<qint64>(t.Feito, 0, t.Tamanho) * kEscala / t.Tamanho));
    }
    linha->Barra->show();
    linha->LabelEstado->DefinirTexto(TextoEtapa(t));
    linha->BtnCancelar->setEnabled(true);
    linha->MostrarBotoes({linha->BtnCancelar});
    AjustarAltura();
}

void TPainelArquivos::MostrarDecisao(const TDecisaoArquivo &d)
{
    for (TLinhaArquivo *l : Linhas()) {
        if (l->FOferta || !l->FTransferencia.Envio)
            continue;
        // A decision that carries a key matches by key; otherwise it matches by file id.
        if (d.Chave != 0 ? l->FChave != d.Chave : l->FArquivo != d.Arquivo)
            continue;
        // Names are compared upper-cased, so a recipient counts once whatever its case.
        // FOrdemDecisoes keeps the arrival order and the first spelling seen.
        const QString chave = d.Destino.toUpper();
        if (!l->FDecisoes.contains(chave))
            l->FOrdemDecisoes << d.Destino;
        l->FDecisoes.insert(chave, d.Salvo);
        // Only a row in the Oferecido stage is redrawn now; a row still sending shows the
        // decisions once Atualizar reaches that stage.
        if (l->FTransferencia.EtapaAtual == TTransferencia::Etapa::Oferecido) {
            l->LabelEstado->DefinirTexto(TextoEnviado(l));
            MostrarBotoesFinais(l);
        }
    }
}

void TPainelArquivos::MostrarBotoesFinais(TLinhaArquivo *linha)
{
    // A file offered can still be withdrawn while somebody has not decided.
    bool aguardando = false;
    // For example, with Destinos A and B and only A decided, B is still awaited, and Cancelar
    // stays next to x.
    if (linha->FTransferencia.Envio && linha->FTransferencia.EtapaAtual == TTransferencia::Etapa::Oferecido)
        for (const QString &n : linha->FTransferencia.Destinos)
            aguardando = aguardando || !linha->FDecisoes.contains(n.toUpper());
    if (aguardando) {
        linha->BtnCancelar->setEnabled(true);
        linha->MostrarBotoes({linha->BtnCancelar, linha->BtnRemover});
    } else {
        linha->MostrarBotoes({linha->BtnRemover});
    }
}

void TPainelArquivos::EsquecerSessao()
{
    // Rows still on offer or in progress are removed; finished rows stay with their final text.
    for (TLinhaArquivo *l : Linhas())
        if (!l->FTerminada)
            Remover(l);
}

// With Destinos A, B and C, where A saved and B refused, the text is "Salvo por A; recusado por B;
// aguardando C".
QString TPainelArquivos::TextoEnviado(const TLinhaArquivo *linha)
{
    QStringList salvos, recusados, aguardando;
    for (const QString &n : linha->FOrdemDecisoes)
        (linha->FDecisoes.value(n.toUpper()) ? salvos : recusados) << n;
    for (const QString &n : linha->FTransferencia.Destinos)
        if (!linha->FDecisoes.contains(n.toUpper()))
            aguardando << n;
    if (salvos.isEmpty() && recusados.isEmpty())
        return aguardando.isEmpty() ? QStringLiteral("Enviado")
                                    : QStringLiteral("Enviado; aguardando ") + TextoNomes(aguardando);
    QStringList partes;
    if (!salvos.isEmpty())
        partes << QStringLiteral("salvo por ") + TextoNomes(salvos);
    if (!recusados.isEmpty())
        partes << QStringLiteral("recusado por ") + TextoNomes(recusados);
    if (!aguardando.isEmpty())
        partes << QStringLiteral("aguardando ") + TextoNomes(aguardando);
    return Maiuscula(partes.join(QStringLiteral("; ")));
}

QString TPainelArquivos::TextoNomes(const QStringList &nomes)
{
    if (nomes.size() <= 1)
        return nomes.value(0);
    // [A, B, C] gives "A, B e C"; a single name comes back alone, and an empty list gives an empty
    // string.
    return nomes.mid(0, nomes.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" e ") + nomes.last();
}

QString TPainelArquivos::TextoProgresso(const TTransferencia &t)
{
    QString r = TextoTamanho(t.Feito) + QStringLiteral(" de ") + TextoTamanho(t.Tamanho);
    // The speed appears only when it is positive and the time left only when it is not negative;
    // exactly 1 second takes the singular "restante".
    if (t.BytesPorSegundo > 0)
        r += kTravessao + TextoVelocidade(t.BytesPorSegundo);
    if (t.SegundosRestantes >= 0)
        r += kTravessao + TextoTempoRestante(t.SegundosRestantes)
             + (t.SegundosRestantes == 1 ? QStringLiteral(" restante") : QStringLiteral(" restantes"));
    return r;
}

QString TPainelArquivos::TextoEtapa(const TTransferencia &t)
{
    using E = TTransferencia::Etapa;
    // Cancelado and Falhou prefer the transfer's own text and fall back to a fixed word.
    switch (t.EtapaAtual) {
    case E::Preparando:
        return QStringLiteral("Preparando o envio...");
    case E::Enviando:
    case E::Recebendo:
        return TextoProgresso(t);
    case E::Oferecido:
        return t.Destinos.isEmpty() ? QStringLiteral("Enviado")
                                    : QStringLiteral("Enviado; aguardando ") + TextoNomes(t.Destinos);
    case E::Salvo:
        return QStringLiteral("Salvo em ") + QDir::toNativeSeparators(t.Caminho);
    case E::Cancelado:
        return t.Texto.isEmpty() ? QStringLiteral("Cancelado") : t.Texto;
    case E::Falhou:
        return t.Texto.isEmpty() ? QStringLiteral("Falhou") : t.Texto;
    }
    return {};
}

QString TPainelArquivos::TextoDecisao(const TDecisaoArquivo &d)
{
    // Builds a sentence such as "X salvou o arquivo Y" or "X recusou o arquivo Y", with the file
    // name passed through NomeSeguro.
    return QStringLiteral("%1 %2 o arquivo %3")
        .arg(d.Destino, d.Salvo ? QStringLiteral("salvou") : QStringLiteral("recusou"), NomeSeguro(d.Nome));
}

// Serves drag-enter, drag-move and drop events alike, and only local file URLs count. It returns
// false when none are carried, leaving the event to others. It returns true with the event ignored
// when the drop is not accepted, and accepts a copy otherwise. Only the drop itself passes the
// paths to enviar.
bool TratarArrastoDeArquivos(QEvent *event, bool aceita, const std::function<void(const QStringList &)> &enviar)
{
    auto *e = static_cast<QDropEvent *>(event);
    QStringList caminhos;
    if (e->mimeData() && e->mimeData()->hasUrls())
        for (const QUrl &url : e->mimeData()->urls())
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                caminhos << url.toLocalFile();
    if (caminhos.isEmpty())
        return false;
    if (!aceita) {
        e->ignore();
        return true;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (event->type() == QEvent::Drop)
        enviar(caminhos);
    return true;
}

} // namespace velurin
