#pragma once
// One copy of Velurin per desktop. The running copy holds an exclusive lock
// on a file named after the user and the display; a second start on the same
// desktop finds the lock taken. The system releases the lock when the
// holder ends in any way, a crash included, so nothing stale is left behind.
#include <QString>

namespace velurin {

class InstanciaUnica
{
public:
    // chave: what tells desktops apart (see ChaveDesktop).
    explicit InstanciaUnica(const QString &chave);
    ~InstanciaUnica();
    InstanciaUnica(const InstanciaUnica &) = delete;
    InstanciaUnica &operator=(const InstanciaUnica &) = delete;

    // Takes the lock; false when another process of this desktop holds it.
    // A lock file that cannot be opened at all does not stop the program.
    bool Adquirir();
    void Liberar();
    bool Adquirida() const { return FDescritor >= 0; }
    QString Caminho() const { return FCaminho; }

    // The desktop of this process: the user and the display it runs on
    // (DISPLAY, or WAYLAND_DISPLAY without X).
    static QString ChaveDesktop();
    // Where lock files go: the user's runtime folder, else the temp folder.
    static QString PastaBloqueio();

private:
    QString FCaminho;
    int FDescritor = -1;
};

} // namespace velurin
