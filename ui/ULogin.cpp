/*
 * Runs the login and registration dialog: the constructor builds fixed-position widgets, and each
 * show that the program asks for (not one from the window system) resets the boxes through
 * FormShow and sets the title, picture, confirmation box and height for the mode in FTipoForm. A
 * resize moves the panel, buttons and picture by how far the height differs from the design
 * height. Continuar runs Validar under a wait pointer. Validar either accepts, keeps the failure
 * count, or rejects the dialog after the fifth refused login.
 */
#include "ULogin.h"

#include "ArquivoIni.h"
#include "DesktopAlert.h"
#include "Imagens.h"
#include "PosicaoDialogo.h"
#include "Locais.h"
#include "SaveEdit.h"
#include "Senha.h"
#include "Sessao.h"
#include "UConst.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QShowEvent>
#include <QValidator>

#include <memory>

namespace velurin {

namespace {

// The name box accepts anything and turns its letters into upper case,
// accented ones too, as they are typed or pasted.
class MaiusculasValidator : public QValidator
{
public:
    using QValidator::QValidator;
    // The cursor position is ignored and every input is accepted, so the validator only changes
    // case and never blocks typing or pasting.
    State validate(QString &input, int &) const override
    {
        input = MaiusculasNome(input);
        return Acceptable;
    }
};

// Password boxes show every character as the letter "O".
class EstiloSenha : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Only the password-character hint is replaced; every other hint goes to the wrapped
        // style, so the boxes keep the look of the rest of the program.
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'O';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The wait pointer for the time of a database check; restored however the
// check ends.
struct CursorEspera
{
    // The override cursor is pushed in the constructor and popped in the destructor, so an early
    // return from Validar still restores the pointer; copying is deleted so that one object never
    // pops twice.
    CursorEspera() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~CursorEspera() { QGuiApplication::restoreOverrideCursor(); }
    CursorEspera(const CursorEspera &) = delete;
    CursorEspera &operator=(const CursorEspera &) = delete;
};

// The families are tried in the listed order, and the sans-serif hint covers systems that have
// none of them; the pixel size keeps the text fitting the fixed geometry at any screen DPI.
QFont fonteTahoma()
{
    QFont f;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("Liberation Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

QLabel *criarRotulo(const QString &texto, QWidget *pai, int x, int y)
{
    auto *l = new QLabel(texto, pai);
    l->move(x, y);
    l->adjustSize();
    return l;
}

QPushButton *criarBotao(const QString &texto, const QPixmap &imagem, QWidget *pai,
                        const QRect &geometria)
{
    auto *b = new QPushButton(QIcon(imagem), texto, pai);
    b->setIconSize(QSize(24, 24));
    b->setGeometry(geometria);
    return b;
}

// Layout of the client area at its design height: the panel is anchored top
// and bottom, the buttons to the bottom.
constexpr int AlturaProjeto = 223;
constexpr int PainelAltura = 161;
constexpr int BotoesTopo = 175;

} // namespace

// Whitespace and control characters count as blank, so "", " \t" and a lone control character are
// blank and "A" is not; an empty string is blank because the loop never runs.
bool EmBranco(const QString &texto)
{
    for (const QChar c : texto) {
        if (!c.isSpace() && c.category() != QChar::Other_Control)
            return false;
    }
    return true;
}

TFrmLogin::TFrmLogin(QWidget *parent, TSessao *sessao)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    // Without a session from the caller, the dialog makes its own as a child, which is destroyed
    // with the dialog.
    FSessao = sessao ? sessao : new TSessao(this);
    setObjectName(QStringLiteral("FrmLogin"));
    setWindowTitle(QStringLiteral("Login"));
    setWindowIcon(imagens::IconeAplicacao());
    setFont(fonteTahoma());
    setFixedSize(LarguraCliente, AlturaProjeto);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Panel1->setLineWidth(2);
    Panel1->setGeometry(8, 8, 248, PainelAltura);

    Label1 = criarRotulo(QStringLiteral("Usuário"), Panel1, 16, 14);
    Label1->setObjectName(QStringLiteral("Label1"));

    EditUsuario = new TSaveEdit(Panel1);
    EditUsuario->setObjectName(QStringLiteral("EditUsuario"));
    EditUsuario->setGeometry(16, 33, 121, 21);
    // The limits come from the session, so the boxes cannot hold more than the session accepts.
    EditUsuario->setMaxLength(TSessao::MaxNome);
    EditUsuario->setValidator(new MaiusculasValidator(EditUsuario));
    // Loaded when the dialog is shown and stored by an accepted login only.
    EditUsuario->SetSaveOnExit(false);

    Label2 = criarRotulo(QStringLiteral("Senha"), Panel1, 16, 60);
    Label2->setObjectName(QStringLiteral("Label2"));

    EditSenha = new QLineEdit(Panel1);
    EditSenha->setObjectName(QStringLiteral("EditSenha"));
    EditSenha->setGeometry(16, 79, 121, 21);
    EditSenha->setMaxLength(TSessao::MaxSenha);
    EditSenha->setEchoMode(QLineEdit::Password);

    LblConfSenha = criarRotulo(QStringLiteral("Confirmar Senha"), Panel1, 16, 106);
    LblConfSenha->setObjectName(QStringLiteral("LblConfSenha"));

    EditConfSenha = new QLineEdit(Panel1);
    EditConfSenha->setObjectName(QStringLiteral("EditConfSenha"));
    EditConfSenha->setGeometry(16, 125, 121, 21);
    EditConfSenha->setMaxLength(TSessao::MaxSenha);
    EditConfSenha->setEchoMode(QLineEdit::Password);

    ImgFigura = new QLabel(Panel1);
    ImgFigura->setObjectName(QStringLiteral("ImgFigura"));
    ImgFigura->setFixedSize(64, 64);
    ImgFigura->setAlignment(Qt::AlignCenter);

    // Created after the boxes that use it, so it is destroyed after them.
    auto *estilo = new EstiloSenha;
    estilo->setParent(this);
    EditSenha->setStyle(estilo);
    EditConfSenha->setStyle(estilo);

    BtnCancelar = criarBotao(QStringLiteral("Cancelar"), imagens::Cancelar(24), this,
                             QRect(8, BotoesTopo, 121, 40));
    BtnCancelar->setObjectName(QStringLiteral("BtnCancelar"));
    BtnCancelar->setAutoDefault(false);
    connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);

