#pragma once

#include <QObject>
#include <QString>

#include <functional>

class ServerCore;

// The server's part that the window plays on a desktop, for a server with no display: it
// starts and ends the core and answers the control messages. There is nothing to show or
// protect, so "lpdshow", "lpdprot" and "lpduprot" are ignored; "lpddown" ends the server.
class HeadlessServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeadlessServer)

public:
    // Sends one control message to every server and control panel.
    using Broadcast = std::function<void(const QString& name)>;

    explicit HeadlessServer(ServerCore& core, QObject* parent = nullptr);

    // False when the listener could not be opened; the core has said why on standard error.
    bool startUp();
    // The way out: the control panels are told to look again.
    void shutDown();

    void setBroadcast(Broadcast broadcast);
    // One control message, by name; ignored until the start-up has completed.
    void handleControlMessage(const QString& name);

signals:
    // "lpddown" came: the program should end through its normal way out.
    void endRequested();

private:
    void broadcastShow();

    ServerCore& m_core;
    Broadcast m_broadcast;
    bool m_messagesReady = false;
};
