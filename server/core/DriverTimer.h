#pragma once

#include <QObject>
#include <QTimer>

// The periodic driver's timer. It keeps its own pace: switching it on while on changes
// nothing, and a shorter period set while it runs brings the next tick forward but a longer
// one never puts it off; the new period counts from the next tick. Switching it on from off
// starts a new period.
class DriverTimer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DriverTimer)

public:
    static constexpr int SlowPeriod = 5000;
    static constexpr int FastPeriod = 1000;

    explicit DriverTimer(QObject* parent = nullptr);

    bool isOn() const { return m_on; }
    int period() const { return m_period; }
    // Milliseconds until the next tick; -1 when off or while a tick runs.
    int remainingMs() const { return m_timer.remainingTime(); }
    void switchOn();
    void switchOff();
    void setPeriod(int ms);

signals:
    void tick();

private:
    void expired();

    QTimer m_timer;
    int m_period = SlowPeriod;
    bool m_on = false;
};
