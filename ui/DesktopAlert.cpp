#include "DesktopAlert.h"

#include "Imagens.h"
#include "UConst.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velurin {

namespace {

// Gap between an alert and the screen edge, and between stacked alerts.
constexpr int Margem = 8;
constexpr int Espaco = 6;

// Bounds. The 8-bit line count of the style routines allows 255 lines, and
// ShowDesktopAlert reaches that only for 12,750 characters (255 × 50) or
// 255 lines. Beyond that nothing more could be shown anyway, so the text
// kept by an alert is cut there. The height is further bounded by the
// screen: Lines is cut to AlertMaxLines(), so an alert never grows past the
// available area; text that does not fit the window ends in an ellipsis.
constexpr int MaxLinhas8Bits = 255;
constexpr int MaxCaracteres = MaxLinhas8Bits * 50;
constexpr int TamanhoFonte = 11;
constexpr int Largura = 400;

// The look that is not a style setting: the thin caption strip at the top,
// the frame and the text colour.
constexpr int AlturaFaixa = 4;
constexpr int AlturaCabecalho = 19;
const QColor CorFaixaDe(0x2f, 0x6b, 0xc8);
const QColor CorFaixaAte(0x86, 0xb6, 0xf2);
const QColor CorMoldura(0x46, 0x55, 0x66);
const QColor CorTexto(0x1a, 0x1a, 0x1a);

// Where the message goes in an alert of the given size: below the header
// line, with a margin around it.
QRectF areaDoTexto(const QSize &total)
{
    const int topo = AlturaFaixa + AlturaCabecalho + 4;
    return QRectF(10, topo, total.width() - 20, total.height() - topo - 3);
}

QList<QPointer<TDesktopAlert>> &abertos()
{
    static QList<QPointer<TDesktopAlert>> lista;
    return lista;
}

QRect areaDisponivel()
{
    QScreen *tela = QGuiApplication::primaryScreen();
    return tela ? tela->availableGeometry() : QRect(0, 0, 1024, 768);
}

// The places of alerts of the given sizes, oldest first: the oldest in the
// bottom-right corner, each next one above it; a column that reaches the top
// of the screen continues in a new column to its left. Returns fewer places
// than sizes when the screen is full.
QList<QRect> posicoes(const QList<QSize> &tamanhos)
{
    const QRect area = areaDisponivel();
    const int fundo = area.bottom() - Margem;
    int direita = area.right() - Margem;
    int base = fundo;
    QList<QRect> lugares;
    for (const QSize &tam : tamanhos) {
        if (base - tam.height() + 1 < area.top() + Margem && base != fundo) {
            direita -= tam.width() + Espaco;   // next column
            base = fundo;
        }
        const QRect r(QPoint(direita - tam.width() + 1, base - tam.height() + 1), tam);
        if (!lugares.isEmpty() && !area.contains(r))
            break;
        lugares << r;
        base -= tam.height() + Espaco;
    }
    return lugares;
}

QFont fonteAlerta(int pixels)
{
    QFont f;
    // Courier New where installed; otherwise the closest monospace face.
    f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                   QStringLiteral("Nimbus Mono PS"), QStringLiteral("DejaVu Sans Mono")});
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(pixels);
    f.setBold(true);
    return f;
}

// The text as the alert shows it: line breaks of any kind become line
// separators, laid out in lines of `largura` pixels, wrapped at word
// boundaries (or anywhere in a word longer than a line).
void disporTexto(QTextLayout &layout, QString texto, const QFont &fonte, qreal largura)
{
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texto.replace(u'\r', u'\n');
    texto.replace(u'\n', QChar::LineSeparator);
    layout.setText(texto);
    layout.setFont(fonte);
    QTextOption opcao;
    opcao.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opcao);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine linha = layout.createLine();
        if (!linha.isValid())
            break;
        linha.setLineWidth(largura);
        linha.setPosition(QPointF(0, y));
        y += linha.height();
    }
    layout.endLayout();
}

// How many laid-out lines fit in `altura`.
int linhasQueCabem(const QTextLayout &layout, qreal altura)
{
    int cabem = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        if (layout.lineAt(i).rect().bottom() <= altura)
            ++cabem;
    return cabem;
}

