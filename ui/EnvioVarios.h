#pragma once
// The window of a message to several users (or to everyone registered): it
// shows the addressees and takes the text once. Sent, it is one ordinary
// message to each (TSessao::EnviarVarios), shown and kept in each
// addressee's conversation (TRoteadorConversas::RegistrarEnviada). Enter
// sends, Shift+Enter breaks the line, Esc closes.
#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velurin {

class TSessao;
class TRoteadorConversas;

class TFrmEnvioVarios : public QDialog
{
    Q_OBJECT
public:
    // Owned by `dono` (the main window); frees itself when closed.
    TFrmEnvioVarios(QWidget *dono, TSessao *sessao, TRoteadorConversas *roteador, const QStringList &destinos,
                    bool todos);

    // "para ANA, BETO e CARLA" / "para todos os usuários cadastrados (12)".
    static QString TextoDestinos(const QStringList &destinos, bool todos);

    QLabel *LabelPara;
    QPlainTextEdit *EditMensagem;
    QPushButton *BtnEnviar;
    QPushButton *BtnCancelar;

    // Sends what is typed; false (the text stays) when nothing could be sent.
    bool Enviar();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TSessao *FSessao;
    TRoteadorConversas *FRoteador;
    QStringList FDestinos;
    bool FTodos;
};

} // namespace velurin
