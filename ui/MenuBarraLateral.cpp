/*
 * Paints the menu's side bar. QMenu draws its items first, then a vertical gradient from
 * FCorInicial at the top to FCorFinal at the bottom fills the bar's rectangle inside the panel
 * border. The left content margin equals the bar width, so the items start to the right of the bar
 * and are never covered. Each setter repaints the menu.
 */
#include "MenuBarraLateral.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOption>

namespace velurin {

TMenuBarraLateral::TMenuBarraLateral(QWidget *parent)
    : QMenu(parent)
{
    // Runs the setter with the default width of 24 so that the content margin matches the bar from
    // the start; the member initialiser alone would leave the margin at zero.
    SetLarguraBarra(FLarguraBarra);
}

void TMenuBarraLateral::SetLarguraBarra(int largura)
{
    FLarguraBarra = largura;
    // The items start to the right of the bar.
    setContentsMargins(largura, 0, 0, 0);
    update();
}

void TMenuBarraLateral::SetCores(const QColor &inicial, const QColor &final)
{
    FCorInicial = inicial;
    FCorFinal = final;
    update();
}

QRect TMenuBarraLateral::RetanguloBarra() const
{
    QStyleOption opt;
    opt.initFrom(this);
    const int borda = style()->pixelMetric(QStyle::PM_MenuPanelWidth, &opt, this);
    return QRect(borda, borda, FLarguraBarra, height() - 2 * borda);
}

void TMenuBarraLateral::paintEvent(QPaintEvent *event)
{
    QMenu::paintEvent(event);
    const QRect barra = RetanguloBarra();
    // Only the part of the bar inside the damaged area is redrawn; a repaint elsewhere leaves the
    // bar as it is.
    if (!event->rect().intersects(barra))
        return;
    QPainter p(this);
    QLinearGradient gradiente(barra.topLeft(), barra.bottomLeft());
    gradiente.setColorAt(0, FCorInicial);
    gradiente.setColorAt(1, FCorFinal);
    p.fillRect(barra, gradiente);
}

} // namespace velurin
