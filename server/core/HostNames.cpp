/*
 * Caches reverse lookups per IPv4 address for KeepMs, reading time from the given Clock. A miss or
 * an expired entry calls the resolver and stores its answer, an empty name included, so unnamed
 * hosts are not asked again within the window.
 */
#include "core/HostNames.h"

#include "core/Clock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
constexpr qint64 KeepMs = 5000;
// Enough for every host of a site; a scan from many addresses cannot grow it without end.
constexpr qsizetype MaxEntries = 1024;
} // namespace

HostNames::HostNames(const Clock* clock, Resolver resolver)
    : m_clock(clock), m_resolver(std::move(resolver))
{
}

QByteArray HostNames::nameOf(quint32 address)
{
    const qint64 now = m_clock->nowMs();
    const auto found = m_entries.constFind(address);
    // An entry stored at time t serves lookups until t + 4999 ms and is looked up again from t +
    // 5000.
    if (found != m_entries.constEnd() && now < found->expiresMs)
        return found->name;
    // When full, the whole table is dropped rather than one entry, so a miss at 1024 entries
    // starts again from an empty table.
    if (m_entries.size() >= MaxEntries)
        m_entries.clear();
    QByteArray name = m_resolver(address);
    m_entries.insert(address, {name, now + KeepMs});
    return name;
}

QByteArray HostNames::systemResolver(quint32 address)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // Callers pass host order; sockaddr_in holds network order.
    peer.sin_addr.s_addr = htonl(address);
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the call fail instead of giving back the numeric address, so an unnamed
    // host yields an empty name.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host, sizeof host,
                      nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return QByteArray(host);
}
