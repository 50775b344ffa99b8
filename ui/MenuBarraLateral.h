#pragma once
// A popup menu with a vertical side bar along its left edge, shaded from one
// colour at the top to another at the bottom (green to black for Velurin's
// notification-area menu).
#include <QColor>
#include <QMenu>

namespace velurin {

class TMenuBarraLateral : public QMenu
{
    Q_OBJECT
public:
    explicit TMenuBarraLateral(QWidget *parent = nullptr);

    int LarguraBarra() const { return FLarguraBarra; }
    void SetLarguraBarra(int largura);
    QColor CorInicial() const { return FCorInicial; }
    QColor CorFinal() const { return FCorFinal; }
    void SetCores(const QColor &inicial, const QColor &final);
    // The side bar's rectangle, in the menu's coordinates.
    QRect RetanguloBarra() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int FLarguraBarra = 24;
    QColor FCorInicial = QColor(0, 128, 0);
    QColor FCorFinal = Qt::black;
};

} // namespace velurin
