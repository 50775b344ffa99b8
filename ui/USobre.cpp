/*
 * Builds the about box and fills it in. The constructor places fixed-size widgets at absolute
 * pixel positions. Each time the program itself shows the dialog, showEvent writes the version
 * text and centres the dialog over its owner.
 */
#include "USobre.h"

#include "Imagens.h"
#include "PosicaoDialogo.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>

namespace velurin {

namespace {

// Builds a font from families in order of preference, with a style hint for when none is
// installed. The size is in pixels, so it does not follow the screen's DPI.
QFont fonte(const QStringList &familias, QFont::StyleHint dica, int pixels)
{
    QFont f;
    f.setFamilies(familias);
    f.setStyleHint(dica);
    f.setPixelSize(pixels);
    return f;
}

} // namespace

TFrmSobre::TFrmSobre(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmSobre"));
    setWindowTitle(QStringLiteral("Sobre"));
    setWindowIcon(imagens::IconeAplicacao());
    setFont(fonte({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")}, QFont::SansSerif, 11));
    setFixedSize(465, 218);

    BtnConectar = new QPushButton(QIcon(imagens::Ok(24)), QStringLiteral("&OK"), this);
    BtnConectar->setObjectName(QStringLiteral("BtnConectar"));
    BtnConectar->setIconSize(QSize(24, 24));
    BtnConectar->setGeometry(336, 17, 121, 41);
    // Default button: Enter in the dialog presses OK, which accepts it.
    BtnConectar->setDefault(true);
    connect(BtnConectar, &QPushButton::clicked, this, &QDialog::accept);

    // Raised inside, lowered outside: an etched frame.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);
    Panel1->setGeometry(16, 17, 314, 169);

    // A child of Panel1, so its geometry is relative to the panel, not to the dialog.
    TxtSobre = new QLabel(Panel1);
    TxtSobre->setObjectName(QStringLiteral("TxtSobre"));
    TxtSobre->setGeometry(24, 24, 265, 121);
    TxtSobre->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    TxtSobre->setTextFormat(Qt::PlainText);
    TxtSobre->setFont(fonte({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                             QStringLiteral("DejaVu Sans Mono")},
                            QFont::TypeWriter, 16));

    ImgIcone = new QLabel(this);
    ImgIcone->setObjectName(QStringLiteral("ImgIcone"));
    ImgIcone->setPixmap(imagens::IconeAplicacao().pixmap(64));
    ImgIcone->setAlignment(Qt::AlignCenter);
    ImgIcone->setGeometry(336, 84, 121, 80);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    // Reads height() and width(), so it must run after setFixedSize: 218 - 19 puts the bar on the
    // bottom 19 pixels.
    StatusBar1->setGeometry(0, height() - 19, width(), 19);
}

void TFrmSobre::showEvent(QShowEvent *event)
{
    // Only a show the program asked for (show or exec) refills the text and centres. A spontaneous
    // one, such as the window system restoring the window, leaves it where it is.
    if (!event->spontaneous()) {
        FormShow();
        CentralizarSobreODono(this);
    }
    QDialog::showEvent(event);
}

void TFrmSobre::FormShow()
{
    // One line each; a label breaks lines at '\n' where Windows breaks at CR.
    TxtSobre->setText(QStringList{QStringLiteral("Velurin - 2.07"), QString(),
                                  QStringLiteral("Desenvolvido por:"),
                                  QStringLiteral("Equipe Velurin")}
                          .join(u'\n'));
}

} // namespace velurin
