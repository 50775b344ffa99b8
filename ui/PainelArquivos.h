#pragma once
// The files of a conversation (or of the window of several addressees): a
// compact list above the typing box, one row per file offered to the user
// and per transfer under way or just ended. It takes the plain structs of
// Arquivos.h and asks for nothing itself: what the user chooses comes out
// as signals (the window calls TArquivos), so it can be shown and tested
// without a database.
//
// An offer's row has "Salvar", "Salvar como..." and "Recusar"; once its
// save starts, the same row follows the save. A transfer's row has a
// progress bar, "12,3 MB de 200 MB — 25,1 MB/s — 7 s restantes" and
// "Cancelar"; ended, it says how ("Salvo em ...", with "Abrir pasta";
// "Enviado; aguardando BETO", then what BETO decided) and gets an "x"
// that takes it off the list. Nothing here takes the keyboard: a row that
// changes never moves the focus, unless the focus was on a button that
// goes (then it moves to the row's "x", or to the window's typing box).
#include "Arquivos.h"

#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QStringList>
#include <QWidget>

#include <functional>

class QEvent;

class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velurin {

// A label that shortens its text with "…" to its width (the whole text in
// its tooltip) instead of widening the window.
class TRotuloCurto : public QLabel
{
    Q_OBJECT
public:
    explicit TRotuloCurto(QWidget *parent = nullptr);
    void DefinirTexto(const QString &texto);
    QString Texto() const { return FTexto; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Encurtar();
    QString FTexto;
};

// One row: an offer, a save or a send.
class TLinhaArquivo : public QFrame
{
    Q_OBJECT
public:
    explicit TLinhaArquivo(QWidget *parent = nullptr);

    qint32 Arquivo() const { return FArquivo; }
    quint64 Chave() const { return FChave; }
    bool Oferta() const { return FOferta; }
    bool Envio() const { return FTransferencia.Envio; }
    // Ended: nothing more to do with it but take it off the list.
    bool Terminada() const { return FTerminada; }
    QString Nome() const { return FNome; }
    // The text under the name (the progress, or how it ended).
    QString Estado() const { return LabelEstado->Texto(); }

    TRotuloCurto *LabelNome;
    TRotuloCurto *LabelEstado;
    QProgressBar *Barra;
    QPushButton *BtnSalvar;
    QPushButton *BtnSalvarComo;
    QPushButton *BtnRecusar;
    QPushButton *BtnCancelar;
    QPushButton *BtnAbrirPasta;
    QToolButton *BtnRemover;

private:
    friend class TPainelArquivos;
    void MostrarBotoes(std::initializer_list<QWidget *> visiveis);
    void Terminar(const QString &texto);

    qint32 FArquivo = 0;
    quint64 FChave = 0;
    bool FOferta = false;
    bool FTerminada = false;
    QString FNome;
    QString FOrigem;
    qint64 FTamanho = 0;
    TTransferencia FTransferencia;
    // A send: what each addressee decided (true saved), in the order told.
    QMap<QString, bool> FDecisoes;
    QStringList FOrdemDecisoes;
};

class TPainelArquivos : public QWidget
{
    Q_OBJECT
public:
    explicit TPainelArquivos(QWidget *parent = nullptr);

    // Where the keyboard goes when the button that had it goes with its row.
    void DefinirRetornoFoco(QWidget *widget) { FRetornoFoco = widget; }

    // A file offered to the user: a row with its buttons, once per file
    // (a second call for the same file, or one for a file whose save is
    // under way, changes nothing).
    void MostrarOferta(const TOfertaArquivo &oferta);
    // The offer went before the user decided: its row says `texto`.
    void RetirarOferta(qint32 arquivo, const QString &texto);
    // The user refused it here: its row says so.
    void MarcarRecusada(qint32 arquivo);
    // The user asked for its save (the transfer's key): the row follows it
    // from now on.
    void MarcarSalvando(qint32 arquivo, quint64 chave);
    // The user asked for a save and it did not start (`texto`, why).
    void MarcarFalha(qint32 arquivo, const QString &texto);
    // A transfer as it stands, by its key; a save takes its offer's row.
    void MostrarTransferencia(const TTransferencia &t);
    // An addressee decided about a file the user sent from here.
    void MostrarDecisao(const TDecisaoArquivo &d);
    // The session ended: offers and transfers not ended go (they come back
    // with the next login), ended ones stay until taken off.
    void EsquecerSessao();

    QList<TLinhaArquivo *> Linhas() const;
    TLinhaArquivo *LinhaDaOferta(qint32 arquivo) const;
    TLinhaArquivo *LinhaDaTransferencia(quint64 chave) const;
    // The buttons of the rows, in order, for the window's Tab order.
    QList<QWidget *> Focaveis() const;

    // "12,3 MB de 200 MB — 25,1 MB/s — 7 s restantes".
    static QString TextoProgresso(const TTransferencia &t);
    // What a row says of a transfer (the progress, or how it ended).
    static QString TextoEtapa(const TTransferencia &t);
    // "BETO salvou o arquivo relatório.pdf" / "BETO recusou o arquivo ...".
    static QString TextoDecisao(const TDecisaoArquivo &d);
    // "ANA", "ANA e BETO", "ANA, BETO e CARLA".
    static QString TextoNomes(const QStringList &nomes);

signals:
    void salvarPedido(qint32 arquivo);
    void salvarComoPedido(qint32 arquivo, const QString &nome);
    void recusarPedido(qint32 arquivo);
    void cancelarPedido(quint64 chave);
    // Rows came or went (the window's Tab order follows).
    void linhasMudaram();

private:
    TLinhaArquivo *NovaLinha();
    void Remover(TLinhaArquivo *linha);
    void Atualizar(TLinhaArquivo *linha);
    void MostrarBotoesFinais(TLinhaArquivo *linha);
    // `mostrarUltima`: a row was added, the list shows it.
    void AjustarAltura(bool mostrarUltima = false);
    // The focus was on a widget of `linha` that is going: it moves on.
    void SalvarFoco(TLinhaArquivo *linha, QWidget *antes);
    static QString TextoEnviado(const TLinhaArquivo *linha);

    QScrollArea *FRolagem;
    QWidget *FConteudo;
    QVBoxLayout *FLista;
    QWidget *FRetornoFoco = nullptr;
    bool FRolarAoFim = false;
};

// A drag or a drop (any event of QDropEvent's family) over a window that
// sends files: with local files in it, it is accepted when `aceita` (the
// drop hands them to `enviar`) and refused otherwise; true then. False when
// it holds no local files: the widget handles it as usual (text goes into
// a box).
bool TratarArrastoDeArquivos(QEvent *event, bool aceita, const std::function<void(const QStringList &)> &enviar);

} // namespace velurin
