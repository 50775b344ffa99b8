#pragma once
// Velurin's main window: logs the local user in and out, shows the other
// users with their presence, registers users, opens the conversation
// windows, shows every notice and error as a desktop alert, and lives in the
// notification area: closing it only hides it, and the program ends through
// the notification-area menu. Without a notification area, closing it ends
// the program.
//
// Its dialogs (login, registration, about) are its own: they stay over it
// and come up centred over it. A conversation the user opens (a click or a
// double-click on a name, Enter, the icon's click on something unread)
// comes to the front with the keyboard; the status bar names the user and
// the server while logged in and says "Desconectado" after a logout.
//
// The session (Sessao.h) does the messaging; this window shows what it
// tells, and the conversation router (RoteadorConversas.h) keeps the
// conversation windows.
//
// The program ends through one routine of this window, whatever asks for it
// ("Encerrar o Velurin", an "OFF" row, a signal, the close box without a
// notification area): the windows go, the open conversations are written,
// the session gets a few seconds to write the queue and the user's
// departure, and what could not be written is reported (a desktop alert for
// a moment, standard error always). Exit status 0 when everything was
// written, 1 otherwise. Nothing on that path waits for the user, and
// nothing blocks the event loop while the session ends.
#include "Imagens.h"

#include <QElapsedTimer>
#include <QHash>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QStatusBar;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

namespace velurin {

class TFrmUsuario;
class TMenuBarraLateral;
class TOciosidade;
class TRoteadorConversas;
class TSessao;
struct TEstadoConexao;
struct TFimSessao;
struct TUserStatus;
struct TEstadoUsuario;

// The user list: an icon view whose items look and act like links (hand
// pointer and underlined caption under the mouse). Enter or Space opens the
// current item.
class TListaUsuarios : public QListWidget
{
    Q_OBJECT
public:
    explicit TListaUsuarios(QWidget *parent = nullptr);
    QListWidgetItem *ItemQuente() const { return FQuente; }

signals:
    // Enter or Space on the current item.
    void abrirPedido();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void MarcarQuente(QListWidgetItem *item);
    QListWidgetItem *FQuente = nullptr;
};

class TFrmVelurin : public QWidget
{
    Q_OBJECT
public:
    // Pictures of the user list (ImageList2).
    enum Imagem { imUsuarios = 0, imUsuario = 1, imOnline = 2, imOffline = 3, imAusente = 4, imOcupado = 5 };

    explicit TFrmVelurin(QWidget *parent = nullptr);
    ~TFrmVelurin() override;

    // The caption of the window and the application's title.
    static QString Titulo();
    // The image index of a list item.
    static int ImageIndex(const QListWidgetItem *item);
    // The session of the user logged in here (or of nobody).
    TSessao *Sessao() const { return FSessao; }
    // The conversation windows.
    TRoteadorConversas *Roteador() const { return FRoteador; }
    // The logged-in user as stored in the user table (kept after logout).
    QString FUsuario;
    QString FHostName;

    // The conversation window of a user, shown or hidden, or null.
    TFrmUsuario *LocalizarConversa(const QString &Usuario) const;
    // Restores the conversation window of a user, or creates it, and gives
    // it the keyboard (the user asked for it).
    void AbrirConversa(const QString &Usuario);
    // The conversation windows (top-level windows of their own), shown or
    // hidden.
    QList<TFrmUsuario *> Conversas() const;

    // The pause between the messaging thread's full cycles (2000 ms) for
    // the sessions started from now on; shorter ones for tests.
    void DefinirPausaCiclo(int cicloMs);
    // Instant delivery by database events for the sessions started from now
    // on (on by default).
    void DefinirEventos(bool ativos);

    // The window of one message to several: the names selected in the list
    // (Ctrl/Shift-click, Ctrl+A), or with `todos` everyone registered.
    void EnviarAVarios(bool todos);
    // The user's own state (estado::*), shown to the others; `automatico`
    // when the program set it (away after the idle time), which the next
    // input undoes. Busy silences what arrives.
    void DefinirEstadoProprio(const QString &valor, bool automatico = false);
    QString EstadoProprio() const { return FEstadoProprio; }
    // The idle time's watcher (tests drive its source).
    TOciosidade *Ociosidade() const { return FOciosidade; }
    // Minutes without input before the automatic away (settings: velurin.ini,
    // [Ausente] Minutos; 10 by default, 0 turns it off).
    static int MinutosAusente();

    // The state the notification-area icon and its tooltip show.
    imagens::EstadoBandeja EstadoBandeja() const { return FEstadoBandeja; }
    // Whether the messaging thread's last word was that the server cannot
    // be reached.
    bool ServidorInacessivel() const { return !FConectado; }

    // Asks the program to end; the exit runs from the event loop. Any
    // number of calls end it once.
    void PedirEncerramento();
    bool Encerrando() const { return FEncerrando; }
    // The exit status decided by the exit: 0 everything written, 1 not.
    int CodigoSaida() const { return FCodigoSaida; }
    // What the session may take to end on exit (ms), and how long the last
    // report may stay on the screen at most.
    void DefinirLimitesSaida(int threadMs, int totalMs);

    // Presence notices that come within this time of each other are one
    // alert, held at most EsperaRajadaMs since the first.
    static constexpr int JanelaRajadaMs = 3000;
    static constexpr int EsperaRajadaMs = 10000;
    // The alert of the arrivals of one burst: "Usuário ANA conectado..."
    // for one, "ANA e BETO conectados...", "ANA, BETO e CARLA
    // conectados...", and from four on "ANA, BETO e mais 2 conectados...".
    static QString TextoChegadas(const QStringList &usuarios);

