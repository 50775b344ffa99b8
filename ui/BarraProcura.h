#pragma once
// The find bar of a conversation window (Ctrl+F): a small panel over the top
// right corner of the conversation text, with the term, "2 de 7", Anterior,
// Próxima and a close button. It finds without regard to case or accents
// (Busca.h) as the term is typed; every place found in view is lightly
// highlighted, the current one strongly, and the current one is brought
// into view.
//
// Keys in the bar: Enter the next place, Shift+Enter the previous one (F3
// and Shift+F3 anywhere in the window while the bar is open); Esc closes the
// bar and gives the keyboard back to the typing box. Places wrap around at
// both ends. What arrives while the bar is open is searched too, without
// moving the view.
#include "Busca.h"

#include <QColor>
#include <QFrame>
#include <QList>
#include <QTextCursor>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace velurin {

class TBarraProcura : public QFrame
{
    Q_OBJECT
public:
    // A bar over `texto`, hidden; Esc gives the keyboard to `digitacao`.
    TBarraProcura(QPlainTextEdit *texto, QWidget *digitacao);

    // Shows the bar with the keyboard in its box (the term selected), and
    // finds the term from what is in view on.
    void Abrir();
    // Shows the bar finding `termo` from the start of line `linha` (from
    // 0, a line of the text) on: the first place there or after it is the
    // current one (else the last one before it).
    void AbrirNaLinha(const QString &termo, int linha);
    // Hides the bar and its highlights; the keyboard goes to the typing box.
    void Fechar();
    void Proxima();
    void Anterior();

    // The places of the term in the text, the current one (from 0; -1
    // with none) and a cursor that selects it (null with none).
    const QList<TOcorrencia> &Ocorrencias() const { return FOcorrencias; }
    int Atual() const { return FAtual; }
    QTextCursor CursorAtual() const;
    // "2 de 7", "Nenhuma" when nothing was found, empty with no term.
    QString Contagem() const;

    // The highlights: every place in view, the current one.
    static QColor CorOcorrencia() { return QColor(0xFF, 0xF1, 0x76); }
    static QColor CorAtual() { return QColor(0xFF, 0x96, 0x32); }

    QLineEdit *EditTermo;
    QLabel *LabelContagem;
    QPushButton *BtnAnterior;
    QPushButton *BtnProxima;
    QPushButton *BtnFechar;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Finds the term again; the current place is the first at or after
    // `aPartirDe` (else the last one). Brought into view when `mostrar`.
    void Procurar(qsizetype aPartirDe, bool mostrar);
    void Ir(int indice);
    void MostrarAtual();
    // The highlights of the places in view (only those: a long history may
    // hold thousands).
    void Destacar();
    void Posicionar();
    // The first position in view in the text.
    qsizetype InicioVisivel() const;

    QPlainTextEdit *FTexto;
    QWidget *FDigitacao;
    QTimer *FMudanca;           // the text changed: found again once it settles
    QList<TOcorrencia> FOcorrencias;
    int FAtual = -1;
    qsizetype FAncora = 0;      // where finding starts as the term is typed
};

} // namespace velurin
