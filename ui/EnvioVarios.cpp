/*
 * Builds a dialog that sends one typed message, and optionally files, to a fixed list of
 * addressees. The constructor wires the buttons, the editor's event filter and the file panel.
 * AtualizarArquivos then decides whether files can go, and records the decision in BtnArquivo's
 * enabled state and tooltip, which TratarArrasto and EnviarArquivos read back. File progress from
 * the session's TArquivos reaches the panel only for keys in FChaves, which EnviarArquivos fills
 * as transfers start. Enviar checks the text and the session before handing it to
 * TSessao::EnviarVarios and, only on success, to the router.
 */
#include "EnvioVarios.h"

#include "Arquivos.h"
#include "DesktopAlert.h"
#include "PainelArquivos.h"
#include "RoteadorConversas.h"
#include "Sessao.h"
#include "UUsuario.h"

#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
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
    // Every way out (Enviar succeeding, Cancelar, Esc) goes through close(), which then deletes
    // the dialog. The lambdas below use this as their context, so their connections go with it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(todos ? QStringLiteral("Enviar a todos") : QStringLiteral("Enviar mensagem a vários"));
    LabelPara = new QLabel(TextoDestinos(destinos, todos), this);
    LabelPara->setWordWrap(true);
    LabelPara->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelPara->setToolTip(destinos.join(QStringLiteral(", ")));
    EditMensagem = new QPlainTextEdit(this);
    EditMensagem->setTabChangesFocus(true);
    // The filter sees Return before the editor inserts a newline; see eventFilter.
    EditMensagem->installEventFilter(this);
    auto *rotulo = new QLabel(QStringLiteral("&Mensagem"), this);
    rotulo->setBuddy(EditMensagem);
    BtnEnviar = new QPushButton(QStringLiteral("&Enviar"), this);
    BtnCancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    // With no auto-default button, Return never clicks a button; sending on Return happens only in
    // eventFilter.
    BtnEnviar->setAutoDefault(false);
    BtnCancelar->setAutoDefault(false);
    connect(BtnEnviar, &QPushButton::clicked, this, [this] {
        // On failure the dialog stays open and keeps the text, so it can be corrected and sent
        // again.
        if (Enviar())
            close();
    });
    connect(BtnCancelar, &QPushButton::clicked, this, &QDialog::close);

    // Files: to all of them, shown here while the window is open.
    FArquivos = sessao->Arquivos();
    BtnArquivo = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), QStringLiteral("Enviar &arquivo..."), this);
    BtnArquivo->setAutoDefault(false);
    PainelArquivos = new TPainelArquivos(this);
    PainelArquivos->DefinirRetornoFoco(EditMensagem);
    connect(BtnArquivo, &QPushButton::clicked, this, [this] {
        const QStringList escolhidos = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Enviar arquivo a %1 destinatários").arg(FDestinos.size()), QDir::homePath());
        EnviarArquivos(escolhidos);
    });
    connect(PainelArquivos, &TPainelArquivos::cancelarPedido, this, [this](quint64 chave) {
        if (FArquivos)
            FArquivos->Cancelar(chave);
    });
    // FArquivos is a QPointer: a destroyed TArquivos reads as null, which this check, the cancel
    // lambda and AtualizarArquivos rely on.
    if (FArquivos) {
        connect(FArquivos, &TArquivos::transferenciaMudou, this, [this](const TTransferencia &t) {
            // TArquivos reports every transfer of the session; only those started from this window
            // have their key in FChaves.
            if (FChaves.contains(t.Chave))
                PainelArquivos->MostrarTransferencia(t);
        });
        connect(FArquivos, &TArquivos::decisao, this, [this](const TDecisaoArquivo &d) {
            if (FChaves.contains(d.Chave))
                PainelArquivos->MostrarDecisao(d);
        });
    }
    connect(roteador, &TRoteadorConversas::arquivosMudaram, this, &TFrmEnvioVarios::AtualizarArquivos);
    setAcceptDrops(true);
    // Drops onto the text land on the editor's viewport, not on the dialog. The viewport is
    // filtered too, so TratarArrasto can take the files before the editor does.
    EditMensagem->viewport()->installEventFilter(this);
    AtualizarArquivos();

    auto *botoes = new QHBoxLayout;
    botoes->addWidget(BtnArquivo);
    botoes->addStretch(1);
    botoes->addWidget(BtnEnviar);
    botoes->addWidget(BtnCancelar);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LabelPara);
    layout->addWidget(rotulo);
    layout->addWidget(EditMensagem, 1);
    layout->addWidget(PainelArquivos);
    layout->addLayout(botoes);
    setTabOrder(EditMensagem, BtnArquivo);
    setTabOrder(BtnArquivo, BtnEnviar);
    setTabOrder(BtnEnviar, BtnCancelar);
    resize(420, 260);
    EditMensagem->setFocus();
}

