/*
 * Turns an idle-time source into an idle flag. The constructor takes the X11 source, and
 * DefinirFonte can replace it. A timer calls Verificar at each interval, and Verificar compares
 * the source's milliseconds with the limit. It emits ociosoMudou only when the flag flips. Without
 * a source, or with a limit of zero or less, the timer stops and a user who read as idle is
 * reported active again.
 */
#include "Ociosidade.h"

#include <QGuiApplication>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace velurin {

TOciosidade::TOciosidade(QObject *parent)
    : QObject(parent)
    , FFonte(FonteDoSistema())
    , FTimer(new QTimer(this))
{
    connect(FTimer, &QTimer::timeout, this, &TOciosidade::Verificar);
}

TOciosidade::TFonte TOciosidade::FonteDoSistema()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return {};
    int evento = 0, erro = 0;
    if (!XScreenSaverQueryExtension(display, &evento, &erro))
        return {};
    // The lambda keeps the display. When the info cannot be allocated or the query fails, it
    // yields nullopt, and Verificar then leaves the state unchanged.
    return [display]() -> std::optional<qint64> {
        XScreenSaverInfo *info = XScreenSaverAllocInfo();
        if (!info)
            return std::nullopt;
        std::optional<qint64> r;
        if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
            r = qint64(info->idle);
        XFree(info);
        return r;
    };
}

void TOciosidade::DefinirFonte(TFonte fonte)
{
    FFonte = std::move(fonte);
}

bool TOciosidade::Disponivel() const
{
    return bool(FFonte);
}

void TOciosidade::DefinirLimite(qint64 limiteMs, int intervaloMs)
{
    FLimiteMs = limiteMs;
    if (limiteMs <= 0 || !FFonte) {
        FTimer->stop();
        if (FOcioso) {
            FOcioso = false;
            emit ociosoMudou(false);
        }
        return;
    }
    FTimer->start(intervaloMs);
}

void TOciosidade::Verificar()
{
    if (!FFonte || FLimiteMs <= 0)
        return;
    const std::optional<qint64> parado = FFonte();
    if (!parado)
        return;
    // With a limit of 300000, an idle time of 299999 ms reads as active and 300000 reads as idle.
    const bool ocioso = *parado >= FLimiteMs;
    if (ocioso == FOcioso)
        return;
    FOcioso = ocioso;
    emit ociosoMudou(ocioso);
}

} // namespace velurin
