/*
 * Builds the ServerCoreSeams that tests hand to ServerCore, fixing name lookup to loopbackResolver
 * and passing the clock and driver pace through.
 */
#include "TestCore.h"

namespace TestCore {

QByteArray loopbackResolver(quint32 address)
{
    return address == 0x7f000001 ? QByteArray("localhost") : QByteArray();
}

ServerCoreSeams seams(const Clock* clock, DriverTimer::Pace driverPace)
{
    ServerCoreSeams seams;
    seams.clock = clock;
    seams.resolver = loopbackResolver;
    seams.driverPace = driverPace;
    return seams;
}

} // namespace TestCore
