#pragma once

#include <QTcpServer>

#include <list>
#include <memory>

class LpdConnection;
class QSocketNotifier;

// The listening socket and the sessions it has accepted, in the order they came. It hands
// out the accepted clients' descriptors themselves: each client costs the server as few
// system calls as it can, and a socket object would ask the system about the descriptor
// several times on accepting it and before every read. Clients are taken one by one, when
// the owner asks, so a server at its connection limit leaves the rest waiting in the
// system's listen queue instead of refusing them. Main thread only.
class LpdListener final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LpdListener)

public:
    explicit LpdListener(QObject* parent = nullptr);
    ~LpdListener() override;

    // Listens on every local address, IPv6 and IPv4 on one socket where the system has
    // IPv6, IPv4 alone where it has not. On failure, the socket layer's text.
    bool listen(quint16 port, QString* error);
    // Stops listening; clients still waiting in the listen queue are refused by the system.
    void stopListening();
    bool isListening() const { return m_server.isListening(); }
    quint16 serverPort() const { return m_server.serverPort(); }

    // Whether waiting clients are announced by clientWaiting(); off leaves them queued.
    void setAccepting(bool on);
    bool isAccepting() const;
    // The next waiting client's descriptor (the caller owns it), -1 when none waits.
    int acceptNext();

    // The sessions: every connection accepted and not closed yet.
    LpdConnection* add(std::unique_ptr<LpdConnection> connection);
    // Takes a connection out of the sessions; empty when it is not one of them.
    std::unique_ptr<LpdConnection> take(LpdConnection* connection);
    const std::list<std::unique_ptr<LpdConnection>>& sessions() const { return m_sessions; }
    int sessionCount() const { return int(m_sessions.size()); }
    // The server is ending: every session goes without its session end.
    void abandonSessions();

signals:
    void clientWaiting();

private:
    QTcpServer m_server;
    std::unique_ptr<QSocketNotifier> m_waiting;
    bool m_accepting = true;
    std::list<std::unique_ptr<LpdConnection>> m_sessions;
};
