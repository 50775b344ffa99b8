#pragma once
// Helpers for the window tests: answering the program's dialogs, a second
// workstation in another process (velurin-peer), a private X display with
// an optional notification area, and a look at the X windows of a display.
#include "EstacaoTeste.h"
#include "ULogin.h"

#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace velurin::teste {

// Fills the login or registration dialog when it comes up and presses
// Continuar; a dialog still open 8 s later (a refusal) is rejected, so a
// test fails instead of hanging.
void responderLogin(TTipoForm tipo, const QString &usuario, const QString &senha);

// Answers the next message box with `botao`, after `conferir` has looked at
// it.
void responderCaixa(QMessageBox::StandardButton botao, std::function<void(QMessageBox *)> conferir = {});

// Runs f on `contexto`'s thread from another thread and waits for it, as the
// messaging thread hands over to the session, while this (the window)
// thread keeps dispatching. True when the call returned within the limit
// (the handler waited for nothing).
bool enviarDeOutraThread(QObject *contexto, std::function<void()> f, int limiteMs = 5000);

// Makes a process end when the test process ends, whatever way it ends.
void morrerComOTeste(QProcess &processo);

// Copies an executable of the build (VELURIN_BIN_DIR) beside the test, so
// it reads the same Global.ini and Defaults.ini. Returns its path.
QString copiarExecutavel(const QString &nome);

// Points Global.ini at the test database, empties its tables, removes the
// conversation histories beside the test and registers `nomes` with
// `senha`. False when the database could not be reached.
bool comecarDoZero(const QStringList &nomes, const QString &senha);

// Xvfb on a free display number, optionally with trayer as notification
// area. Ends both when destroyed.
class TelaVirtual
{
public:
    explicit TelaVirtual(const QString &tamanho = QStringLiteral("1280x800x24"));
    ~TelaVirtual();
    bool iniciar(bool bandeja, int limiteMs = 15000);
    QString display() const { return FDisplay; }
    // An environment for programs on this display (QT_QPA_PLATFORM removed).
    QProcessEnvironment ambiente() const;

private:
    QString FTamanho;
    QString FDisplay;
    QProcess FXvfb;
    QProcess FTrayer;
};

// Xvfb started before the application exists (so the application can be
// put on it): set DISPLAY to display() before creating it.
class XvfbAvulso
{
public:
    ~XvfbAvulso();
    bool iniciar(const QString &tamanho = QStringLiteral("1280x800x24"));
    QString display() const { return FDisplay; }

private:
    QString FDisplay;
    qint64 FPid = 0;
};

// A top-level X window of a display.
struct JanelaX
{
    QString id;
    QString papel;      // WM_WINDOW_ROLE: the form class of Velurin's windows
    QString titulo;
    qint64 pid = 0;
    bool visivel = false;
    int x = 0, y = 0, largura = 0, altura = 0;
};

// The windows of a display, those of one form class when `papel` is given.
QList<JanelaX> janelasX(const QString &display, const QString &papel = {});

// Runs a program and returns its standard output (empty on failure).
QString executar(const QString &programa, const QStringList &argumentos, const QString &display = {},
                 int limiteMs = 10000);

} // namespace velurin::teste
