// Velurin's pictures, drawn with QPainter in a flat style with soft
// gradients. Every picture is laid out on a 32 x 32 grid and scaled to the
// size asked for, so the same drawing serves 16, 24, 32 and 48 pixels.
#include "Imagens.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace velurin::imagens {

namespace {

// A transparent square pixmap and a painter working on the 32-unit grid.
struct Tela {
    // The picture being drawn; it starts transparent, so anything left unpainted stays
    // see-through.
    QPixmap pixmap;
    // Owned by Tela and deleted in its destructor; it paints on pixmap until fim ends it.
    QPainter *p = nullptr;

    // Sizes below 1 become 1, so the pixmap is never empty and the scale is never zero. The scale
    // maps the 32-unit grid onto the pixmap: for 16 pixels it is 0.5, so grid point (32, 32) lands
    // at (16, 16); for 48 it is 1.5.
    explicit Tela(int tamanho)
        : pixmap(qMax(1, tamanho), qMax(1, tamanho))
    {
        pixmap.fill(Qt::transparent);
        p = new QPainter(&pixmap);
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal escala = qMax(1, tamanho) / 32.0;
        p->scale(escala, escala);
    }
    ~Tela() { delete p; }
    Tela(const Tela &) = delete;
    Tela &operator=(const Tela &) = delete;

    // The painter must end before the pixmap is handed out, so every picture returns t.fim() as
    // its last step; the destructor then deletes the already ended painter.
    QPixmap fim()
    {
        p->end();
        return pixmap;
    }
};

// A gradient that varies only along y, given in grid units because the painter's scale applies to
// brushes too.
QLinearGradient vertical(qreal y0, qreal y1, const QColor &topo, const QColor &base)
{
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, topo);
    g.setColorAt(1, base);
    return g;
}

// A person: round head and shoulders, centred on (cx, topo), 'larg' wide.
void pessoa(QPainter *p, qreal cx, qreal topo, qreal larg, const QColor &claro,
            const QColor &escuro)
{
    // The head is 46% of the width across. For pessoaPadrao (width 24, top 3) it is 11.04 across,
    // and the shoulders begin at y 14.26 and end 13.2 lower, at 27.46, inside the 32 grid.
    const qreal cabeca = larg * 0.46;
    const QPen contorno(escuro.darker(135), 0.9);

    // Two cubic curves run from the lower left corner up to the top centre and down to the lower
    // right; closing the path joins the two bottom corners.
    QPainterPath ombros;
    const qreal yOmbro = topo + cabeca * 1.02;
    const qreal altura = larg * 0.55;
    ombros.moveTo(cx - larg / 2, yOmbro + altura);
    ombros.cubicTo(cx - larg / 2, yOmbro + altura * 0.15, cx - larg * 0.3, yOmbro,
                   cx, yOmbro);
    ombros.cubicTo(cx + larg * 0.3, yOmbro, cx + larg / 2, yOmbro + altura * 0.15,
                   cx + larg / 2, yOmbro + altura);
    ombros.closeSubpath();
    p->setPen(contorno);
    p->setBrush(vertical(yOmbro, yOmbro + altura, claro, escuro));
    p->drawPath(ombros);

    // The gradient's centre sits up and to the left of the head's middle, so the head looks lit
    // from that side.
    QRadialGradient g(cx - cabeca * 0.18, topo + cabeca * 0.32, cabeca * 0.75);
    g.setColorAt(0, claro.lighter(125));
    g.setColorAt(1, escuro);
    p->setBrush(g);
    p->drawEllipse(QRectF(cx - cabeca / 2, topo, cabeca, cabeca));
}

void pessoaPadrao(QPainter *p)
{
    pessoa(p, 15, 3, 24, QColor(0x7f, 0xb2, 0xf0), QColor(0x2a, 0x62, 0xb8));
}

// A round badge in the lower right corner, with a white ring around it.
void selo(QPainter *p, const QColor &claro, const QColor &escuro, qreal raio = 7.5,
          QPointF centro = QPointF(23.5, 23.5))
{
    p->setPen(Qt::NoPen);
    p->setBrush(Qt::white);
    // The white disc is 1.3 units wider than the badge and is drawn first, leaving a ring that
    // separates the badge from the drawing under it.
    p->drawEllipse(centro, raio + 1.3, raio + 1.3);
    p->setBrush(vertical(centro.y() - raio, centro.y() + raio, claro, escuro));
    p->setPen(QPen(escuro.darker(125), 0.8));
    p->drawEllipse(centro, raio, raio);
}

