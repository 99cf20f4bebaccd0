/*
 * A minimal blocking TCP client on loopback that speaks the line printer protocol to a test
 * server. connectTo opens the socket, send writes whole buffers, and readByte and readAll wait
 * with poll. sendJob chains the receive-job steps, each of which must be answered with a zero
 * byte. printJob builds a client-style control file and sends one job over a fresh connection.
 */
#include "LpdTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

LpdTestClient::~LpdTestClient()
{
    close();
}

bool LpdTestClient::connectTo(quint16 port, int timeoutMs)
{
    // Connecting again first drops any earlier socket.
    close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // 2500 ms becomes {2 s, 500000 µs} and bounds each blocking send.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close();
        return false;
    }
    return true;
}

bool LpdTestClient::send(const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        const ssize_t n =
            ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 or any error other than EINTR ends the send with false.
        if (n <= 0)
            return false;
        sent += n;
    }
    return m_fd >= 0;
}

std::optional<char> LpdTestClient::readByte(int timeoutMs)
{
    if (m_fd < 0)
        return std::nullopt;
    pollfd ready{m_fd, POLLIN, 0};
    // A timeout or a poll error gives no byte.
    if (::poll(&ready, 1, timeoutMs) <= 0)
        return std::nullopt;
    char byte = 0;
    // recv returns 0 when the peer closes, which also gives no byte.
    if (::recv(m_fd, &byte, 1, 0) != 1)
        return std::nullopt;
    return byte;
}

QByteArray LpdTestClient::readAll(int timeoutMs)
{
    QByteArray all;
    char buffer[4096];
    // Reads until the peer closes or nothing arrives within timeoutMs. Each wait gets the full
    // timeout, so the total can be longer.
    while (m_fd >= 0) {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    return all;
}

void LpdTestClient::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool LpdTestClient::acknowledged()
{
    const std::optional<char> reply = readByte();
    // Only a single zero byte counts as a yes; any other byte, or none, is a no.
    return reply && *reply == 0;
}

bool LpdTestClient::sendJob(const QByteArray& queue, const QByteArray& controlName,
                            const QByteArray& control, const QByteArray& dataName,
                            const QByteArray& data)
{
    const QByteArray zero(1, '\0');
    // The order is queue, then control header, control bytes plus NUL, data header, and data bytes
    // plus NUL, each acknowledged. && stops at the first failed step.
    return send("\x02" + queue + "\n") && acknowledged() &&
           send("\x02" + QByteArray::number(control.size()) + ' ' + controlName + '\n') &&
           acknowledged() && send(control + zero) && acknowledged() &&
           send("\x03" + QByteArray::number(data.size()) + ' ' + dataName + '\n') &&
           acknowledged() && send(data + zero) && acknowledged();
}

bool LpdTestClient::printJob(quint16 port, const QByteArray& queue, int number,
                             const QByteArray& user, const QByteArray& data)
{
    // Number 5 gives "005host", so the files are cfA005host and dfA005host and the control text is
    // "Hhost\nP<user>\nJjob 5\nldfA005host\nNjob 5\n".
    const QByteArray id = QByteArray::number(number).rightJustified(3, '0') + "host";
    const QByteArray control = "Hhost\nP" + user + "\nJjob " + QByteArray::number(number) +
                               "\nldfA" + id + "\nNjob " + QByteArray::number(number) + "\n";
    // A local client, so its destructor closes the connection when printJob returns.
    LpdTestClient client;
    return client.connectTo(port) && client.sendJob(queue, "cfA" + id, control, "dfA" + id, data);
}
