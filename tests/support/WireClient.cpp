/*
 * Talks to a server through a raw socket descriptor so a test can tell an orderly end of stream
 * from a reset. connectTo does a blocking connect, while send and the reads pass MSG_DONTWAIT and
 * run inside QTest::qWaitFor polls, so the event loop, and a server on the same thread, keeps
 * going. readNow records how the stream ended, endOfStream for a read of 0 bytes or streamError
 * for an error, and reset sets a zero linger before closing so the system sends RST instead of
 * FIN.
 */
#include "WireClient.h"

#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

WireClient::~WireClient()
{
    close();
}

bool WireClient::connectTo(const QHostAddress& address, quint16 port)
{
    // Reconnecting drops any earlier descriptor; received bytes and the end flags are kept.
    close();
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // SOCK_CLOEXEC keeps the descriptor from being inherited across exec by child processes.
    m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        // toIPv6Address gives the 16 address bytes in network order, copied as they are.
        memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        // toIPv4Address is in host order, hence htonl.
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    // Loopback connections complete in the system, whether the server accepts them yet or not.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        // A failed connect leaves no descriptor open and m_fd at -1.
        close();
        return false;
    }
    return true;
}

bool WireClient::send(const QByteArray& bytes)
{
    qsizetype sent = 0;
    return QTest::qWaitFor(
               [&] {
                   // Writes as much as the socket takes now and resumes from sent on the next
                   // poll; EAGAIN returns false so qWaitFor runs events and tries again.
                   while (m_fd >= 0 && sent < bytes.size()) {
                       const ssize_t n =
                           ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                                  MSG_DONTWAIT | MSG_NOSIGNAL);
                       // A hard error returns true and ends the wait with sent short of the size,
                       // so the function still returns false; n == 0 keeps waiting.
                       if (n > 0)
                           sent += n;
                       else if (n < 0 && errno == EINTR)
                           continue;
                       else
                           return n < 0 && errno != EAGAIN;
                   }
                   // Everything was sent, or the descriptor is gone.
                   return true;
               },
               WaitMs) &&
           sent == bytes.size();
}

bool WireClient::readNow()
{
    char buffer[4096];
    while (m_fd >= 0) {
        // Drains until EAGAIN, appending each chunk of up to 4096 bytes.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_received.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // A read of 0 is an orderly end; any other error is kept in m_error, e.g. ECONNRESET after
        // the peer's reset.
        m_endOfStream = n == 0;
        m_error = n < 0 ? errno : 0;
        return false;
    }
    // No descriptor counts as an ended stream.
    return false;
}

bool WireClient::waitForBytes(qsizetype total)
{
    // Stops early when the stream ends, then the size decides: 5 bytes followed by end of stream
    // while waiting for 8 gives false.
    return QTest::qWaitFor([&] { return !readNow() || m_received.size() >= total; }, WaitMs) &&
           m_received.size() >= total;
}

// Returns after WaitMs even when the stream never ends; callers read endOfStream and streamError
// to see how it ended.
void WireClient::readToEnd()
{
    (void)QTest::qWaitFor([&] { return !readNow(); }, WaitMs);
}

void WireClient::reset()
{
    if (m_fd < 0)
        return;
    // l_onoff 1 with l_linger 0 makes close drop unsent data and send RST instead of FIN.
    const linger abortive{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}

void WireClient::close()
{
    // m_fd goes to -1, so a second call, or the destructor after reset, closes nothing.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
