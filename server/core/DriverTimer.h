#pragma once

#include <QObject>
#include <QTimer>

// The periodic driver's timer. Switching it on while on, or setting the period it already
// has, changes nothing; switching it on from off, or changing the period while on, starts a
// new period.
class DriverTimer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DriverTimer)

public:
    static constexpr int SlowPeriod = 5000;
    static constexpr int FastPeriod = 1000;

    explicit DriverTimer(QObject* parent = nullptr);

    bool isOn() const { return m_timer.isActive(); }
    int period() const { return m_period; }
    void switchOn();
    void switchOff();
    void setPeriod(int ms);

signals:
    void tick();

private:
    QTimer m_timer;
    int m_period = SlowPeriod;
};
