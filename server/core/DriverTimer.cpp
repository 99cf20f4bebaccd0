#include "core/DriverTimer.h"

DriverTimer::DriverTimer(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(m_period);
    connect(&m_timer, &QTimer::timeout, this, &DriverTimer::tick);
}

void DriverTimer::switchOn()
{
    if (!m_timer.isActive())
        m_timer.start(m_period);
}

void DriverTimer::switchOff()
{
    m_timer.stop();
}

void DriverTimer::setPeriod(int ms)
{
    if (ms == m_period)
        return;
    m_period = ms;
    if (m_timer.isActive())
        m_timer.start(m_period);
    else
        m_timer.setInterval(m_period);
}
