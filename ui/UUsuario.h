#pragma once
// The conversation window: one per partner. It shows the conversation, sends
// what the user types and the attention call through the outgoing queue,
// appends the messages that the messaging thread announces from its partner,
// and keeps the conversation in a history file (PastaHistoricos).
//
// Each message goes into the history file as it is shown, sent or received
// (a received one before the messaging thread acknowledges its row), so a
// crash loses nothing that was shown; the whole file is written again when
// the window closes and when the program ends.
//
// A message or attention call that arrives never takes the keyboard: the
// window is marked for attention and counts as unread until the user
// activates it. Each partner's window remembers its place and size in the
// user's settings; a new one opens cascaded from the last one opened.
//
// Above the typing box the window says when a message cannot reach the
// partner now: the partner is offline, or the server cannot be reached.
//
// Files (Arquivos.h): "Enviar arquivo..." (Alt+A) or files dropped on the
// window go to the partner; the partner's offers, and the transfers with
// the partner, are rows of a compact list above the typing box
// (PainelArquivos.h). None of that takes the keyboard or raises the window.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTime>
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

struct TMsgRecebida;
class TBarraProcura;
class TArquivos;
class TPainelArquivos;
struct TOfertaArquivo;
struct TTransferencia;
struct TDecisaoArquivo;

// A memo that keeps its content as a list of lines, each ended by CR LF in
// its text, like the conversation and its history file hold it. Scrolled to
// its end, it stays there when it is made shorter.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

    int LinhasCount() const;
    QStringList Linhas() const;
    // Appends one line; line breaks in it (CR LF, CR or LF) start new lines.
    void AdicionarLinha(const QString &linha);
    // Appends lines at once (one layout and one scroll for all of them).
    // Returns what they add to Texto().
    QString AdicionarLinhas(const QStringList &linhas);
    // Every line followed by CR LF; empty when there are no lines.
    QString Texto() const;
    // Replaces the content: split at CR LF, CR or LF; a break at the very end
    // adds no further line.
    void DefinirTexto(const QString &texto);
    void Limpar();

private:
    bool FSemLinhas = true;
    // Showing its last line: it goes on showing it when it gets shorter
    // (the list of files above the typing box grows).
    bool FNoFim = true;
};

// How a history file was stored, so it is written back the same way.
enum class TCodificacao { Ansi, Utf8, Utf16LE, Utf16BE };

class TFrmUsuario : public QWidget
{
    Q_OBJECT
public:
    // The conversation router creates it without a parent widget (a window
    // of its own for the window manager) and keeps it; it frees itself when
    // closed.
    explicit TFrmUsuario(QWidget *owner = nullptr);
    ~TFrmUsuario() override;

    QString FUserLocal;
    QString FUserRemoto;

    // The history file of a partner: "Conversa-" + name + ".vlq" in the
    // histories folder, with path characters of the name escaped.
    static QString ArquivoHistorico(const QString &parceiro);
    // A header line: date in the short format, time in the long format of
    // the user's regional settings, " - ", author.
    static QString Cabecalho(const QDate &data, const QTime &hora, const QString &autor);
    // The time stamp of a sent message: the time is left out at midnight.
    static QString CarimboAgora(const QDateTime &agora);
    // Where the windows' places are kept: ~/.config/velurin/janelas.ini.
    static QString ArquivoLugares();

    // What the first show does (title, status, history), for a window that
    // must receive before it is shown. Runs once in the window's life.
    void Preparar();

    // Writes the whole history now (the program does so on close and on
    // exit). False, with the reason in *erro, when the file could not be
    // written; the old file is then intact. Reports nothing itself.
    bool SalvarHistorico(QString *erro = nullptr);
    // Whether the conversation holds something the history file lacks.
    bool Alterada() const { return FAlterada; }
    // The bytes of a history text in an encoding, with the byte-order mark
    // that begins a file when `marca`.
    static QByteArray Codificar(const QString &texto, TCodificacao codificacao, bool marca);

    // What is typed and not sent, as typed (line breaks as LF).
    QString Rascunho() const;
    // Puts a text back into the typing box, the cursor at its end.
    void DefinirRascunho(const QString &texto);

