#pragma once

#include "common/ControlBus.h"

#include <QStringList>

// The test's own place on its session bus: it broadcasts control messages and keeps every
// message it hears, its own broadcasts included, so a test sees what a server was told and
// what it answered.
class BusRecorder
{
public:
    BusRecorder()
    {
        QObject::connect(&m_bus, &ControlBus::messageReceived, &m_bus,
                         [this](const QString& name) { m_heard.append(name); });
    }

    bool isConnected() const { return m_bus.isConnected(); }
    bool broadcast(const QString& name) { return m_bus.broadcast(name); }
    const QStringList& heard() const { return m_heard; }
    int count(const QString& name) const { return int(m_heard.count(name)); }

private:
    ControlBus m_bus;
    QStringList m_heard;
};
