#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

class QDBusMessage;

// The control messages "lpdshow", "lpddown", "lpdprot" and "lpduprot" between every running
// server and control panel: D-Bus signals on the session bus, sent to no one in particular, so
// each instance hears every message once, its own broadcasts included. Main thread only.
// Without a session bus an instance does nothing, and the process says so once on standard
// error.
class ControlBus final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlBus)

public:
    explicit ControlBus(QObject* parent = nullptr);
    // Another connection than the session bus: a second peer in one process, or no bus.
    explicit ControlBus(const QDBusConnection& connection, QObject* parent = nullptr);
    ~ControlBus() override;

    static QStringList messageNames();

    bool isConnected() const { return m_connection.isConnected(); }
    // False when there is no bus, the name is no control message, or the bus refused it.
    bool broadcast(const QString& name);

signals:
    void messageReceived(const QString& name);

private slots:
    void deliver(const QDBusMessage& message);

private:
    void subscribe();
    void unsubscribe();

    QDBusConnection m_connection;
};
