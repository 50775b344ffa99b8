#pragma once
// Restoring, showing and hiding Velurin's top-level windows, and the mark of
// a window closed for good.
#include <QString>

class QWidget;

namespace velurin {

// Marks a window as closed for good (it waits for its destruction): the
// conversation router then treats it as gone.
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
