#pragma once

#include <QByteArray>
#include <QHash>

#include <functional>

class Clock;

// The reverse lookup of client addresses, kept for a few seconds: every accepted client asks,
// and the system's resolver reads its configuration and the hosts file on every call.
class HostNames
{
public:
    // The lookup itself: an IPv4 address in host order to its name, empty when it has none.
    using Resolver = std::function<QByteArray(quint32 address)>;

    explicit HostNames(const Clock* clock, Resolver resolver = systemResolver);

    QByteArray nameOf(quint32 address);

    // getnameinfo with NI_NAMEREQD.
    static QByteArray systemResolver(quint32 address);

private:
    struct Entry
    {
        QByteArray name;
        qint64 expiresMs = 0;
    };

    const Clock* m_clock;
    Resolver m_resolver;
    QHash<quint32, Entry> m_entries;
};
