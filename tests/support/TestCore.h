#pragma once

#include "core/ServerCore.h"

// How tests build a server core.
namespace TestCore {

// The tests' own name lookup: 127.0.0.1 is "localhost", every other address has no name, so
// no test depends on the machine's hosts file or name service.
QByteArray loopbackResolver(quint32 address);
// A core on this clock (null: the system's) with the tests' name lookup and, unless asked
// otherwise, a driver that ticks only when the test calls the tick.
ServerCoreSeams seams(const Clock* clock = nullptr,
                      DriverTimer::Pace driverPace = DriverTimer::Pace::Manual);

} // namespace TestCore