// Draws the text wrapped into `area`; when it does not fit, the last line
// that fits ends in an ellipsis.
void desenharTexto(QPainter &p, const QRectF &area, const QString &texto, const QFont &fonte)
{
    QTextLayout layout;
    disporTexto(layout, texto, fonte, area.width());
    const int cabem = linhasQueCabem(layout, area.height());
    if (cabem == layout.lineCount()) {
        layout.draw(&p, area.topLeft());
        return;
    }
    for (int i = 0; i + 1 < cabem; ++i)
        layout.lineAt(i).draw(&p, area.topLeft());
    if (cabem == 0)
        return;
    const QTextLine ultima = layout.lineAt(cabem - 1);
    QString resto = layout.text().mid(ultima.textStart());
    resto.replace(QChar::LineSeparator, u' ');
    const QFontMetricsF fm(fonte);
    p.setFont(fonte);
    p.drawText(QPointF(area.left(), area.top() + ultima.y() + fm.ascent()),
               fm.elidedText(resto, Qt::ElideRight, area.width()));
}

TDesktopAlert *criarAlerta(const QString &Text, quint8 Lines, TAlertStyle estilo, int duracao,
                           const QColor &de, const QColor &ate, bool fimLento)
{
    TAlertSettings s;
    s.HeaderText = TituloAplicacao();
    s.MessageText = Text.left(MaxCaracteres);
    s.Width = Largura;
    // At least one line (a window cannot be 0 pixels high), at most what
    // the screen holds.
    s.Lines = std::clamp(int(Lines), 1, AlertMaxLines());
    s.Height = s.Lines * TAlertSettings::LineHeight;
    s.Style = estilo;
    s.StartInterval = 25;
    s.StartSteps = 10;
    s.DisplayDuration = duracao;
    if (fimLento) {
        s.EndInterval = 5;
        s.EndSteps = 500;
    }
    s.Font = fonteAlerta(TamanhoFonte);
    s.WindowColorFrom = de;
    s.WindowColorTo = ate;
    auto *alerta = new TDesktopAlert(s);
    alerta->Execute();
    return alerta;
}

} // namespace

// ---- TDesktopAlert ---------------------------------------------------------

TDesktopAlert::TDesktopAlert(const TAlertSettings &settings)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput)
    , FSettings(settings)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(FSettings.HeaderText);
    FTarget = QRect(0, 0, FSettings.Width, FSettings.Height);
    resize(FTarget.size());
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TDesktopAlert::Tick);
}

TDesktopAlert::~TDesktopAlert()
{
    if (abertos().removeAll(this) > 0)
        Restack();
}

QList<TDesktopAlert *> TDesktopAlert::ActiveAlerts()
{
    QList<TDesktopAlert *> lista;
    for (const QPointer<TDesktopAlert> &a : abertos())
        if (a)
            lista << a.data();
    return lista;
}

void TDesktopAlert::Execute()
{
    if (FPhase != Phase::Created)
        return;
    // When the screen is full, the oldest alerts give way at once.
    for (;;) {
        QList<QSize> tamanhos;
        const QList<TDesktopAlert *> lista = ActiveAlerts();
        for (TDesktopAlert *a : lista)
            tamanhos << QSize(a->FSettings.Width, a->FSettings.Height);
        tamanhos << QSize(FSettings.Width, FSettings.Height);
        if (lista.isEmpty() || posicoes(tamanhos).size() == tamanhos.size())
            break;
        TDesktopAlert *velho = lista.first();
        velho->FTimer.stop();
        velho->EnterPhase(Phase::Finished);
        velho->close();
    }
    abertos().append(this);
    Restack();
    EnterPhase(Phase::Starting);
    ApplyStep(0);
    show();
    if (FSettings.StartSteps <= 0) {
        ApplyStep(1);
        EnterPhase(Phase::Displaying);
        FTimer.start(FSettings.DisplayDuration);
    } else {
        FTimer.start(FSettings.StartInterval);
    }
}

