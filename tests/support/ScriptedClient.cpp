/*
 * Drives a QTcpSocket on the test's own thread. connectTo hooks readyRead and disconnected to
 * collect, which appends whatever the socket holds to m_received, and the disconnected handler
 * also sets m_serverClosed. Every wait is a QTest::qWaitFor poll bounded by WaitMs, so the event
 * loop keeps running and a server on the same thread can answer while the client waits.
 */
#include "ScriptedClient.h"

#include <QTest>

ScriptedClient::~ScriptedClient()
{
    // The socket's last signals must not reach a half-destroyed client.
    m_socket.disconnect();
    m_socket.abort();
}

bool ScriptedClient::connectTo(quint16 port, const QHostAddress& from)
{
    QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { collect(); });
    QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] {
        // collect runs before the flag is set, so bytes that came in together with the close are
        // still kept.
        collect();
        m_serverClosed = true;
    });
    // The default LocalHost needs no bind; any other source address is bound first, and a failed
    // bind ends the call without connecting.
    if (from != QHostAddress::LocalHost && !m_socket.bind(from))
        return false;
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // True once connected, or when the server closed first; false only when neither happened
    // within WaitMs.
    return QTest::qWaitFor(
        [this] { return m_socket.state() == QAbstractSocket::ConnectedState || m_serverClosed; },
        WaitMs);
}

void ScriptedClient::send(const QByteArray& bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
    // A test that needs the bytes to have arrived waits for the server's answer instead.
    (void)QTest::qWaitFor([this] { return m_socket.bytesToWrite() == 0; }, WaitMs);
}

bool ScriptedClient::waitForReplyBytes(qsizetype total)
{
    return QTest::qWaitFor(
        [this, total] {
            collect();
            // The total counts every byte since connectTo, not only new ones; exchange turns its
            // relative count into this total.
            return m_received.size() >= total;
        },
        WaitMs);
}

bool ScriptedClient::exchange(const QByteArray& bytes, qsizetype count)
{
    const qsizetype before = m_received.size();
    send(bytes);
    // With 3 bytes already received and count 1, this waits until 4 bytes have arrived in all.
    return waitForReplyBytes(before + count);
}

bool ScriptedClient::waitForServerClose()
{
    const bool closed = QTest::qWaitFor(
        [this] {
            collect();
            // Either sign of the close ends the wait, the flag from the signal or the socket's own
            // state.
            return m_serverClosed || m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        WaitMs);
    // A last read takes bytes that arrived between the final poll and the return.
    collect();
    return closed;
}

void ScriptedClient::close()
{
    m_socket.flush();
    m_socket.disconnectFromHost();
}

QByteArray ScriptedClient::received()
{
    collect();
    return m_received;
}

void ScriptedClient::collect()
{
    // Once the socket is no longer open (after abort or a finished disconnect), reading it is
    // skipped.
    if (m_socket.isOpen())
        m_received += m_socket.readAll();
}
