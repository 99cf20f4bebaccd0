#include "core/LpdListener.h"

#include "core/LpdConnection.h"

#include <QSocketNotifier>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {
// Clients that may wait in the system's queue while the server is at its connection limit.
constexpr int ListenQueue = 1024;
} // namespace

LpdListener::LpdListener(QObject* parent) : QObject(parent)
{
    m_server.setListenBacklogSize(ListenQueue);
}

LpdListener::~LpdListener()
{
    stopListening();
    abandonSessions();
}

bool LpdListener::listen(quint16 port, QString* error)
{
    stopListening();
    // A dual-stack socket: IPv4 clients arrive as IPv4-mapped addresses.
    if (!m_server.listen(QHostAddress::Any, port) &&
        !m_server.listen(QHostAddress::AnyIPv4, port)) {
        if (error)
            *error = m_server.errorString();
        return false;
    }
    // The server's own accepting would take every waiting client at once.
    m_server.pauseAccepting();
    m_waiting =
        std::make_unique<QSocketNotifier>(m_server.socketDescriptor(), QSocketNotifier::Read);
    m_waiting->setEnabled(m_accepting);
    connect(m_waiting.get(), &QSocketNotifier::activated, this, &LpdListener::clientWaiting);
    return true;
}

void LpdListener::stopListening()
{
    m_waiting.reset();
    m_server.close();
}

void LpdListener::setAccepting(bool on)
{
    m_accepting = on;
    if (m_waiting)
        m_waiting->setEnabled(on);
}

bool LpdListener::isAccepting() const
{
    return m_accepting && isListening();
}

int LpdListener::acceptNext()
{
    if (!isAccepting())
        return -1;
    for (;;) {
        const int descriptor = ::accept4(int(m_server.socketDescriptor()), nullptr, nullptr,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0)
            return descriptor;
        // Out of descriptors: the clients wait in the queue until the owner accepts again,
        // instead of waking the server for nothing until a descriptor is free.
        if ((errno == EMFILE || errno == ENFILE) && m_waiting)
            m_waiting->setEnabled(false);
        // A client that gave up while it waited is simply not there any more.
        if (errno != EINTR && errno != ECONNABORTED)
            return -1;
    }
}

LpdConnection* LpdListener::add(std::unique_ptr<LpdConnection> connection)
{
    m_sessions.push_back(std::move(connection));
    return m_sessions.back().get();
}

std::unique_ptr<LpdConnection> LpdListener::take(LpdConnection* connection)
{
    const auto found =
        std::find_if(m_sessions.begin(), m_sessions.end(),
                     [connection](const auto& session) { return session.get() == connection; });
    if (found == m_sessions.end())
        return {};
    std::unique_ptr<LpdConnection> taken = std::move(*found);
    m_sessions.erase(found);
    return taken;
}

void LpdListener::abandonSessions()
{
    for (const auto& session : m_sessions)
        session->abandon();
    m_sessions.clear();
}
