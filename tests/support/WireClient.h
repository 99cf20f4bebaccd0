#pragma once

#include <QByteArray>
#include <QHostAddress>

// A client on a plain non-blocking socket for tests on the server's own thread: every wait
// keeps the event loop going. Unlike a socket object it tells an orderly end of stream from
// a reset, and it can end its own side with a reset.
class WireClient
{
public:
    static constexpr int WaitMs = 10000;

    WireClient() = default;
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    // Connected once the system has taken the connection, accepted by the server or not.
    bool connectTo(const QHostAddress& address, quint16 port);
    bool send(const QByteArray& bytes);
    // Waits until at least this many bytes have arrived in all.
    bool waitForBytes(qsizetype total);
    // Reads until the server's end of stream, a reset or the wait runs out.
    void readToEnd();
    // Ends the client's side with a reset (unsent bytes dropped, RST sent).
    void reset();
    void close();

    QByteArray received() const { return m_received; }
    // An orderly end of stream arrived (a read of 0 bytes).
    bool endOfStream() const { return m_endOfStream; }
    // The error that ended the stream (ECONNRESET for a reset), 0 when none.
    int streamError() const { return m_error; }

private:
    // Reads what is there now; false once the stream has ended.
    bool readNow();

    int m_fd = -1;
    QByteArray m_received;
    bool m_endOfStream = false;
    int m_error = 0;
};
