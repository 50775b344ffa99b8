// Draws the screenshots of the login and registration dialog, the three
// desktop alert styles and the about box into the folder given (docs/img by
// default). Needs a display: run it under Xvfb, e.g.
//   xvfb-run -a -s "-screen 0 1280x800x24" screenshots-components docs/img
#include "DesktopAlert.h"
#include "SaveEdit.h"
#include "UConst.h"
#include "ULogin.h"
#include "USobre.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

using namespace velurin;

namespace {

void esperar(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool salvar(QWidget *w, const QString &pasta, const QString &nome)
{
    const QString caminho = QDir(pasta).filePath(nome);
    const bool ok = w->grab().save(caminho);
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "cannot write", qPrintable(caminho));
    return ok;
}

// Shows the dialog, lets `preencher` type into it, and saves its picture.
bool dialogo(QDialog &dlg, const QString &pasta, const QString &nome,
             const std::function<void()> &preencher)
{
    dlg.show();
    dlg.activateWindow();
    esperar(200);
    preencher();
    esperar(100);
    const bool ok = salvar(&dlg, pasta, nome);
    dlg.reject();
    return ok;
}

// Shows one alert, waits until it is fully in, and saves its picture.
bool alerta(const QString &texto, quint8 tipo, const QString &pasta, const QString &nome)
{
    ShowDesktopAlert(texto, tipo);
    TDesktopAlert *a = TDesktopAlert::ActiveAlerts().value(TDesktopAlert::ActiveAlerts().size() - 1);
    if (!a)
        return false;
    while (a->CurrentPhase() == TDesktopAlert::Phase::Starting)
        esperar(20);
    const bool ok = salvar(a, pasta, nome);
    delete a;
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DefinirTituloAplicacao(QStringLiteral("Velurin - 2.07"));
    const QString pasta = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/img");
    QDir().mkpath(pasta);

    // Nothing remembered and no development marker: the pictures show
    // what is typed below.
    QTemporaryDir temp;
    TSaveEdit::SetSettingsFile(temp.filePath(QStringLiteral("registro.ini")));
    DefinirRaizSistema(temp.path());

    bool ok = true;
    {
        TFrmLogin login;
        login.FTipoForm = TTipoForm::tfLogin;
        ok &= dialogo(login, pasta, QStringLiteral("login.png"), [&] {
            login.EditUsuario->setText(QStringLiteral("FULANO"));
            login.EditSenha->setText(QStringLiteral("segredo"));
            login.EditSenha->setFocus();
        });
    }
    {
        TFrmLogin cadastro;
        cadastro.FTipoForm = TTipoForm::tfCadastro;
        ok &= dialogo(cadastro, pasta, QStringLiteral("cadastro.png"), [&] {
            cadastro.EditUsuario->setText(QStringLiteral("CICLANO"));
            cadastro.EditSenha->setText(QStringLiteral("segredo"));
            cadastro.EditConfSenha->setText(QStringLiteral("segre"));
            cadastro.EditConfSenha->setFocus();
        });
    }
    {
        TFrmSobre sobre;
        ok &= dialogo(sobre, pasta, QStringLiteral("sobre.png"), [] {});
    }

    ok &= alerta(QStringLiteral("BELTRANO está online."), 1, pasta, QStringLiteral("alerta-aviso.png"));
    ok &= alerta(QStringLiteral("Erro ao conectar: Unable to complete network request to host "
                                "\"servidor\". Failed to establish a connection."),
                 2, pasta, QStringLiteral("alerta-erro.png"));
    ok &= alerta(QStringLiteral("Mensagens não lidas de BELTRANO:\n"
                                "- Bom dia! A reunião foi adiada para as 15h.\n"
                                "- Pode me enviar o relatório de vendas?"),
                 3, pasta, QStringLiteral("alerta-longo.png"));
    return ok ? 0 : 1;
}
