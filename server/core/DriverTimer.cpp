#include "core/DriverTimer.h"

DriverTimer::DriverTimer(QObject* parent) : QObject(parent)
{
    // Armed anew after every tick, so each tick knows the period that follows it.
    m_timer.setSingleShot(true);
    // A coarse timer may fire up to a twentieth late, which would put a shortened tick off.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DriverTimer::expired);
}

void DriverTimer::switchOn()
{
    if (m_on)
        return;
    m_on = true;
    m_timer.start(m_period);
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
        m_timer.start(ms);
}

void DriverTimer::expired()
{
    emit tick();
    // The tick may have switched the timer off, or off and on again.
    if (m_on && !m_timer.isActive())
        m_timer.start(m_period);
}
