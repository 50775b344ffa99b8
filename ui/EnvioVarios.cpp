#include "EnvioVarios.h"

#include "DesktopAlert.h"
#include "RoteadorConversas.h"
#include "Sessao.h"
#include "UUsuario.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velurin {

TFrmEnvioVarios::TFrmEnvioVarios(QWidget *dono, TSessao *sessao, TRoteadorConversas *roteador,
                                 const QStringList &destinos, bool todos)
    : QDialog(dono)
    , FSessao(sessao)
    , FRoteador(roteador)
    , FDestinos(destinos)
    , FTodos(todos)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(todos ? QStringLiteral("Enviar a todos") : QStringLiteral("Enviar mensagem a vários"));
    LabelPara = new QLabel(TextoDestinos(destinos, todos), this);
    LabelPara->setWordWrap(true);
    LabelPara->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelPara->setToolTip(destinos.join(QStringLiteral(", ")));
    EditMensagem = new QPlainTextEdit(this);
    EditMensagem->setTabChangesFocus(true);
    EditMensagem->installEventFilter(this);
    auto *rotulo = new QLabel(QStringLiteral("&Mensagem"), this);
    rotulo->setBuddy(EditMensagem);
    BtnEnviar = new QPushButton(QStringLiteral("&Enviar"), this);
    BtnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    BtnEnviar->setAutoDefault(false);
    BtnCancelar->setAutoDefault(false);
    connect(BtnEnviar, &QPushButton::clicked, this, [this] {
        if (Enviar())
            close();
    });
    connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::close);

    auto *botoes = new QHBoxLayout;
    botoes->addStretch(1);
    botoes->addWidget(BtnEnviar);
    botoes->addWidget(BtnCancelar);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LabelPara);
    layout->addWidget(rotulo);
    layout->addWidget(EditMensagem, 1);
    layout->addLayout(botoes);
    resize(420, 260);
    EditMensagem->setFocus();
}

QString TFrmEnvioVarios::TextoDestinos(const QStringList &destinos, bool todos)
{
    if (todos)
        return QStringLiteral("Para todos os usuários cadastrados (%1)").arg(destinos.size());
    if (destinos.size() <= 1)
        return QStringLiteral("Para ") + destinos.value(0);
    return QStringLiteral("Para %1 e %2 (%3)")
        .arg(destinos.mid(0, destinos.size() - 1).join(QStringLiteral(", ")), destinos.last())
        .arg(destinos.size());
}

bool TFrmEnvioVarios::Enviar()
{
    const QString texto = EditMensagem->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    if (texto.trimmed().isEmpty())
        return false;
    // The session it was opened in has ended (a logout): nothing goes out
    // under a user who is not logged in here any more.
    if (!FSessao->Ativa() || FSessao->Encerrando()) {
        ShowDesktopAlert(QStringLiteral("A mensagem não foi enviada: conecte-se de novo para enviá-la."), 1);
        return false;
    }
    const QString recusado = TFrmUsuario::CaractereRecusado(texto);
    if (!recusado.isEmpty()) {
        ShowDesktopAlert(QStringLiteral("A mensagem não foi enviada: ") + TFrmUsuario::TextoCaractereRecusado(recusado), 1);
        return false;
    }
    QString erro, marca;
    std::vector<quint64> seqs;
    QStringList enviados;
    if (!FSessao->EnviarVarios(FDestinos, texto, FTodos, &erro, &seqs, &enviados, &marca)) {
        ShowDesktopAlert(QStringLiteral("A mensagem não foi enviada") + (erro.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + erro), 2);
        return false;
    }
    FRoteador->RegistrarEnviada(enviados, texto, marca, seqs);
    return true;
}

bool TFrmEnvioVarios::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == EditMensagem && event->type() == QEvent::KeyPress) {
        auto *tecla = static_cast<QKeyEvent *>(event);
        if ((tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter)
            && !(tecla->modifiers() & Qt::ShiftModifier)) {
            if (Enviar())
                close();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace velurin