    // What the window knows of the partner's presence and of the server;
    // the line above the typing box follows them.
    enum class TPresenca { Desconhecida, Online, Offline };
    void DefinirPresenca(TPresenca presenca);
    void DefinirServidorAlcancavel(bool alcancavel);
    // The line above the typing box; empty when it is hidden.
    QString Situacao() const;
    // "O caractere U+1F44D "👍" ...": why a text with `caractere` (one code
    // point) is refused.
    static QString TextoCaractereRecusado(const QString &caractere);
    // The first character (a whole code point) of `texto` that the database
    // cannot store; empty when there is none.
    static QString CaractereRecusado(const QString &texto);

    // Appends a message of the partner (the router brings each window only
    // its partner's). One sent to several is marked so in its header line
    // ("(para ANA, BETO e mais 3)").
    void ReceberMensagem(const TMsgRecebida &msg);
    // A message to several that the user sent from elsewhere (the window of
    // several addressees): shown and kept here as sent to this partner,
    // marked with the others. `seq`: its key (TEntrega).
    void RegistrarEnviada(const QString &texto, const QString &para, quint64 seq);
    // The history of a partner without a window gets those lines appended
    // (in the file's own encoding; a new file in Windows-1252), as a
    // window would. False, with the reason, when the disk refused.
    static bool AnexarSemJanela(const QString &parceiro, const QStringList &linhas, QString *erro = nullptr);
    // The header line of a message: Cabecalho, and the mark of a message to
    // several where `leitor` reads it.
    static QString CabecalhoPara(const QDate &data, const QTime &hora, const QString &autor, const QString &para,
                                 const QString &leitor);
    // The partner's program took the message with key `seq`: the last one
    // sent here shows it ("Entregue às 10:42:03").
    void MarcarEntregue(quint64 seq);
    // What the status bar says of the last message sent: empty before any,
    // then that it waits (for the partner's next login while it is
    // offline), then when it was delivered.
    QString Entrega() const;
    // The partner's state (estado::*), told in the line above the typing box.
    void DefinirEstadoParceiro(const QString &estado);
    // The user is busy: what arrives makes no sound and asks for no
    // attention (it still shows as unread).
    void DefinirSilencio(bool silencio) { FSilencio = silencio; }
    // An attention call of the partner: a line in the status bar, nothing in
    // the conversation.
    void ReceberAviso(const TMsgRecebida &msg);
    // Whether something arrived that the user has not seen: the window has
    // not been active since.
    bool NaoLida() const { return FNaoLida; }
    // Puts the focus in the typing box (a window the user brings back).
    void FocarDigitacao();
    // Opens the find bar (Ctrl+F) finding `termo` from line `linha` (from 0)
    // of the conversation on; see BarraProcura.h.
    void AbrirProcura(const QString &termo, int linha);
    // Makes the window visible without giving it the keyboard: shown when
    // hidden, restored when minimised, left where it is in the stacking
    // order (for what arrives while the user may be typing elsewhere).
    void MostrarSemAtivar();
    // The status bar's own text (the two names).
    QString StatusPadrao() const;
    // Whether the window is on its way out (a hide waiting for the window
    // manager, see EsperaParaSumir).
    bool Sumindo() const { return FOcultacaoPendente; }

    // ---- files ----
    // The session's files (null without a session); `motivo`, when not
    // empty, is why files cannot be sent now (the button is off and says so).
    void DefinirArquivos(TArquivos *arquivos, const QString &motivo);
    TArquivos *Arquivos() const;
    // Sends each file to the partner, a transfer of its own; one that
    // cannot even start is told at once. Returns how many started.
    int EnviarArquivos(const QStringList &caminhos);
    // "Enviar arquivo...": the files are chosen in a dialog.
    void EscolherArquivos();
    // The partner offers a file: a row with Salvar, Salvar como... and
    // Recusar (once per file). Asks for attention as a message does.
    void MostrarOferta(const TOfertaArquivo &oferta);
    void RetirarOferta(qint32 arquivo, const QString &texto);
    // A transfer with the partner as it stands (a row, by its key).
    void MostrarTransferencia(const TTransferencia &t);
    // A file sent to the partner is on the server: the conversation and
    // its history get "Enviou o arquivo X (12,3 MB)." under the user's
    // name (`para`: the mark of a file sent to several).
    void RegistrarArquivoEnviado(const TTransferencia &t, const QString &para);
    // The partner saved or refused a file the user sent: a line in the
    // conversation and in the status bar.
    void RegistrarDecisao(const TDecisaoArquivo &d);
    // The text of a file's notice row without the sentence meant for older
    // programs ("Atualize o Velurin para recebê-lo.").
    static QString TextoAvisoSemAtualizacao(const QString &texto);

