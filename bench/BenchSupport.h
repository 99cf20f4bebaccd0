#pragma once

// What the benchmarks share: a whole server core on loopback in a temporary folder, a plain
// blocking LPD client for other threads, and the process's memory figures.

#include "config/SettingsFile.h"
#include "core/ServerCore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time the calling thread has used.
inline double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A server core listening on a port of the system's choice, printing disabled so that its
// worker leaves the queue alone.
class Server
{
public:
    explicit Server(int maxConn = 10)
    {
        ServerSettings settings;
        settings.port = QStringLiteral("0");
        settings.allowedHosts = {QStringLiteral("127.0.0.1")};
        settings.printers = {QStringLiteral("-lp /bin/true")};
        settings.maxConnections = maxConn;
        SettingsFile::save(m_folder.path(), settings, nullptr);
        m_core = std::make_unique<ServerCore>(m_folder.path());
        if (!m_core->startUp()) {
            std::fprintf(stderr, "the server did not start\n");
            std::exit(1);
        }
    }

    ServerCore& core() { return *m_core; }
    quint16 port() const { return m_core->listeningPort(); }
    QString folder() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ServerCore> m_core;
};

// Runs work on its own thread while this thread serves events; returns when work is done.
inline void runBeside(const std::function<void()>& work)
{
    QEventLoop loop;
    std::thread thread([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    thread.join();
}

// Serves events until the core has queued `jobs` jobs or a few seconds pass; gives the count.
inline qsizetype waitForJobs(ServerCore& core, qsizetype jobs)
{
    const QDeadlineTimer deadline(5000);
    while (core.jobs().count() < jobs && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return core.jobs().count();
}

// A plain listening socket on loopback at a port of the system's choice; gives the socket.
inline int listenOnLoopback(int backlog, quint16* port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, backlog);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return listener;
}

// A blocking client on a plain socket.
class Client
{
public:
    Client() = default;
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connectTo(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool send(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= sent;
        }
        return true;
    }
    bool send(const QByteArray& bytes) { return send(bytes.constData(), bytes.size()); }

    // One reply byte; -1 when the server closed.
    int readByte()
    {
        char byte = 0;
        return ::recv(m_fd, &byte, 1, MSG_WAITALL) == 1 ? static_cast<unsigned char>(byte) : -1;
    }
    // Sends and expects the acknowledgement.
    bool step(const QByteArray& bytes) { return send(bytes) && readByte() == 0; }

    // Everything until the server closes.
    QByteArray readAll()
    {
        QByteArray all;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            all.append(buffer, got);
        return all;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// One small job on its own connection: command 2, control file, data file, close.
inline bool sendSmallJob(quint16 port, int number, const QByteArray& data)
{
    Client client;
    if (!client.connectTo(port))
        return false;
    const QByteArray digits = QByteArray::number(number % 1000).rightJustified(3, '0');
    const QByteArray host = "bench" + QByteArray::number(number);
    const QByteArray dataName = "dfA" + digits + host;
    const QByteArray control =
        "Hbench\nPbench\nJjob " + QByteArray::number(number) + "\nl" + dataName + "\n";
    return client.step("\x02lp\n") &&
           client.step("\x02" + QByteArray::number(control.size()) + " cfA" + digits + host +
                       "\n") &&
           client.step(control + '\0') &&
           client.step("\x03" + QByteArray::number(data.size()) + ' ' + dataName + "\n") &&
           client.step(data + '\0');
}

// Resident memory of this process in kB, now and at its peak.
inline long memoryKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
inline long rssKb()
{
    return memoryKb("VmRSS:");
}

} // namespace Bench
