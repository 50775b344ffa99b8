#pragma once
// Finding, restoring and hiding Velurin's top-level windows by their form
// class and title, the way the main window finds a conversation window.
#include <QString>

class QWidget;

namespace velurin {

// The first top-level window, shown or hidden, whose form class (the class
// name without namespace) is `classe` and whose title equals `titulo`
// without regard to case; null when there is none. A window that has been
// closed and waits for its destruction is not found.
QWidget *LocalizarJanela(const char *classe, const QString &titulo);

// The form class of a window: its class name without namespace.
QString ClasseDaJanela(const QWidget *janela);

// Marks a window as closed for good, so LocalizarJanela skips it until it is
// destroyed.
void MarcarJanelaFechada(QWidget *janela);
bool JanelaFechada(const QWidget *janela);

// Shows a window in its normal state (undoing a minimise) and brings it to
// the foreground, without re-running its first-show logic.
void RestaurarJanela(QWidget *janela);

// Shows a hidden window without giving it the keyboard, where it is in the
// stacking order. For what comes up while the user may be typing elsewhere.
void MostrarSemAtivar(QWidget *janela);

// Takes back a window's request for the user's attention (QApplication::
// alert), so that it is not left pending at the window manager and a new
// request can be made later.
void LimparAlerta(QWidget *janela);

// Places a window in the centre of its screen's available area.
void CentralizarNaTela(QWidget *janela);

} // namespace velurin
