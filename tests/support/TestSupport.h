#pragma once

#include "config/ServerSettings.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

// Small helpers shared by the test suites.
namespace TestSupport {

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
// The settings file of a server whose settings folder is folder, in the layout the server
// writes, so no test types its headers by hand.
void writeSettingsFile(const QString& folder, const ServerSettings& settings);
QString fixturesDir();
// For a test that must name the port itself (a listener moved to a new port): calls listenOn
// with ports drawn below the system's range for client ports until one call succeeds, so a
// port that another process holds only costs another draw. Returns that port; 0 when every
// call failed, as for a server that cannot listen at all.
quint16 listenOnSomePort(const std::function<bool(quint16 port)>& listenOn);
// The environment a real server program runs in: its settings folder, its own runtime folder
// (instance lock and control messages) and no display.
QProcessEnvironment serverEnvironment(const QString& home, const QString& runtime);

} // namespace TestSupport
