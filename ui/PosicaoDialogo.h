#pragma once
// Where a dialog of the main window comes up: centred over its owner while
// the owner is on the screen, in the middle of the owner's screen while it
// waits hidden in the notification area or minimised (a dialog without an
// owner: the middle of its own screen). Kept inside the screen's available
// area. For the dialog's show handler, before it is mapped.
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace velurin {

inline void CentralizarSobreODono(QWidget *dialogo)
{
    QWidget *dono = dialogo->parentWidget() ? dialogo->parentWidget()->window() : nullptr;
    QScreen *tela = dono ? dono->screen() : dialogo->screen();
    if (!tela)
        return;
    const QRect areaTela = tela->availableGeometry();
    const bool donoNaTela = dono && dono->isVisible() && !dono->isMinimized();
    const QRect alvo = donoNaTela ? dono->frameGeometry() : areaTela;

    // The dialog's frame is not known before it is mapped: the window
    // manager decorates it as it does the owner.
    QMargins moldura;
    if (dono) {
        const QRect f = dono->frameGeometry();
        const QRect g = dono->geometry();
        moldura = QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    }
    QRect quadro = QRect(QPoint(0, 0), dialogo->size()).marginsAdded(moldura);
    quadro.moveCenter(alvo.center());
    if (quadro.right() > areaTela.right())
        quadro.moveRight(areaTela.right());
    if (quadro.bottom() > areaTela.bottom())
        quadro.moveBottom(areaTela.bottom());
    if (quadro.left() < areaTela.left())
        quadro.moveLeft(areaTela.left());
    if (quadro.top() < areaTela.top())
        quadro.moveTop(areaTela.top());
    // Placed by its client area: a window that exists but was never mapped
    // does not know its frame yet, and a move would put the client area
    // where the frame was meant to be.
    dialogo->setGeometry(QRect(quadro.topLeft() + QPoint(moldura.left(), moldura.top()), dialogo->size()));
}

} // namespace velurin