// A three-point stroke scaled by r around c: from the left, down to the low vertex, then up to the
// right; round caps and joins soften its ends.
void marcaCheck(QPainter *p, QPointF c, qreal r, const QColor &cor, qreal largura)
{
    QPainterPath v;
    v.moveTo(c.x() - r * 0.55, c.y() + r * 0.02);
    v.lineTo(c.x() - r * 0.12, c.y() + r * 0.45);
    v.lineTo(c.x() + r * 0.58, c.y() - r * 0.42);
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(cor, largura, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPath(v);
}

void marcaX(QPainter *p, QPointF c, qreal r, const QColor &cor, qreal largura)
{
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(cor, largura, Qt::SolidLine, Qt::RoundCap));
    // Two diagonals reaching r along each axis from c, so the cross fills a 2r square.
    p->drawLine(QPointF(c.x() - r, c.y() - r), QPointF(c.x() + r, c.y() + r));
    p->drawLine(QPointF(c.x() + r, c.y() - r), QPointF(c.x() - r, c.y() + r));
}

void marcaMais(QPainter *p, QPointF c, qreal r, const QColor &cor, qreal largura)
{
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(cor, largura, Qt::SolidLine, Qt::RoundCap));
    p->drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    p->drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
}

// A padlock; 'aberto' lifts the shackle and swings it to the left.
QPixmap cadeado(int tamanho, bool aberto)
{
    // The shackle is drawn before the body so the body hides the ends of its legs. Closed, both
    // legs end at y 15, inside the body whose top is 14. Open, the arc moves 4 units left and its
    // right leg stops at 12, above the body, so it looks lifted out.
    Tela t(tamanho);
    QPainter *p = t.p;

    // Shackle.
    QPainterPath arco;
    if (aberto) {
        arco.moveTo(5.5, 15);
        arco.lineTo(5.5, 9.5);
        // arcTo first draws a line from the leg's end to the arc's left point, then sweeps 180
        // degrees clockwise over the top to the right point.
        arco.arcTo(QRectF(5.5, 2, 13, 13), 180, -180);
        arco.lineTo(18.5, 12);
    } else {
        arco.moveTo(9.5, 15);
        arco.lineTo(9.5, 10.5);
        arco.arcTo(QRectF(9.5, 3.5, 13, 13), 180, -180);
        arco.lineTo(22.5, 15);
    }
    p->setBrush(Qt::NoBrush);
    // The shackle is stroked twice, thick and dark, then thin and light, so a light core shows
    // inside a dark rim.
    p->setPen(QPen(QColor(0x5b, 0x63, 0x6e), 4.2, Qt::SolidLine, Qt::FlatCap));
    p->drawPath(arco);
    p->setPen(QPen(QColor(0xc9, 0xcf, 0xd6), 1.6, Qt::SolidLine, Qt::FlatCap));
    p->drawPath(arco);

    // Body.
    const QRectF corpo(6, 14, 20, 16);
    const QColor claro = aberto ? QColor(0x8e, 0xd8, 0x7a) : QColor(0xff, 0xd5, 0x5a);
    const QColor escuro = aberto ? QColor(0x3a, 0x9a, 0x3a) : QColor(0xd9, 0x8c, 0x10);
    p->setPen(QPen(escuro.darker(140), 1));
    p->setBrush(vertical(corpo.top(), corpo.bottom(), claro, escuro));
    p->drawRoundedRect(corpo, 3.5, 3.5);
    // Highlight across the top of the body.
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(255, 255, 255, 70));
    p->drawRoundedRect(QRectF(7.5, 15.3, 17, 5), 2.5, 2.5);

    // Keyhole.
    p->setBrush(escuro.darker(190));
    p->drawEllipse(QPointF(16, 21), 2.3, 2.3);
    // A trapezoid slot under the round hole, widening downwards from 2 to 3.2 units.
    QPainterPath fenda;
    fenda.moveTo(15, 22);
    fenda.lineTo(17, 22);
    fenda.lineTo(17.6, 26.5);
    fenda.lineTo(14.4, 26.5);
    fenda.closeSubpath();
    p->drawPath(fenda);
    return t.fim();
}

