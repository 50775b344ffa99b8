#pragma once
// The login and registration dialog. The creator sets FTipoForm, runs
// exec() and, on QDialog::Accepted, reads UsuarioCadastrado() after a login
// (EditUsuario->text() and EditSenha->text() when registering). In login
// mode the dialog checks name and password through the session; in
// registration mode it validates the input and that the database can be
// reached. Every complaint is shown as a desktop alert; the fifth refused
// login closes it with Rejected.
//
// The name box offers the name of the last accepted login, as the user
// table stores it; an accepted login is the only thing that changes it
// (neither leaving the box nor a registration does). Names are taken in
// upper case as typed, accented letters too (MaiusculasNome).
//
// The creator is the dialog's owner: the dialog stays over it and comes up
// centred over it, or in the middle of the screen while the owner is hidden.
#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velurin {

class TSaveEdit;
class TSessao;

enum class TTipoForm { tfCadastro, tfLogin };

class TFrmLogin : public QDialog
{
    Q_OBJECT
public:
    // The checks run through `sessao` (one of the dialog's own when null).
    explicit TFrmLogin(QWidget *parent = nullptr, TSessao *sessao = nullptr);

    static constexpr int LarguraCliente = 265;
    static constexpr int AlturaCadastro = 250;
    static constexpr int AlturaLogin = 210;

    TTipoForm FTipoForm = TTipoForm::tfLogin;
    // After an accepted login: the name as the user table stores it, which
    // may differ from the typed one in the case of its letters (accented
    // ones too). The session goes on under this name.
    QString UsuarioCadastrado() const { return FUsuarioCadastrado; }
    // After an accepted login on a private database: the password was given
    // by the administrator, and the user must choose its own.
    bool TrocarSenha() const { return FTrocarSenha; }
    // A registration dialog for this name only (the user's own new
    // password): the name is shown and cannot be changed.
    void FixarUsuario(const QString &usuario) { FUsuarioFixo = usuario; }
    qint32 FContador = 0;   // refused logins since the dialog was shown

    QFrame *Panel1;
    QLabel *Label1;
    TSaveEdit *EditUsuario;
    QLabel *Label2;
    QLineEdit *EditSenha;
    QLabel *LblConfSenha;
    QLineEdit *EditConfSenha;
    QPushButton *BtnCancelar;
    QPushButton *BtnContinuar;
    QLabel *ImgFigura;   // picture of the mode: a padlock, or a new user

public slots:
    void BtnContinuarClick();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormShow();
    void Validar();

    QString FUsuarioCadastrado;
    QString FUsuarioFixo;
    bool FTrocarSenha = false;
    TSessao *FSessao;
};

// Whether a text is empty once leading and trailing blanks and control
// characters are removed.
bool EmBranco(const QString &texto);

} // namespace velurin
