#pragma once

#include "JobBuilder.h"
#include "core/Clock.h"
#include "core/ServerCore.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A whole server core on loopback for protocol tests: its settings folder in a temporary
// folder (spool folder "spool" beside the settings file), a port chosen by the system, the
// clients of 127.0.0.1 admitted and named "localhost" whatever the machine's hosts file says,
// a clock the test moves and a driver that ticks only when the test calls the tick.
class TestServer
{
public:
    struct Options
    {
        // Printing disabled, so the worker that the driver starts leaves the queued jobs alone.
        QStringList printers{QStringLiteral("-lp /bin/true")};
        QStringList allowedHosts{QStringLiteral("127.0.0.1")};
        int maxConn = 10;
        LogSwitches logging;
        QString port = QStringLiteral("0");
        // Real for the few tests about the driver's own pace.
        DriverTimer::Pace driverPace = DriverTimer::Pace::Manual;
    };

    TestServer();
    explicit TestServer(const Options& options);

    bool started() const { return m_started; }
    ServerCore& core() { return *m_core; }
    ManualClock& clock() { return m_clock; }
    quint16 port() const { return m_core->listeningPort(); }
    QByteArray spoolDir() const;
    QByteArray jobPath(const QByteArray& printer, const QByteArray& name) const;
    // The names in a printer's folder, sorted.
    QByteArrayList spoolFiles(const QByteArray& printer) const;
    // Puts the job's files in the spool and queues it; returns its id in the job list.
    quint64 queueJob(const JobBuilder& job);

    QByteArrayList logLines() const;
    QByteArrayList logLinesContaining(const QByteArray& text) const;
    qsizetype logCount(const QByteArray& line) const;
    qsizetype logCountStartingWith(const QByteArray& prefix) const;
    // Waits until the log holds this line at least count times.
    bool waitForLog(const QByteArray& line, qsizetype count = 1);
    bool waitForLogStartingWith(const QByteArray& prefix, qsizetype count = 1);
    // Waits until count sessions have ended ("Remote ... (was) closed.").
    bool waitForClosedSessions(qsizetype count = 1);

private:
    QTemporaryDir m_folder;
    ManualClock m_clock;
    std::unique_ptr<ServerCore> m_core;
    bool m_started = false;
};