    BtnContinuar = criarBotao(QStringLiteral("Continuar"), imagens::Continuar(24), this,
                              QRect(135, BotoesTopo, 121, 40));
    BtnContinuar->setObjectName(QStringLiteral("BtnContinuar"));
    BtnContinuar->setDefault(true);
    connect(BtnContinuar, &QPushButton::clicked, this, &TFrmLogin::BtnContinuarClick);

    // Each call places its second widget right after its first, so Tab goes name, password,
    // confirmation, Cancelar, Continuar; the confirmation box drops out of the cycle while hidden
    // in login mode.
    setTabOrder(EditUsuario, EditSenha);
    setTabOrder(EditSenha, EditConfSenha);
    setTabOrder(EditConfSenha, BtnCancelar);
    setTabOrder(BtnCancelar, BtnContinuar);

    // FormCreate
    FTipoForm = TTipoForm::tfLogin;
}

void TFrmLogin::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // At the 223 design height the delta is 0; at a height of 200 it is -23, giving a panel 138
    // high and buttons at y 152.
    const int delta = height() - AlturaProjeto;
    Panel1->resize(Panel1->width(), PainelAltura + delta);
    BtnCancelar->move(BtnCancelar->x(), BotoesTopo + delta);
    BtnContinuar->move(BtnContinuar->x(), BotoesTopo + delta);
    // The picture sits in the middle of the free part of the panel.
    const int livreEsquerda = EditUsuario->geometry().right() + 1;
    // With the name box ending at x 136, the free part starts at 137, and a 248-wide panel gives x
    // = 137 + (248 - 137 - 64) / 2 = 160; a panel 161 high gives y = (161 - 64) / 2 = 48.
    ImgFigura->move(livreEsquerda + (Panel1->width() - livreEsquerda - ImgFigura->width()) / 2,
                    (Panel1->height() - ImgFigura->height()) / 2);
}

void TFrmLogin::showEvent(QShowEvent *event)
{
    // Spontaneous shows, such as a restore from the window system, keep what the user typed and
    // the failure count.
    if (!event->spontaneous()) {
        FormShow();
        // Placed once its mode has given it its height.
        CentralizarSobreODono(this);
    }
    QDialog::showEvent(event);
}

