#pragma once
// How long the user has left the keyboard and the mouse alone, and the
// away state that follows from it: after `limite` without input the user
// reads as idle, and as active again at the first input. On X11 the time
// comes from the XScreenSaver extension; where there is none (another
// platform, no extension) there is no idle source and Disponivel() is false.
#include <QObject>

#include <functional>
#include <optional>

class QTimer;

namespace velurin {

class TOciosidade : public QObject
{
    Q_OBJECT
public:
    explicit TOciosidade(QObject *parent = nullptr);

    // Milliseconds since the last input; nullopt without an idle source.
    using TFonte = std::function<std::optional<qint64>()>;
    // The X11 source, or none where it cannot be read.
    static TFonte FonteDoSistema();
    // Tests drive the idle time themselves.
    void DefinirFonte(TFonte fonte);
    bool Disponivel() const;

    // After `limiteMs` without input the user is idle (0: never). Checked
    // every `intervaloMs`.
    void DefinirLimite(qint64 limiteMs, int intervaloMs = 5000);
    bool Ocioso() const { return FOcioso; }

signals:
    void ociosoMudou(bool ocioso);

private:
    void Verificar();

    TFonte FFonte;
    QTimer *FTimer;
    qint64 FLimiteMs = 0;
    bool FOcioso = false;
};

} // namespace velurin
