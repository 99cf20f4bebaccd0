#include "common/ControlBus.h"

#include "common/ControlNames.h"

#include <QDBusMessage>
#include <QDebug>

#include <atomic>

namespace {

void sayOnceThereIsNoBus()
{
    static std::atomic_bool told = false;
    if (!told.exchange(true))
        qWarning("No D-Bus session bus: running without control messages");
}

QString path()
{
    return QString::fromLatin1(ControlNames::BusPath);
}

QString interface()
{
    return QString::fromLatin1(ControlNames::BusInterface);
}

} // namespace

ControlBus::ControlBus(QObject* parent) : ControlBus(QDBusConnection::sessionBus(), parent) {}

ControlBus::ControlBus(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection)
{
    if (!m_connection.isConnected()) {
        sayOnceThereIsNoBus();
        return;
    }
    subscribe();
}

ControlBus::~ControlBus()
{
    unsubscribe();
}

QStringList ControlBus::messageNames()
{
    return {QString::fromLatin1(ControlNames::Show), QString::fromLatin1(ControlNames::Down),
            QString::fromLatin1(ControlNames::Protect),
            QString::fromLatin1(ControlNames::Unprotect)};
}

bool ControlBus::broadcast(const QString& name)
{
    if (!m_connection.isConnected() || !messageNames().contains(name))
        return false;
    // No destination: the bus hands the signal to every connection whose match rule takes
    // it, the sending connection included, so the sender hears itself without a local copy.
    return m_connection.send(QDBusMessage::createSignal(path(), interface(), name));
}

void ControlBus::deliver(const QDBusMessage& message)
{
    emit messageReceived(message.member());
}

// An empty service matches every sender; one match rule per message keeps out any other
// member that someone might send on the interface. The rules go out without waiting for the
// bus, so a round trip after them makes sure that every message sent from now on is heard.
void ControlBus::subscribe()
{
    for (const QString& name : messageNames())
        m_connection.connect(QString(), path(), interface(), name, this,
                             SLOT(deliver(QDBusMessage)));
    m_connection.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
}

void ControlBus::unsubscribe()
{
    if (!m_connection.isConnected())
        return;
    for (const QString& name : messageNames())
        m_connection.disconnect(QString(), path(), interface(), name, this,
                                SLOT(deliver(QDBusMessage)));
}
