#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

// An LPD client that a test drives step by step over loopback: it sends exactly the bytes it
// is given, records every byte the server sends back and sees when the server closes. It runs
// on the test's thread, so every wait keeps the event loop (and the server) going.
class ScriptedClient
{
public:
    static constexpr int WaitMs = 10000;

    ScriptedClient() = default;
    ~ScriptedClient();
    ScriptedClient(const ScriptedClient&) = delete;
    ScriptedClient& operator=(const ScriptedClient&) = delete;

    // from: the local address to connect from (any 127.x.y.z works on Linux).
    bool connectTo(quint16 port, const QHostAddress& from = QHostAddress::LocalHost);
    void send(const QByteArray& bytes);
    // Waits until at least this many reply bytes have arrived in all.
    bool waitForReplyBytes(qsizetype total);
    // Sends and waits for the next count reply bytes.
    bool exchange(const QByteArray& bytes, qsizetype count = 1);
    // Waits until the server has closed the connection (all its bytes read).
    bool waitForServerClose();
    // Closes the client's side, after its last bytes are out.
    void close();

    // Every reply byte so far.
    QByteArray received();
    bool serverClosed() const { return m_serverClosed; }
    QTcpSocket& socket() { return m_socket; }

private:
    void collect();

    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_serverClosed = false;
};
