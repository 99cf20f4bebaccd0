#pragma once

#include "config/ServerSettings.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// Small helpers shared by the test suites.
namespace TestSupport {

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
// The settings file of a server whose settings folder is folder, in the layout the server
// writes, so no test types its headers by hand.
void writeSettingsFile(const QString& folder, const ServerSettings& settings);
QString fixturesDir();
// A port no one listens on now, below the system's range for client source ports, so that
// the clients of tests running alongside cannot take it before the server listens on it.
quint16 freePort();
// The environment a real server program runs in: its settings folder, its own runtime folder
// (instance lock and control messages) and no display.
QProcessEnvironment serverEnvironment(const QString& home, const QString& runtime);

} // namespace TestSupport
