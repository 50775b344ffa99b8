#pragma once
#include <functional>
// Pop-up desktop alerts: small windows in the bottom-right corner of the
// screen with a header line and a text, that fade or grow in, stay a few
// seconds and go away by themselves. They never take the focus nor react
// to the mouse, and free themselves when gone. Several alerts at once are
// stacked upwards without covering each other; when one goes, the others
// close the gap.
//
// ShowDesktopAlert picks the style by type code: 1 notice, 2 error, 3 long
// alert; any other code shows nothing.
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace velurin {

enum class TAlertStyle { asFade, asCenterGrow };

// Everything a style routine sets on an alert. Intervals and durations in
// milliseconds.
struct TAlertSettings
{
    static constexpr int LineHeight = 38;   // pixels per line of Lines
    static constexpr int DefaultEndInterval = 50;
    static constexpr int DefaultEndSteps = 10;

    TAlertStyle Style = TAlertStyle::asFade;
    int StartInterval = 25;
    int StartSteps = 10;
    int DisplayDuration = 5000;
    int EndInterval = DefaultEndInterval;
    int EndSteps = DefaultEndSteps;
    QColor WindowColorFrom = Qt::white;
    QColor WindowColorTo = Qt::white;
    int Lines = 2;              // after the screen bound (see AlertMaxLines)
    int Width = 400;
    int Height = 2 * LineHeight;
    QString HeaderText;
    QString MessageText;
    QFont Font;

    // From the first shown pixel to the last.
    int TotalDuration() const
    {
        return StartSteps * StartInterval + DisplayDuration + EndSteps * EndInterval;
    }
};

class TDesktopAlert : public QWidget
{
    Q_OBJECT
public:
    enum class Phase { Created, Starting, Displaying, Ending, Finished };
    Q_ENUM(Phase)

    explicit TDesktopAlert(const TAlertSettings &settings);
    ~TDesktopAlert() override;

    const TAlertSettings &Settings() const { return FSettings; }
    Phase CurrentPhase() const { return FPhase; }
    int StartStepsDone() const { return FStartStepsDone; }
    int EndStepsDone() const { return FEndStepsDone; }
    // Whether the whole message fits the window (no ellipsis).
    bool TextFits() const;
    // Where the alert sits in the stack once fully grown.
    QRect TargetGeometry() const { return FTarget; }

    // Shows the alert and starts its animation; returns at once.
    void Execute();

    // The alerts on the screen, oldest first.
    static QList<TDesktopAlert *> ActiveAlerts();

signals:
    void PhaseChanged(velurin::TDesktopAlert::Phase phase);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Tick();
    void EnterPhase(Phase phase);
    void ApplyStep(qreal fraction);
    void SetTarget(const QRect &target);
    static void Restack();

    TAlertSettings FSettings;
    Phase FPhase = Phase::Created;
    QTimer FTimer;
    int FStartStepsDone = 0;
    int FEndStepsDone = 0;
    QRect FTarget;
    qreal FFraction = 0;
};

// The line count of a text as a string list splits it: a line ends at CR LF,
// a lone CR or a lone LF; a break at the very end adds no line; an empty text
// has none.
int CountTextLines(const QString &Text);

// The Lines that ShowDesktopAlert passes on: the height, in steps of
// LineHeight, that the text needs once wrapped as the alert draws it (its
// own line breaks and the words that do not fit a line), at least 2, and at
// most 255 (the 8-bit count).
quint8 DesktopAlertLines(const QString &Text);

// The most lines an alert may have so that it fits the available height of
// the primary screen (at least 2).
int AlertMaxLines();

void ShowDesktopAlert(const QString &Text, quint8 AlertType);
// Tests observe every ShowDesktopAlert (text and type) before it is shown.
void DefinirObservadorAlertas(std::function<void(const QString &Text, quint8 AlertType)> observador);
void ShowNoticeAlert(const QString &Text, quint8 Lines);   // fade, 5 s, white to gray
void ShowErrorAlert(const QString &Text, quint8 Lines);    // centre-grow, 3 s, yellow to red
void ShowLongAlert(const QString &Text, quint8 Lines);     // fade, 15 s, slow fade-out, white to green
// An error alert sized by its text that stays DisplayMs on the screen (the
// program's last words when it ends by itself).
void ShowTimedErrorAlert(const QString &Text, int DisplayMs);

} // namespace velurin