void TFrmLogin::FormShow()
{
    // Every shown dialog starts empty: the failure count, the accepted name and the
    // change-password flag are reset below as well, so a dialog shown again holds nothing from its
    // last use.
    EditUsuario->clear();
    EditSenha->clear();
    EditConfSenha->clear();
    EditUsuario->LoadFromRegistry();    // the name of the last accepted login
    EditUsuario->GiveFocus();           // selected, so that typing replaces it
    FContador = 0;
    FUsuarioCadastrado.clear();
    FTrocarSenha = false;
    // A fixed user overrides the remembered name and cannot be edited, and the focus moves
    // straight to the password.
    EditUsuario->setReadOnly(!FUsuarioFixo.isEmpty());
    if (!FUsuarioFixo.isEmpty()) {
        EditUsuario->setText(FUsuarioFixo);
        EditSenha->setFocus();
    }
    // The size is set last because the two modes have different heights, and resizeEvent then
    // moves the panel and buttons to match.
    if (FTipoForm == TTipoForm::tfCadastro) {
        LblConfSenha->show();
        EditConfSenha->show();
        setWindowTitle(QStringLiteral("Cadastro"));
        ImgFigura->setPixmap(imagens::Cadastrar(64));
        setFixedSize(LarguraCliente, AlturaCadastro);
    } else {
        // Only on the development machine are the name and password filled in from the defaults
        // file; an empty value leaves the box as loaded.
        if (MaquinaDesenvolvimento()) {
            const ArquivoIni padroes(ArquivoPadroes());
            const QString usuario = padroes.ler(QStringLiteral("Desenvolvimento"), QStringLiteral("Usuario"));
            const QString senha = padroes.ler(QStringLiteral("Desenvolvimento"), QStringLiteral("Senha"));
            if (!usuario.isEmpty())
                EditUsuario->setText(usuario);
            if (!senha.isEmpty())
                EditSenha->setText(senha);
        }
        LblConfSenha->hide();
        EditConfSenha->hide();
        setWindowTitle(QStringLiteral("Login"));
        ImgFigura->setPixmap(imagens::CadeadoFechado(64));
        setFixedSize(LarguraCliente, AlturaLogin);
    }
}

void TFrmLogin::BtnContinuarClick()
{
    // The pointer stays busy for all of Validar, including the blocking database check.
    CursorEspera espera;
    Validar();
}

void TFrmLogin::Validar()
{
    // The name is checked first in both modes, so a blank name never reaches the server.
    if (EmBranco(EditUsuario->text())) {
        ShowDesktopAlert(QStringLiteral("Usuário não pode estar em branco!"), 1);
        return;
    }

    if (FTipoForm == TTipoForm::tfCadastro) {
        QString erro;
        // In registration mode the dialog is accepted only when the server can be reached, the
        // password is not blank and both password boxes match; the error is also copied so the
        // user can paste it.
        if (!FSessao->Alcancavel(&erro)) {
            ShowDesktopAlert(erro, 2);
            CopiarTexto(erro);
        } else if (EmBranco(EditSenha->text())) {
            ShowDesktopAlert(QStringLiteral("Senha não pode estar em branco!"), 1);
        } else if (EditSenha->text() != EditConfSenha->text()) {
            ShowDesktopAlert(QStringLiteral("Senhas não conferem!"), 1);
        } else {
            done(QDialog::Accepted);
        }
        return;
    }

    // In login mode the name and password go to the session's check; accepting keeps the name as
    // returned by the server and whether the password must be changed, for the caller to read.
    const TResposta resposta = FSessao->Verificar(EditUsuario->text(), EditSenha->text());
    if (resposta.aceita()) {
        FUsuarioCadastrado = resposta.usuario;
        FTrocarSenha = resposta.trocarSenha;
        // Offered by the next dialog: the name as stored.
        EditUsuario->SaveText(resposta.usuario);
        done(QDialog::Accepted);
        return;
    }
    // A connection failure returns before the counter, so only answers that the server gave count
    // as failures.
    if (resposta.resultado == TResultado::SemConexao) {
        // Nothing to count against the user: the server could not be asked.
        ShowDesktopAlert(resposta.detalhe, 2);
        CopiarTexto(resposta.detalhe);
        return;
    }
    ShowDesktopAlert(TextoResultado(resposta), 1);
    // The count starts at 0 on each show; the fifth refusal in a row reaches 5 and closes the
    // dialog as rejected, while earlier ones select the password so that typing replaces it.
    ++FContador;
    EditSenha->selectAll();
    TocarSom(0);
    if (FContador >= 5)
        done(QDialog::Rejected);
}

} // namespace velurin