// The balloon of the icon; `cinza` draws it without colour.
QPixmap iconeBase(int tamanho, bool cinza = false)
{
    Tela t(tamanho);
    QPainter *p = t.p;

    // A rounded speech balloon with a tail, blue gradient.
    QPainterPath balao;
    balao.addRoundedRect(QRectF(2, 3, 28, 20), 7, 7);
    QPainterPath rabo;
    rabo.moveTo(8, 20);
    rabo.lineTo(6.5, 29.5);
    rabo.lineTo(16, 21);
    rabo.closeSubpath();
    // Uniting the tail with the rounded box gives one outline, so the stroke does not cross where
    // the tail joins.
    balao = balao.united(rabo);

    p->setPen(QPen(cinza ? QColor(0x5a, 0x60, 0x68) : QColor(0x1c, 0x4f, 0x9c), 1));
    p->setBrush(cinza ? vertical(3, 29, QColor(0xc4, 0xc9, 0xcf), QColor(0x80, 0x87, 0x90))
                      : vertical(3, 29, QColor(0x5e, 0xa8, 0xf5), QColor(0x1f, 0x5f, 0xc4)));
    p->drawPath(balao);
    // Gloss on the upper half.
    p->setPen(Qt::NoPen);
    p->setBrush(vertical(4, 13, QColor(255, 255, 255, 95), QColor(255, 255, 255, 10)));
    p->drawRoundedRect(QRectF(4, 4.2, 24, 8.5), 5, 5);
    // Three dots: someone is typing.
    p->setBrush(Qt::white);
    // Three dots centred at x 10, 16 and 22, all at y 13.5.
    for (int i = 0; i < 3; ++i)
        p->drawEllipse(QPointF(10 + i * 6, 13.5), 2.2, 2.2);
    return t.fim();
}

// The balloon with a badge in its lower right corner.
QPixmap iconeComSelo(int tamanho, EstadoBandeja estado)
{
    Tela t(tamanho);
    QPainter *p = t.p;
    // The base balloon is drawn over the whole grid. The source rectangle is in pixmap pixels and
    // the target is in grid units, which the scale turns back into the same pixels, so it is
    // copied at its own size.
    p->drawPixmap(QRectF(0, 0, 32, 32), iconeBase(tamanho), QRectF(0, 0, tamanho, tamanho));
    // This centre, (24, 23.5), is half a unit right of selo's default.
    const QPointF centro(24, 23.5);
    // IconeBandeja calls this only for Inacessivel and NaoLidas; any other state would take the
    // else branch.
    if (estado == EstadoBandeja::Inacessivel) {
        selo(p, QColor(0xff, 0x6b, 0x6b), QColor(0xc0, 0x10, 0x10), 7.5, centro);
        marcaX(p, centro, 3.2, Qt::white, 2.2);
    } else {
        selo(p, QColor(0xff, 0xc0, 0x4d), QColor(0xe0, 0x6a, 0x00), 7.5, centro);
        // An exclamation mark: something waits.
        p->setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
        p->drawLine(QPointF(24, 19.5), QPointF(24, 24.3));
        p->setPen(Qt::NoPen);
        p->setBrush(Qt::white);
        // The dot sits 4.2 units below the centre, under the stroke that ends at 24.3.
        p->drawEllipse(centro + QPointF(0, 4.2), 1.3, 1.3);
    }
    return t.fim();
}

} // namespace

QIcon IconeAplicacao()
{
    QIcon icone;
    // Each size gets its own pixmap in the same QIcon, so each use can pick the nearest size
    // instead of scaling one picture.
    for (int tamanho : {16, 24, 32, 48, 64, 128, 256})
        icone.addPixmap(iconeBase(tamanho));
    return icone;
}

QIcon IconeBandeja(EstadoBandeja estado)
{
    QIcon icone;
    // The tray set has its own list of sizes, 22 among them.
    for (int tamanho : {16, 22, 24, 32, 48, 64}) {
        // Desconectado gives the uncoloured balloon, Conectado the coloured one, and the other two
        // states add a badge.
        switch (estado) {
        case EstadoBandeja::Desconectado: icone.addPixmap(iconeBase(tamanho, true)); break;
        case EstadoBandeja::Conectado: icone.addPixmap(iconeBase(tamanho)); break;
        case EstadoBandeja::Inacessivel:
        case EstadoBandeja::NaoLidas: icone.addPixmap(iconeComSelo(tamanho, estado)); break;
        }
    }
    return icone;
}

QPixmap CadeadoFechado(int tamanho) { return cadeado(tamanho, false); }
QPixmap CadeadoAberto(int tamanho) { return cadeado(tamanho, true); }

