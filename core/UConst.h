#pragma once
// Small routines used all over Velurin: where the program lives, the
// development-machine marker, sound cues and the clipboard.
#include <QString>
#include <QtGlobal>

#include <functional>

namespace velurin {

// Folder of the running executable, ending with '/'.
QString CaminhoExe();

// A path in the root of the system drive (on Linux the file-system root):
// "/" for an empty name, otherwise "/NAME/".
QString CaminhoDrive(const QString &pasta = {});

// True when the file IdeCarregado (or a link to a file) lies in the root.
bool MaquinaDesenvolvimento();

// File name of a sound cue (0 "Error.wav" ... 5 "ErrorCupom.wav"), empty for
// any other code.
QString NomeSom(quint8 codigo);

// Plays the cue (from the folder of the sound cues, Locais.h) without
// waiting; a cue started while another plays replaces it. Beeps when the
// file is missing. Any thread.
void TocarSom(quint8 codigo);

// The application's title: the header of desktop alerts and message boxes.
// Until the main window sets it, the executable's name cut before its first
// dot, in lower case but for the first letter.
QString TituloAplicacao();
void DefinirTituloAplicacao(const QString &titulo);

// Replaces the clipboard's text. Any thread; nothing without a GUI.
void CopiarTexto(const QString &texto);

// Platform seams. The program installs the system beep; tests observe the
// cues (an empty path means a beep) or move the file-system root.
void DefinirBipe(std::function<void()> bipe);
void DefinirObservadorSom(std::function<void(const QString &caminho)> observador);
void DefinirRaizSistema(const QString &raiz);

} // namespace velurin