    // Whether a notification area is there to come back from; tests may
    // replace the detection.
    static void DefinirDeteccaoBandeja(std::function<bool()> detectar);
    static bool TemBandeja();

    // Controls.
    QFrame *Panel1;
    QLabel *Label1;
    TListaUsuarios *ListUsuarios;
    QPushButton *BtnConectar;
    QPushButton *BtnCadastrar;
    QPushButton *BtnFechar;
    QPushButton *BtnVarios;     // "Enviar mensagem a vários"
    QPushButton *BtnTodos;      // "Enviar a todos"
    QToolButton *BtnEstado;
    QAction *EnviarTodos1;
    QAction *EstadoDisponivel1;
    QAction *EstadoAusente1;
    QAction *EstadoOcupado1;
    QStatusBar *StatusBar;
    QLabel *StatusTexto;
    QLabel *StatusConexao;      // "Servidor inacessível" while it is
    QPixmap Image1;     // closed padlock: logged out
    QPixmap Image2;     // open padlock: logged in
    QSystemTrayIcon *JvTrayIcon1;
    TMenuBarraLateral *PopTrayIcon;
    QAction *Executar1;
    QAction *ProcurarConversas1;    // Ctrl+Shift+F
    QAction *SobreoServidor1;
    QAction *IniciarComSessao1;
    QAction *N3;
    QAction *Sair1;

public slots:
    void BtnConectarClick();
    void BtnCadastrarClick();
    void BtnFecharClick();
    void Executar1Click();
    void ProcurarConversas1Click();
    void SobreoServidor1Click();
    void Sair1Click();

signals:
    // The exit has begun (the program arms its last-resort watchdog).
    void encerramentoIniciado();
    // The exit is done; the program leaves its event loop with `codigo`.
    void encerrado(int codigo);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormResize();
    void ListUsuariosClick();
    void JvTrayIcon1Click();

    void AlternarConexao();
    // The registration dialog and what comes of it; with `proprio` the
    // dialog is for that name only (the user's own new password).
    void Cadastrar(const QString &proprio = {});
    bool IniciarSessao();
    void FinalizarSessao();
    QListWidgetItem *AdicionarUsuario(const QString &Usuario);
    void AtualizarUsuario(const TUserStatus &status);
    void FecharJanelas();
    void DefinirCadeado(const QPixmap &imagem);
    bool Logado() const;

    void AtualizarNaoLidas(TFrmUsuario *conversa, bool naoLida);

    void AtualizarEstadoConexao();
    void AtualizarBandeja();
    void AcompanharBandeja();
    void AlternarAutoinicio(bool ativo);
    // Shows the session's notice or error, once per outage for a repeated
    // error.
    void MostrarAvisoDaSessao(const QString &texto, bool erro);
    // The session started (a null name) or a user arrived: held for the
    // rest of its burst (see MostrarRajada).
    void AnotarNaRajada(const QString &chegada);
    // One alert for the arrivals that came within JanelaRajadaMs of each
    // other (but not held longer than EsperaRajadaMs), with the session's
    // start notice when it came with them: "ANA, BETO e mais 28
    // conectados...". A single arrival keeps its own text, and the start
    // notice its own alert beside it.
    void MostrarRajada();
    void DescartarRajada();
    void AoEstadoConexao(const TEstadoConexao &estado);
    // A logout or the exit: the session has ended.
    void AoFimDaSessao(const TFimSessao &fim);

    // The exit itself (see the top of this file): the windows and the
    // conversations first, then the session ends, then the report.
    void ExecutarEncerramento();
    void ConcluirEncerramento(const TFimSessao &fim);
    void SairDoPrograma();
    // Writes the histories of the open conversation windows (only those
    // changed since when `soAlteradas`); failures go into `falhas` by window.
    void GravarHistoricos(bool soAlteradas, QHash<TFrmUsuario *, QString> &falhas);

    TSessao *FSessao;
    TRoteadorConversas *FRoteador;
    TOciosidade *FOciosidade;
    QString FEstadoProprio;
    bool FAusenteAutomatico = false;
    QHash<QString, QString> FEstadosLista;      // the others' states by folded name
    void AoEstadoDeOutro(const TEstadoUsuario &estado);
    // An item's picture and tooltip from its presence and state.
    void MostrarPresenca(QListWidgetItem *item);
    bool FMostrada = false;

    bool FConectado = true;             // the session's connection, as it last told
    QString FErroConexao;               // why it is not connected
    QString FErroMostrado;              // the error alert shown during this outage
    QTimer *FRajada = nullptr;          // the end of the burst of arrivals
    QElapsedTimer FInicioRajada;        // since the burst's first notice
    QStringList FChegadas;              // the burst's arrivals, in order
    bool FInicioNaRajada = false;       // the session's start notice waits with them
    imagens::EstadoBandeja FEstadoBandeja = imagens::EstadoBandeja::Desconectado;
    QList<QPointer<TFrmUsuario>> FNaoLidas;     // oldest first
    QHash<QString, QListWidgetItem *> FItens;   // the list's items by folded name
    QTimer *FVigiaBandeja = nullptr;
    bool FTinhaBandeja = false;

    bool FEncerrando = false;           // the exit has been asked for
    QElapsedTimer FRelogioSaida;
    QHash<TFrmUsuario *, QString> FFalhasHistorico;
    int FCodigoSaida = 0;
    int FLimiteThreadMs = 3000;
    int FLimiteTotalMs = 5000;
};

} // namespace velurin
