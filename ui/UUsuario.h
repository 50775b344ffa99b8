#pragma once
// The conversation window: one per partner. It shows the conversation, sends
// what the user types and the attention call through the outgoing queue,
// appends the messages that the messaging thread announces from its partner,
// and keeps the conversation in a history file beside the executable.
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QDate;
class QFrame;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QStatusBar;
class QTime;

namespace velurin {

class TadApplicationHook;
struct TMessage;

// A memo that keeps its content as a list of lines, each ended by CR LF in
// its text, like the conversation and its history file hold it.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

    int LinhasCount() const;
    QStringList Linhas() const;
    // Appends one line; line breaks in it (CR LF, CR or LF) start new lines.
    void AdicionarLinha(const QString &linha);
    // Every line followed by CR LF; empty when there are no lines.
    QString Texto() const;
    // Replaces the content: split at CR LF, CR or LF; a break at the very end
    // adds no further line.
    void DefinirTexto(const QString &texto);
    void Limpar();

private:
    bool FSemLinhas = true;
};

// How a history file was stored, so it is written back the same way.
enum class TCodificacao { Ansi, Utf8, Utf16LE, Utf16BE };

class TFrmUsuario : public QWidget
{
    Q_OBJECT
public:
    // owner: the main window; the window frees itself when closed.
    explicit TFrmUsuario(QWidget *owner = nullptr);
    ~TFrmUsuario() override;

    QString FUserLocal;
    QString FUserRemoto;

    // The history file of a partner: "Conversa-" + name + ".vlq" beside the
    // executable, with path characters of the name escaped.
    static QString ArquivoHistorico(const QString &parceiro);
    // A header line: date in the short format, time in the long format of
    // the user's regional settings, " - ", author.
    static QString Cabecalho(const QDate &data, const QTime &hora, const QString &autor);
    // The time stamp of a sent message: the time is left out at midnight.
    static QString CarimboAgora(const QDateTime &agora);

    // Writes the history now (the program does so on close and on exit).
    // False, after reporting the failure, when the file could not be written.
    bool SalvarHistorico();

    // Controls.
    QFrame *Panel1;
    QLabel *Label2;
    TMemo *EditRecebido;
    QPushButton *BtnAviso;
    QLabel *Label3;
    QPlainTextEdit *EditMenssagem;
    QStatusBar *StatusBar;
    QLabel *StatusTexto;
    QPushButton *BtnFechar;
    QCheckBox *CheckSomReceber;
    QCheckBox *CheckSomEnviar;
    QMenu *PopupMenu1;
    QAction *Excluirhistoricodasconversas1;
    TadApplicationHook *adApplicationHook1;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void BtnFecharClick();
    void BtnAvisoClick();
    void EditMenssagemKeyDown();
    void Excluirhistoricodasconversas1Click();
    void adApplicationHook1Items0Message(TadApplicationHook *Sender, TMessage &Message, bool &Handled);

    void EnviarMensagem(const QString &Cmd, const QString &Texto);
    void ReceberMensagem();
    void CarregarHistorico();
    void ExcluirHistorico();
    void DefinirStatus(const QString &texto);

    bool FMostrada = false;
    TCodificacao FCodificacao = TCodificacao::Ansi;
};

} // namespace velurin
