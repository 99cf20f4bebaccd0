#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>
#include <vector>

// Control messages go to every peer on a bus, so test programs that run side by side on one
// session bus would hear, and obey, each other's. A test program that talks on the bus calls
// this first in main: it runs itself again under a session bus of its own, which its child
// processes share. Without dbus-run-session it goes on with the bus it has.
namespace PrivateSessionBus {

inline void enter(int argc, char* argv[])
{
    constexpr char Marker[] = "PELLMAR_TEST_OWN_BUS";
    if (qEnvironmentVariableIsSet(Marker))
        return;
    qputenv(Marker, QByteArray("1"));
    static char runner[] = "dbus-run-session";
    static char separator[] = "--";
    std::vector<char*> arguments{runner, separator};
    arguments.insert(arguments.end(), argv, argv + argc);
    arguments.push_back(nullptr);
    ::execvp(runner, arguments.data());
}

} // namespace PrivateSessionBus
