/*
 * Builds a ServerCore in a temporary settings folder from Options and reads back its spool and log
 * for assertions. The constructor writes the settings file first, then creates the core on the
 * test's ManualClock and starts it, keeping the result in m_started instead of asserting, so each
 * test checks started() itself. The log helpers scan the core's log lines anew on every call, and
 * the wait helpers poll them with QTest::qWaitFor for up to WaitMs, keeping the event loop running
 * meanwhile.
 */
#include "TestServer.h"

#include "TestCore.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>

namespace {
constexpr int WaitMs = 10000;
}

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(const Options& options)
{
    ServerSettings settings;
    settings.port = options.port;
    settings.allowedHosts = options.allowedHosts;
    settings.printers = options.printers;
    settings.maxConnections = options.maxConn;
    settings.logging = options.logging;
    // Written before the core is created, so the folder the core is given already holds these
    // settings.
    TestSupport::writeSettingsFile(m_folder.path(), settings);
    m_core = std::make_unique<ServerCore>(m_folder.path(),
                                          TestCore::seams(&m_clock, options.driverPace));
    // A failed start is recorded, not asserted; tests check started().
    m_started = m_core->startUp();
}

QByteArray TestServer::spoolDir() const
{
    // encodeName turns the core's QString path into local 8-bit bytes for the byte-based path
    // helpers below.
    return QFile::encodeName(m_core->spoolDir());
}

QByteArray TestServer::jobPath(const QByteArray& printer, const QByteArray& name) const
{
    // Printer "lp" and name "x" give <spool>/lp/x; neither part is checked to exist.
    return spoolDir() + '/' + printer + '/' + name;
}

QByteArrayList TestServer::spoolFiles(const QByteArray& printer) const
{
    QByteArrayList names;
    const QDir folder(QFile::decodeName(spoolDir() + '/' + printer));
    // QDir::Hidden adds names that start with a dot; a printer folder that does not exist gives an
    // empty list.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        names.append(QFile::encodeName(name));
    return names;
}

quint64 TestServer::queueJob(const JobBuilder& job)
{
    // writeTo puts the job's files under the spool and returns the record that append queues; this
    // function emits no change signal itself.
    return m_core->jobsForTest().append(job.writeTo(QFile::decodeName(spoolDir())));
}

QByteArrayList TestServer::logLines() const
{
    const auto& lines = m_core->log().lines();
    return QByteArrayList(lines.begin(), lines.end());
}

QByteArrayList TestServer::logLinesContaining(const QByteArray& text) const
{
    QByteArrayList found;
    for (const QByteArray& line : m_core->log().lines()) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

qsizetype TestServer::logCount(const QByteArray& line) const
{
    // Counts exact whole-line matches only; logCountStartingWith counts prefixes.
    return std::count(m_core->log().lines().begin(), m_core->log().lines().end(), line);
}

qsizetype TestServer::logCountStartingWith(const QByteArray& prefix) const
{
    qsizetype count = 0;
    for (const QByteArray& line : m_core->log().lines())
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

bool TestServer::waitForLog(const QByteArray& line, qsizetype count)
{
    // True at once when the count is already reached; false after WaitMs without it.
    return QTest::qWaitFor([&] { return logCount(line) >= count; }, WaitMs);
}

bool TestServer::waitForLogStartingWith(const QByteArray& prefix, qsizetype count)
{
    return QTest::qWaitFor([&] { return logCountStartingWith(prefix) >= count; }, WaitMs);
}

bool TestServer::waitForClosedSessions(qsizetype count)
{
    return QTest::qWaitFor(
        [&] {
            qsizetype closed = 0;
            for (const QByteArray& line : m_core->log().lines())
                closed += line.startsWith("Remote ") && line.endsWith(" (was) closed.") ? 1 : 0;
            return closed >= count;
        },
        WaitMs);
}