QPixmap Usuarios(int tamanho)
{
    // Drawing order sets the overlap: the person behind is drawn first, then the larger one in
    // front, which covers part of it.
    Tela t(tamanho);
    // The one behind, smaller and greyer, then the one in front.
    pessoa(t.p, 21, 3, 19, QColor(0xa8, 0xc4, 0xe4), QColor(0x55, 0x7a, 0xa8));
    pessoa(t.p, 12.5, 8, 21, QColor(0x7f, 0xb2, 0xf0), QColor(0x2a, 0x62, 0xb8));
    return t.fim();
}

QPixmap Usuario(int tamanho)
{
    Tela t(tamanho);
    // Presence not known yet: a neutral grey person.
    pessoa(t.p, 16, 3, 24, QColor(0xc8, 0xcd, 0xd4), QColor(0x7c, 0x85, 0x91));
    return t.fim();
}

// pessoaPadrao under a badge at selo's default centre with a check; UsuarioOffline and Cadastrar
// put their badges in the same place with other marks.
QPixmap UsuarioOnline(int tamanho)
{
    Tela t(tamanho);
    pessoaPadrao(t.p);
    selo(t.p, QColor(0x5a, 0xa9, 0xff), QColor(0x13, 0x5f, 0xd0));
    marcaCheck(t.p, QPointF(23.5, 23.5), 6.5, Qt::white, 2.2);
    return t.fim();
}

QPixmap UsuarioOffline(int tamanho)
{
    Tela t(tamanho);
    // The same geometry as pessoaPadrao, in other colours.
    pessoa(t.p, 15, 3, 24, QColor(0xb8, 0xc0, 0xcc), QColor(0x6c, 0x77, 0x88));
    selo(t.p, QColor(0xff, 0x72, 0x66), QColor(0xc8, 0x1e, 0x1e));
    marcaX(t.p, QPointF(23.5, 23.5), 3.1, Qt::white, 2.2);
    return t.fim();
}

QPixmap Cadastrar(int tamanho)
{
    Tela t(tamanho);
    // A smaller version of the Usuarios pair, shifted up and left to make room for the badge.
    pessoa(t.p, 19, 2, 17, QColor(0xa8, 0xc4, 0xe4), QColor(0x55, 0x7a, 0xa8));
    pessoa(t.p, 11.5, 6, 19, QColor(0x7f, 0xb2, 0xf0), QColor(0x2a, 0x62, 0xb8));
    selo(t.p, QColor(0x7e, 0xd9, 0x6a), QColor(0x2c, 0x93, 0x2c));
    marcaMais(t.p, QPointF(23.5, 23.5), 4, Qt::white, 2.4);
    return t.fim();
}

QPixmap Fechar(int tamanho)
{
    Tela t(tamanho);
    QPainter *p = t.p;
    // A thick red cross with a darker outline.
    p->setBrush(Qt::NoBrush);
    // Each stroke is drawn twice: first 8.4 units wide in the dark colour, then 6 wide with the
    // gradient on top, leaving a rim 1.2 units wide on each side.
    p->setPen(QPen(QColor(0x9c, 0x12, 0x12), 8.4, Qt::SolidLine, Qt::RoundCap));
    p->drawLine(QPointF(7, 7), QPointF(25, 25));
    p->drawLine(QPointF(25, 7), QPointF(7, 25));
    QLinearGradient g(0, 5, 0, 27);
    g.setColorAt(0, QColor(0xff, 0x78, 0x6a));
    g.setColorAt(1, QColor(0xd4, 0x22, 0x22));
    p->setPen(QPen(QBrush(g), 6, Qt::SolidLine, Qt::RoundCap));
    p->drawLine(QPointF(7, 7), QPointF(25, 25));
    p->drawLine(QPointF(25, 7), QPointF(7, 25));
    return t.fim();
}

QPixmap Cancelar(int tamanho)
{
    Tela t(tamanho);
    // A badge of radius 13.5 at the grid centre fills nearly all of it. The translucent ellipse
    // over its upper half is a gloss, and the white cross goes on top.
    selo(t.p, QColor(0xff, 0x7a, 0x6c), QColor(0xc6, 0x22, 0x22), 13.5, QPointF(16, 16));
    t.p->setPen(Qt::NoPen);
    t.p->setBrush(vertical(3, 16, QColor(255, 255, 255, 80), QColor(255, 255, 255, 0)));
    t.p->drawEllipse(QRectF(6, 3.5, 20, 12));
    marcaX(t.p, QPointF(16, 16), 5.5, Qt::white, 3.2);
    return t.fim();
}

