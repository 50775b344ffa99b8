#include "LocalizarJanela.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace velurin {
namespace {

const char *const kFechada = "velurinJanelaFechada";

} // namespace

void MarcarJanelaFechada(QWidget *janela)
{
    janela->setProperty(kFechada, true);
}

bool JanelaFechada(const QWidget *janela)
{
    return janela->property(kFechada).toBool();
}

void RestaurarJanela(QWidget *janela)
{
    if (janela->isMinimized() || janela->isMaximized())
        janela->setWindowState(janela->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    janela->show();
    janela->raise();
    janela->activateWindow();
}

void MostrarSemAtivar(QWidget *janela)
{
    if (janela->isVisible())
        return;
    // The widget's attribute reaches the platform only when the native
    // window is created; a window that exists already is told through its
    // QWindow's property, which the platform reads at each show.
    const bool antes = janela->testAttribute(Qt::WA_ShowWithoutActivating);
    janela->setAttribute(Qt::WA_ShowWithoutActivating, true);
    janela->winId();
    QWindow *w = janela->windowHandle();
    const char *const propriedade = "_q_showWithoutActivating";
    const QVariant anterior = w ? w->property(propriedade) : QVariant();
    if (w)
        w->setProperty(propriedade, true);
    janela->show();
    if (w)
        w->setProperty(propriedade, anterior);
    janela->setAttribute(Qt::WA_ShowWithoutActivating, antes);
}

void LimparAlerta(QWidget *janela)
{
    // Qt has no public call for it; the window's own slot that ends a timed
    // alert does it.
    if (QWindow *w = janela->windowHandle())
        QMetaObject::invokeMethod(w, "_q_clearAlert");
}

void CentralizarNaTela(QWidget *janela)
{
    if (QScreen *tela = janela->screen()) {
        QRect area = janela->frameGeometry();
        area.moveCenter(tela->availableGeometry().center());
        janela->move(area.topLeft());
    }
}

} // namespace velurin
