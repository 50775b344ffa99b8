#pragma once
// The about box: the program's version and who made it. Created with the
// main window as its owner (it stays over it and comes up centred over it,
// or in the middle of the screen while the main window is hidden), shown
// modally and freed by its creator.
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;

namespace velurin {

class TFrmSobre : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmSobre(QWidget *parent = nullptr);

    QPushButton *BtnConectar;
    QFrame *Panel1;
    QLabel *TxtSobre;
    QStatusBar *StatusBar1;
    QLabel *ImgIcone;   // the program's icon under the button

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();
};

} // namespace velurin