QPixmap Continuar(int tamanho)
{
    Tela t(tamanho);
    QPainter *p = t.p;
    selo(p, QColor(0x7e, 0xd9, 0x6a), QColor(0x2a, 0x8e, 0x2a), 13.5, QPointF(16, 16));
    p->setPen(Qt::NoPen);
    p->setBrush(vertical(3, 16, QColor(255, 255, 255, 80), QColor(255, 255, 255, 0)));
    p->drawEllipse(QRectF(6, 3.5, 20, 12));
    // A right arrow.
    QPainterPath seta;
    // A closed seven-point arrow: a shaft 4.8 units tall from x 8.5 to 16, and a head from x 16 to
    // the tip at 24.
    seta.moveTo(8.5, 13.6);
    seta.lineTo(16, 13.6);
    seta.lineTo(16, 9);
    seta.lineTo(24, 16);
    seta.lineTo(16, 23);
    seta.lineTo(16, 18.4);
    seta.lineTo(8.5, 18.4);
    seta.closeSubpath();
    p->setBrush(Qt::white);
    p->setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPath(seta);
    return t.fim();
}

QPixmap Ok(int tamanho)
{
    Tela t(tamanho);
    QPainter *p = t.p;
    // A bold green check mark with a dark rim.
    QPainterPath v;
    v.moveTo(5.5, 17);
    v.lineTo(12.5, 24.5);
    v.lineTo(26.5, 7.5);
    p->setBrush(Qt::NoBrush);
    // The same two-pass rim as Fechar: 7.6 units in the dark colour under 5.2 units of gradient,
    // 1.2 on each side.
    p->setPen(QPen(QColor(0x1e, 0x6e, 0x1e), 7.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPath(v);
    QLinearGradient g(0, 6, 0, 26);
    g.setColorAt(0, QColor(0x8d, 0xe0, 0x70));
    g.setColorAt(1, QColor(0x2f, 0x9e, 0x2f));
    p->setPen(QPen(QBrush(g), 5.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPath(v);
    return t.fim();
}

QPixmap ChamarAtencao(int tamanho)
{
    Tela t(tamanho);
    QPainter *p = t.p;
    // A golden bell with a clapper and two motion strokes.
    QPainterPath sino;
    // The bell body: from the top centre, each side curves down and flares out to the base at y
    // 23.5, which spans x 5 to 27.
    sino.moveTo(16, 4);
    sino.cubicTo(9.5, 4, 8.5, 10, 8.5, 15);
    sino.cubicTo(8.5, 19.5, 6.5, 21.5, 5, 23.5);
    sino.lineTo(27, 23.5);
    sino.cubicTo(25.5, 21.5, 23.5, 19.5, 23.5, 15);
    sino.cubicTo(23.5, 10, 22.5, 4, 16, 4);
    sino.closeSubpath();
    const QColor escuro(0xc7, 0x7a, 0x0a);
    p->setPen(QPen(escuro.darker(130), 1));
    QLinearGradient g(8, 0, 24, 0);
    g.setColorAt(0, QColor(0xff, 0xe0, 0x7a));
    g.setColorAt(0.45, QColor(0xff, 0xc8, 0x2e));
    g.setColorAt(1, escuro);
    p->setBrush(g);
    p->drawPath(sino);
    // A rounded lip across the bottom, drawn with the same pen and gradient. The clapper below it
    // and the small knob at the top follow, in the dark colour.
    p->drawRoundedRect(QRectF(4, 22.5, 24, 3.2), 1.6, 1.6);
    p->setBrush(escuro);
    p->drawEllipse(QPointF(16, 27.5), 2.6, 2.6);
    p->drawEllipse(QPointF(16, 3.5), 1.7, 1.7);
    // Ringing strokes.
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(QColor(0xe0, 0x8a, 0x10), 1.6, Qt::SolidLine, Qt::RoundCap));
    // drawArc takes angles in sixteenths of a degree. Each stroke spans 80 degrees, the left one
    // starting at 120 and the right one at -20, one on each side of the bell.
    p->drawArc(QRectF(1, 5, 8, 12), 120 * 16, 80 * 16);
    p->drawArc(QRectF(23, 5, 8, 12), -20 * 16, 80 * 16);
    return t.fim();
}

} // namespace velurin::imagens