void TDesktopAlert::Tick()
{
    switch (FPhase) {
    case Phase::Starting:
        ++FStartStepsDone;
        ApplyStep(qreal(FStartStepsDone) / FSettings.StartSteps);
        if (FStartStepsDone >= FSettings.StartSteps) {
            EnterPhase(Phase::Displaying);
            FTimer.start(FSettings.DisplayDuration);
        }
        break;
    case Phase::Displaying:
        EnterPhase(Phase::Ending);
        if (FSettings.EndSteps > 0) {
            FTimer.start(FSettings.EndInterval);
            break;
        }
        [[fallthrough]];
    case Phase::Ending:
        if (FSettings.EndSteps > 0) {
            ++FEndStepsDone;
            ApplyStep(1 - qreal(FEndStepsDone) / FSettings.EndSteps);
        }
        if (FEndStepsDone >= FSettings.EndSteps) {
            FTimer.stop();
            EnterPhase(Phase::Finished);
            close();   // deletes the alert (WA_DeleteOnClose)
        }
        break;
    case Phase::Created:
    case Phase::Finished:
        FTimer.stop();
        break;
    }
}

void TDesktopAlert::EnterPhase(Phase phase)
{
    FPhase = phase;
    if (phase == Phase::Finished && abertos().removeAll(this) > 0)
        Restack();   // the others close the gap at once
    emit PhaseChanged(phase);
}

void TDesktopAlert::ApplyStep(qreal fraction)
{
    FFraction = std::clamp(fraction, 0.0, 1.0);
    if (FSettings.Style == TAlertStyle::asFade) {
        setGeometry(FTarget);
        setWindowOpacity(FFraction);
    } else {
        // Grows from (or shrinks to) the centre of its place.
        const int w = std::max(1, qRound(FTarget.width() * FFraction));
        const int h = std::max(1, qRound(FTarget.height() * FFraction));
        QRect r(0, 0, w, h);
        r.moveCenter(FTarget.center());
        setGeometry(r);
    }
}

void TDesktopAlert::SetTarget(const QRect &target)
{
    if (target == FTarget)
        return;
    FTarget = target;
    if (FPhase == Phase::Created)
        setGeometry(FTarget);
    else
        ApplyStep(FFraction);
}

void TDesktopAlert::Restack()
{
    QList<TDesktopAlert *> lista = ActiveAlerts();
    QList<QSize> tamanhos;
    for (TDesktopAlert *a : lista)
        tamanhos << QSize(a->FSettings.Width, a->FSettings.Height);
    const QList<QRect> lugares = posicoes(tamanhos);
    for (int i = 0; i < lista.size(); ++i)
        lista[i]->SetTarget(lugares.value(i, lugares.value(0)));
}

void TDesktopAlert::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The contents are laid out for the full size and centred: while the
    // window grows from its centre, it uncovers them without reflowing.
    const QSize total(FSettings.Width, FSettings.Height);
    p.translate((width() - total.width()) / 2, (height() - total.height()) / 2);
    const QRect r(QPoint(0, 0), total);

    QLinearGradient fundo(0, 0, 0, r.height());
    fundo.setColorAt(0, FSettings.WindowColorFrom);
    fundo.setColorAt(1, FSettings.WindowColorTo);
    p.fillRect(r, fundo);

    QLinearGradient faixa(0, 0, r.width(), 0);
    faixa.setColorAt(0, CorFaixaDe);
    faixa.setColorAt(1, CorFaixaAte);
    p.fillRect(QRect(0, 0, r.width(), AlturaFaixa), faixa);

    // Header: the program's icon and title.
    const int topoCabecalho = AlturaFaixa;
    p.drawPixmap(QRect(8, topoCabecalho + 2, 16, 16), imagens::IconeAplicacao().pixmap(16));
    QFont fonteCabecalho = FSettings.Font;
    fonteCabecalho.setPixelSize(FSettings.Font.pixelSize() + 1);
    p.setFont(fonteCabecalho);
    p.setPen(CorTexto);
    const QRect areaCabecalho(30, topoCabecalho, r.width() - 38, AlturaCabecalho);
    p.drawText(areaCabecalho, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(fonteCabecalho).elidedText(FSettings.HeaderText, Qt::ElideRight,
                                                       areaCabecalho.width()));
    const int linhaY = topoCabecalho + AlturaCabecalho;
    p.setPen(QColor(0, 0, 0, 45));
    p.drawLine(8, linhaY, r.width() - 9, linhaY);
    p.setPen(QColor(255, 255, 255, 110));
    p.drawLine(8, linhaY + 1, r.width() - 9, linhaY + 1);

    // The message.
    p.setPen(CorTexto);
    desenharTexto(p, areaDoTexto(total), FSettings.MessageText, FSettings.Font);

    // Frame.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(CorMoldura);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

