#pragma once
// Velurin's look on top of the platform's style: a button that has the
// keyboard always shows it, the default button included (the Fusion style
// draws the default button and the focused one alike).
class QApplication;

namespace velurin {

// Installs the style into the application; call before the first window.
void AplicarEstilo(QApplication &app);

} // namespace velurin
