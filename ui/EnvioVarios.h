#pragma once
// The window of a message to several users (or to everyone registered): it
// shows the addressees and takes the text once. Sent, it is one ordinary
// message to each (TSessao::EnviarVarios), shown and kept in each
// addressee's conversation (TRoteadorConversas::RegistrarEnviada). Enter
// sends, Shift+Enter breaks the line, Esc closes.
//
// "Enviar arquivo..." (or files dropped on the window) sends a file to all
// of them at once, one transfer; its progress is shown here while the
// window is open (and in the open conversations of the addressees).
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velurin {

class TArquivos;
class TPainelArquivos;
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
    QPushButton *BtnArquivo;        // "Enviar arquivo..."
    TPainelArquivos *PainelArquivos;

    // Sends what is typed; false (the text stays) when nothing could be sent.
    bool Enviar();
    // Sends each file to every addressee (one transfer per file); one that
    // cannot even start is told at once. Returns how many started.
    int EnviarArquivos(const QStringList &caminhos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void AtualizarArquivos();
    bool TratarArrasto(QEvent *event);

    TSessao *FSessao;
    TRoteadorConversas *FRoteador;
    QStringList FDestinos;
    bool FTodos;
    // The files of the session this window was opened in.
    QPointer<TArquivos> FArquivos;
    QSet<quint64> FChaves;      // the transfers sent from here
};

} // namespace velurin
