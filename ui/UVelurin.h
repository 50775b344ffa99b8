#pragma once
// Velurin's main window: logs the local user in and out, shows the other
// users with their presence, registers users, opens the conversation
// windows, shows every notice and error as a desktop alert, and lives in the
// notification area: closing it only hides it, and the program ends through
// the notification-area menu.
#include <QListWidget>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;
class QSystemTrayIcon;

namespace velurin {

class TadApplicationHook;
class TMenuBarraLateral;
class TVelurinMensagens;
struct TMessage;

// The user list: an icon view whose items look and act like links (hand
// pointer and underlined caption under the mouse).
class TListaUsuarios : public QListWidget
{
    Q_OBJECT
public:
    explicit TListaUsuarios(QWidget *parent = nullptr);
    QListWidgetItem *ItemQuente() const { return FQuente; }

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void MarcarQuente(QListWidgetItem *item);
    QListWidgetItem *FQuente = nullptr;
};

class TFrmVelurin : public QWidget
{
    Q_OBJECT
public:
    // Pictures of the user list (ImageList2).
    enum Imagem { imUsuarios = 0, imUsuario = 1, imOnline = 2, imOffline = 3 };

    explicit TFrmVelurin(QWidget *parent = nullptr);
    ~TFrmVelurin() override;

    // The caption of the window and the application's title.
    static QString Titulo();
    // The image index of a list item.
    static int ImageIndex(const QListWidgetItem *item);
    // The running messaging thread, or null.
    TVelurinMensagens *VelurinMsgs() const { return FVelurinMsgs.get(); }
    QString FUsuario;
    QString FHostName;

    // The conversation window of a user, shown or hidden, or null.
    QWidget *LocalizarConversa(const QString &Usuario) const;
    // Restores the conversation window of a user, or creates it.
    void AbrirConversa(const QString &Usuario);

    // The pauses of the messaging threads this window starts (2000 ms
    // between cycles, 100 ms per step); shorter ones for tests.
    void DefinirPausas(int cicloMs, int passoMs);

    // Controls.
    QFrame *Panel1;
    QLabel *Label1;
    TListaUsuarios *ListUsuarios;
    QPushButton *BtnConectar;
    QPushButton *BtnCadastrar;
    QPushButton *BtnFechar;
    QStatusBar *StatusBar;
    QLabel *StatusTexto;
    QPixmap Image1;     // closed padlock: logged out
    QPixmap Image2;     // open padlock: logged in
    QSystemTrayIcon *JvTrayIcon1;
    TMenuBarraLateral *PopTrayIcon;
    QAction *Executar1;
    QAction *SobreoServidor1;
    QAction *N3;
    QAction *Sair1;
    TadApplicationHook *adApplicationHook1;

public slots:
    void BtnConectarClick();
    void BtnCadastrarClick();
    void BtnFecharClick();
    void Executar1Click();
    void SobreoServidor1Click();
    void Sair1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormResize();
    void ListUsuariosClick();
    void adApplicationHook1Items0Message(TadApplicationHook *Sender, TMessage &Message, bool &Handled);

    void AlternarConexao();
    bool IniciarSessao();
    void FinalizarSessao();
    void AdicionarUsuario(const QString &Usuario);
    void AtualizarUsuario();
    void FecharJanelas();
    void DefinirCadeado(const QPixmap &imagem);
    // Waits, dispatching the messaging thread's notifications, until the
    // outgoing queue is empty or `limiteMs` has passed.
    void AguardarFila(int limiteMs);
    // Writes the histories of the open conversation windows.
    void GravarHistoricos();
    void PararMensagens();

    std::unique_ptr<TVelurinMensagens> FVelurinMsgs;
    bool FMostrada = false;
    int FPausaCiclo = 2000;
    int FPausaPasso = 100;
};

} // namespace velurin