void TFrmEnvioVarios::AtualizarArquivos()
{
    // Only the session this window was opened in sends from it.
    const QString motivo = FArquivos && FRoteador->Arquivos() == FArquivos
                               ? FRoteador->MotivoSemArquivos()
                               : QStringLiteral("Conecte-se de novo para enviar arquivos.");
    // An empty reason means files can go; otherwise the reason becomes the tooltip, which
    // EnviarArquivos also shows in its alert.
    BtnArquivo->setEnabled(motivo.isEmpty());
    BtnArquivo->setToolTip(motivo.isEmpty() ? QStringLiteral("Enviar um arquivo a todos estes destinatários") : motivo);
    if (!FArquivos)
        PainelArquivos->EsquecerSessao();
}

// Each path is sent separately, and Enviar returns key 0 for a file that cannot start. Refusals
// are gathered into one error alert, one line per file. For three files with the second refused,
// two rows appear, one alert line names the second file, and the result is 2.
int TFrmEnvioVarios::EnviarArquivos(const QStringList &caminhos)
{
    if (caminhos.isEmpty())
        return 0;
    // Covers drops and calls made while files are disabled: the whole batch is refused with a
    // notice giving the button's reason.
    if (!BtnArquivo->isEnabled()) {
        ShowDesktopAlert(QStringLiteral("O arquivo não foi enviado: ") + BtnArquivo->toolTip(), 1);
        return 0;
    }
    int iniciados = 0;
    QStringList recusas;
    for (const QString &caminho : caminhos) {
        QString erro;
        const quint64 chave = FArquivos->Enviar(FDestinos, caminho, &erro);
        if (chave == 0) {
            recusas << QStringLiteral("%1 não foi enviado%2")
                           .arg(QFileInfo(caminho).fileName(),
                                erro.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + erro);
            continue;
        }
        ++iniciados;
        // The key is stored before the row is shown, so later transferenciaMudou and decisao
        // signals for it pass the filter.
        FChaves.insert(chave);
        TTransferencia t;
        // When TArquivos has no record of the transfer yet, the row is filled from the path and
        // the addressees.
        if (!FArquivos->Transferencia(chave, &t)) {
            // Its row at once; the transfer's own word follows.
            t.Chave = chave;
            t.Envio = true;
            t.Destinos = FDestinos;
            t.Nome = QFileInfo(caminho).fileName();
            t.Tamanho = QFileInfo(caminho).size();
            t.Caminho = caminho;
        }
        PainelArquivos->MostrarTransferencia(t);
    }
    if (!recusas.isEmpty())
        ShowDesktopAlert(recusas.join(u'\n'), 2);
    return iniciados;
}

bool TFrmEnvioVarios::TratarArrasto(QEvent *event)
{
    // The shared helper accepts file drags only while the button is enabled and returns whether it
    // handled the event; the drag handlers below fall back to QDialog otherwise.
    return TratarArrastoDeArquivos(event, BtnArquivo->isEnabled(),
                                   [this](const QStringList &caminhos) { EnviarArquivos(caminhos); });
}

void TFrmEnvioVarios::dragEnterEvent(QDragEnterEvent *event)
{
    if (!TratarArrasto(event))
        QDialog::dragEnterEvent(event);
}

void TFrmEnvioVarios::dragMoveEvent(QDragMoveEvent *event)
{
    if (!TratarArrasto(event))
        QDialog::dragMoveEvent(event);
}

void TFrmEnvioVarios::dropEvent(QDropEvent *event)
{
    if (!TratarArrasto(event))
        QDialog::dropEvent(event);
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
    // Line breaks go out as CR LF. A text of only whitespace returns false silently and leaves the
    // dialog as it is.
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
    // EnviarVarios fills the sequences, the addressees actually sent to and the mark.
    // RegistrarEnviada then records the message in their conversations, and it runs only after a
    // successful send.
    if (!FSessao->EnviarVarios(FDestinos, texto, FTodos, &erro, &seqs, &enviados, &marca)) {
        ShowDesktopAlert(QStringLiteral("A mensagem não foi enviada") + (erro.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + erro), 2);
        return false;
    }
    FRoteador->RegistrarEnviada(enviados, texto, marca, seqs);
    return true;
}

bool TFrmEnvioVarios::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == EditMensagem->viewport() || watched == EditMensagem)
        && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)
        && TratarArrasto(event))
        return true;
    // Return or Enter without Shift sends. The key is swallowed even when sending fails, so no
    // newline is inserted; Shift with Return falls through and breaks the line.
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
