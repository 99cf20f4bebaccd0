#include "common/SecondStart.h"

#include "common/ControlNames.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace SecondStart {

void showRunningServer(const QStringList& arguments)
{
    if (!arguments.isEmpty() && arguments.first() != QLatin1String(ControlNames::SwitchOpen))
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.send(QDBusMessage::createSignal(QLatin1String(ControlNames::BusPath),
                                        QLatin1String(ControlNames::BusInterface),
                                        QLatin1String(ControlNames::Show)));
    // The signal leaves on the connection's own thread; the bus answers a call only after
    // everything sent before it, so once the answer is here the signal is on its way.
    bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
}

} // namespace SecondStart
