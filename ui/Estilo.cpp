#include "Estilo.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

namespace velurin {
namespace {

class EstiloVelurin : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement elemento, const QStyleOption *opcao, QPainter *p,
                     const QWidget *widget) const override
    {
        QProxyStyle::drawControl(elemento, opcao, p, widget);
        // After the button itself: a focus frame inside its border while it
        // has the keyboard and the user moves it with the keyboard.
        if (elemento == CE_PushButton && (opcao->state & State_HasFocus)
            && (opcao->state & State_KeyboardFocusChange)) {
            QStyleOptionFocusRect foco;
            foco.QStyleOption::operator=(*opcao);
            foco.rect = opcao->rect.adjusted(4, 4, -4, -4);
            foco.backgroundColor = opcao->palette.button().color();
            p->save();
            p->setPen(QPen(opcao->palette.highlight().color(), 1, Qt::DotLine));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(foco.rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
            p->restore();
        }
    }
};

} // namespace

void AplicarEstilo(QApplication &app)
{
    Q_UNUSED(app);
    QApplication::setStyle(new EstiloVelurin);
}

} // namespace velurin
