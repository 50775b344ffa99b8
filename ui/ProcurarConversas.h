#pragma once
// "Procurar nas conversas": finds a text in every conversation history of
// the histories folder (as the files are now), without regard to case or
// accents, and lists each line found with its partner and the date of its
// message. A double-click or Enter on a line (or "Abrir conversa") asks for
// that conversation at that line; the main window opens it with its find bar
// on the line and the term highlighted.
//
// Owned by the main window (it stays over it and comes up centred over it,
// or in the middle of the screen while the main window is hidden); not
// modal, so the user may open one result after another.
#include "Busca.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace velurin {

class TModeloAchados;

class TFrmProcurarConversas : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmProcurarConversas(QWidget *parent = nullptr);

    // Searches the histories for the term in the box now.
    void Procurar();
    // What the last search found, and for which term.
    const TResultadoBusca &Resultado() const { return FResultado; }
    QString Termo() const { return FTermo; }
    // Asks for the conversation of the result in row `linha` of the list.
    void AbrirResultado(int linha);

    QLineEdit *EditTermo;
    QPushButton *BtnProcurar;
    QTableView *TabelaResultados;
    QLabel *LabelContagem;
    QPushButton *BtnAbrir;
    QPushButton *BtnFechar;

signals:
    // The user chose a result: the conversation with `parceiro`, line
    // `linha` (from 0) of its history, where `termo` was found.
    void abrirPedido(const QString &parceiro, int linha, const QString &termo);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString TextoContagem() const;

    TModeloAchados *FModelo;
    TResultadoBusca FResultado;
    QString FTermo;
    bool FPosicionado = false;
};

} // namespace velurin
