#pragma once

#include <QObject>
#include <QTimer>

// The periodic driver's timer and its wake-up while it sleeps. It keeps its own pace:
// switching it on while on changes nothing, and a shorter period set while it runs brings the
// next tick forward but a longer one never puts it off; the new period counts from the next
// tick. Switching it on from off starts a new period.
class DriverTimer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DriverTimer)

public:
    static constexpr int SlowPeriod = 5000;
    static constexpr int FastPeriod = 1000;

    // Manual keeps the timer's state (on, period) but never fires: the owner's tests run the
    // tick and the wake-up themselves, so no real tick comes between their steps.
    enum class Pace
    {
        Real,
        Manual
    };

    explicit DriverTimer(Pace pace = Pace::Real, QObject* parent = nullptr);

    bool isOn() const { return m_on; }
    int period() const { return m_period; }
    // Milliseconds until the next tick; -1 when off, while a tick runs or at a manual pace.
    int remainingMs() const { return m_timer.remainingTime(); }
    void switchOn();
    void switchOff();
    void setPeriod(int ms);

    // One wake-up after ms, in place of any earlier one; whether the timer is on or not.
    void wakeIn(qint64 ms);
    void cancelWake();

signals:
    void tick();
    void wake();

private:
    void expired();
    void arm(QTimer& timer, qint64 ms);

    QTimer m_timer;
    QTimer m_wakeTimer;
    Pace m_pace;
    int m_period = SlowPeriod;
    bool m_on = false;
};