    // Controls.
    QFrame *Panel1;
    QLabel *Label2;
    TMemo *EditRecebido;
    QPushButton *BtnAviso;
    QLabel *LabelSituacao;      // the partner offline, the server unreachable
    QLabel *Label3;
    QPlainTextEdit *EditMenssagem;
    QStatusBar *StatusBar;
    QLabel *StatusTexto;
    QLabel *LabelEntrega;       // the last message sent: waiting or delivered
    QPushButton *BtnFechar;
    QCheckBox *CheckSomReceber;
    QCheckBox *CheckSomEnviar;
    QMenu *PopupMenu1;
    QAction *Excluirhistoricodasconversas1;
    TBarraProcura *BarraProcura;    // Ctrl+F, over EditRecebido
    QPushButton *BtnArquivo;        // "Enviar arquivo..."
    TPainelArquivos *PainelArquivos;

signals:
    // NaoLida changed.
    void naoLidaMudou(bool naoLida);
    // The user saved or refused an offer here.
    void ofertaDecidida(qint32 arquivo);
    // Closed for good (its history written); Rascunho() still answers.
    void fechada();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void setVisible(bool visivel) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void BtnFecharClick();
    void BtnAvisoClick();
    void EditMenssagemKeyDown();
    void Excluirhistoricodasconversas1Click();

    // Queues a message; false after telling the user why it was not kept.
    bool EnviarMensagem(const QString &Cmd, const QString &Texto, quint64 *seq = nullptr);
    void AtualizarEntrega();
    // Appends a block of the conversation (the memo has it already) to the
    // history file, durably, before it returns; see UUsuario.cpp.
    void GuardarNoHistorico(const QString &acrescimo);
    // "O histórico da conversa com ... não foi gravado (file): motivo".
    QString TextoErroHistorico(const QString &motivo) const;
    void CarregarHistorico();
    void ExcluirHistorico();
    void DefinirStatus(const QString &texto);
    void AtualizarSituacao();
    // A status line that gives way to the names after a while.
    void StatusTemporario(const QString &texto);
    void MarcarNaoLida(bool naoLida);
    // A window that arrived without the user: marked for attention.
    void ChamarAtencaoDoUsuario();
    // Milliseconds before the window may be unmapped or destroyed without
    // harm to the window manager; takes a request for attention back first.
    int EsperaParaSumir();
    // Places the window on its first show: where it was last time for this
    // partner, else cascaded from the last one opened, else centred.
    void Posicionar();
    void GuardarLugar();

    quint64 FUltimaEnviada = 0;     // key of the last message sent here
    QString FEstadoParceiro;
    bool FSilencio = false;
    QTime FEntregueEm;              // when it was delivered (null: not yet)
    bool FMostrada = false;
    bool FPosicionada = false;
    bool FAlterada = false;
    bool FNaoLida = false;
    bool FHistoricoIlegivel = false;   // an existing history could not be read: never overwritten
    QString FErroLeitura;
    TCodificacao FCodificacao = TCodificacao::Ansi;
    // The file holds exactly what SalvarHistorico would write now (or is
    // absent while the memo is empty), FTamanhoHistorico bytes (-1 absent).
    bool FHistoricoEmDia = false;
    qint64 FTamanhoHistorico = -1;
    bool FFalhaRelatada = false;        // a failed append was reported; again only after a success
    TPresenca FPresenca = TPresenca::Desconhecida;
    bool FServidorAlcancavel = true;
    class QTimer *FStatusTimer = nullptr;
    QElapsedTimer FMapeada;             // since the window was last shown
    QElapsedTimer FAlertada;            // since it asked for attention (while it still does)
    QElapsedTimer FAlertaRetirada;      // since that request was taken back
    bool FOcultacaoPendente = false;
    bool FRestauracaoPendente = false;

    // Files: what a drag holds that can be sent (local files), and the
    // drop itself; true when the event was about files.
    bool TratarArrasto(QEvent *event);
    void SalvarOferta(qint32 arquivo, const QString &caminho, bool exato);
    void AtualizarOrdemTab();
    QPointer<TArquivos> FArquivos;
    QString FMotivoSemArquivos;
};

} // namespace velurin
