#include "core/DriverTimer.h"

#include <chrono>

DriverTimer::DriverTimer(Pace pace, QObject* parent) : QObject(parent), m_pace(pace)
{
    // Armed anew after every tick, so each tick knows the period that follows it.
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to a twentieth late, which would put a shortened tick off.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DriverTimer::expired);
    m_wakeTimer.setSingleShot(true);
    connect(&m_wakeTimer, &QTimer::timeout, this, &DriverTimer::wake);
}

void DriverTimer::switchOn()
{
    if (m_on)
        return;
    m_on = true;
    arm(m_timer, m_period);
}

void DriverTimer::switchOff()
{
    m_on = false;
    m_timer.stop();
}

void DriverTimer::setPeriod(int ms)
{
    if (ms == m_period)
        return;
    m_period = ms;
    if (m_timer.isActive() && m_timer.remainingTime() > ms)
        arm(m_timer, ms);
}

void DriverTimer::wakeIn(qint64 ms)
{
    arm(m_wakeTimer, ms);
}

void DriverTimer::cancelWake()
{
    m_wakeTimer.stop();
}

void DriverTimer::expired()
{
    emit tick();
    // The tick may have switched the timer off, or off and on again.
    if (m_on && !m_timer.isActive())
        arm(m_timer, m_period);
}

void DriverTimer::arm(QTimer& timer, qint64 ms)
{
    if (m_pace == Pace::Manual)
        return;
    timer.start(std::chrono::milliseconds(ms));
}