// ---- the routines --------------------------------------------------------

int CountTextLines(const QString &Text)
{
    int linhas = 0;
    qsizetype i = 0;
    const qsizetype n = Text.size();
    while (i < n) {
        ++linhas;
        while (i < n && Text[i] != u'\r' && Text[i] != u'\n')
            ++i;
        if (i < n) {
            if (Text[i] == u'\r' && i + 1 < n && Text[i + 1] == u'\n')
                i += 2;
            else
                ++i;
        }
    }
    return linhas;
}

quint8 DesktopAlertLines(const QString &Text)
{
    // The text wrapped as the alert will draw it: the window is made as
    // high as the wrapped lines need, in steps of LineHeight.
    QTextLayout layout;
    const QRectF area = areaDoTexto(QSize(Largura, 0));
    disporTexto(layout, Text.left(MaxCaracteres), fonteAlerta(TamanhoFonte), area.width());
    const qreal texto = layout.lineCount() > 0 ? layout.lineAt(layout.lineCount() - 1).rect().bottom() : 0;
    const qreal altura = texto - area.height();   // area.height() is negative: the margins
    const int linhas = int(std::ceil(altura / TAlertSettings::LineHeight - 1e-9));
    return quint8(std::clamp(linhas, 2, MaxLinhas8Bits));
}

bool TDesktopAlert::TextFits() const
{
    QTextLayout layout;
    const QRectF area = areaDoTexto(QSize(FSettings.Width, FSettings.Height));
    disporTexto(layout, FSettings.MessageText, FSettings.Font, area.width());
    return linhasQueCabem(layout, area.height()) == layout.lineCount();
}

int AlertMaxLines()
{
    const int livre = areaDisponivel().height() - 2 * Margem;
    return std::clamp(livre / TAlertSettings::LineHeight, 2, MaxLinhas8Bits);
}

namespace {

std::function<void(const QString &, quint8)> &observadorAlertas()
{
    static std::function<void(const QString &, quint8)> observador;
    return observador;
}

} // namespace

void DefinirObservadorAlertas(std::function<void(const QString &, quint8)> observador)
{
    observadorAlertas() = std::move(observador);
}

void ShowDesktopAlert(const QString &Text, quint8 AlertType)
{
    if (observadorAlertas())
        observadorAlertas()(Text, AlertType);
    const quint8 Lines = DesktopAlertLines(Text);
    switch (AlertType) {
    case 1: ShowNoticeAlert(Text, Lines); break;
    case 2: ShowErrorAlert(Text, Lines); break;
    case 3: ShowLongAlert(Text, Lines); break;
    default: break;
    }
}

void ShowNoticeAlert(const QString &Text, quint8 Lines)
{
    criarAlerta(Text, Lines, TAlertStyle::asFade, 5000, QColor(0xFF, 0xFF, 0xFF),
                QColor(0x80, 0x80, 0x80), false);
}

void ShowErrorAlert(const QString &Text, quint8 Lines)
{
    criarAlerta(Text, Lines, TAlertStyle::asCenterGrow, 3000, QColor(0xFF, 0xFF, 0x00),
                QColor(0xFF, 0x00, 0x00), false);
}

void ShowTimedErrorAlert(const QString &Text, int DisplayMs)
{
    criarAlerta(Text, DesktopAlertLines(Text), TAlertStyle::asCenterGrow, std::max(0, DisplayMs),
                QColor(0xFF, 0xFF, 0x00), QColor(0xFF, 0x00, 0x00), false);
}

void ShowLongAlert(const QString &Text, quint8 Lines)
{
    criarAlerta(Text, Lines, TAlertStyle::asFade, 15000, QColor(0xFF, 0xFF, 0xFF),
                QColor(0x00, 0x80, 0x00), true);
}

} // namespace velurin
