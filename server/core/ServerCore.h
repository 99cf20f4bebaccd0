#pragma once

#include "config/ServerSettings.h"
#include "core/Clock.h"
#include "core/DriverTimer.h"
#include "core/HostNames.h"
#include "core/LpdListener.h"
#include "log/OperatorLog.h"
#include "spool/JobList.h"
#include "spool/SpoolClaims.h"

#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DespoolWorker;
class LpdConnection;

// What the core takes from the system, each replaceable by a test: where "now" comes from,
// how a client's address gets its name, and whether the driver ticks on its own.
struct ServerCoreSeams
{
    // Not owned; null: the system clock.
    const Clock* clock = nullptr;
    HostNames::Resolver resolver = HostNames::systemResolver;
    DriverTimer::Pace driverPace = DriverTimer::Pace::Real;
};

// The server without its window: settings, log, job list, listener, session table and the
// periodic driver. Owned by the program (or a test); lives on the main thread. The despool
// worker shares the job list, the printer lines (under m_printersLock) and m_jobsChanged.
// The window is a view: it listens to the signals below and calls the operations.
class ServerCore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerCore)

public:
    // settingsFolder holds lpd.ini.
    explicit ServerCore(const QString& settingsFolder, const ServerCoreSeams& seams = {},
                        QObject* parent = nullptr);
    ~ServerCore() override;

    // The core's share of the start-up: read the settings, open the listener, recover the
    // jobs, switch the driver on when jobs wait. False when the listener could not be
    // opened: the rest of the start-up does not run.
    bool startUp();
    // The way out: sessions still open are dropped without their session end; a print
    // command that runs gets ShutdownWaitMs to end, then its process group is ended, so
    // none outlives the server.
    void shutDown();

    static constexpr int ShutdownWaitMs = 10 * 1000;
    // Between SIGTERM and SIGKILL to a print command's process group.
    static constexpr int KillGraceMs = 2 * 1000;
    // A print command running this long is told in the log, and again after each further
    // such time.
    static constexpr qint64 StillPrintingMs = 10 * 60 * 1000;

    void loadSettings();
    // Writes the whole settings file; on failure reports "Failure writing ini file".
    bool saveSettings();
    void recoverSpooledJobs();

    // Opens the listener on every local address (IPv6 and IPv4) and Port; on failure
    // "Cannot listen on port N: " and the socket layer's reason, kept for listenerError.
    bool openListener(QString* error);
    void closeListener();
    bool isListening() const { return m_listener.isListening(); }
    // Listening and taking new clients: not at the connection limit.
    bool isAccepting() const { return m_listener.isAccepting(); }
    quint16 listeningPort() const { return m_listener.serverPort(); }
    // Why the last attempt to listen failed (the socket layer's words, or the invalid
    // port); empty while listening.
    QString listenerReason() const { return m_listenerReason; }

    // One tick of the periodic driver.
    void driverTick();
    const DriverTimer& driverTimer() const { return m_driverTimer; }

    // The operator's Dequeue: removes the entries with these ids and their files, never
    // the job in print.
    void dequeue(const QSet<quint64>& ids);
    // The operator's Cancel printing: ends the print command of the job in print (its
    // process group); the job is then held. False when no print command runs.
    bool cancelPrinting();
    // The operator's Retry now: releases these jobs if held and ends their printers'
    // waits. False when nothing changed.
    bool retryNow(const QSet<quint64>& ids);
    // When a printer is next due to print: now when a job may print, the end of the
    // earliest wait after a failure, nothing when no job may print at all.
    std::optional<qint64> nextPrintDueMs() const;

    // The operator's OK on the General page: takes the settings, moves the listener when
    // the port changed, then saves them and recovers the jobs of the (maybe new) spool
    // folder. False when the listener could not be opened on the new port: its text goes
    // to listenerError, the old port listens again and no setting changes.
    bool applyGeneralSettings(const GeneralSettings& general, QString* listenerError);
    // The operator's log options: the log takes them at once; they are saved with the
    // settings.
    bool setLogSwitches(const LogSwitches& switches);
    // The operator's Add: copies the file into the printer's folder as a job of its own
    // and wakes the driver. printer is the name without its state prefix. On failure the
    // log has a line naming it.
    bool addManualJob(const QString& printer, const QString& sourcePath);

    const ServerSettings& settings() const { return m_settings; }
    void setPrinters(const QStringList& printers);
    // A whole copy of the printer lines, safe from any thread.
    QStringList printersSnapshot() const;

    QString settingsFolder() const { return m_settingsFolder; }
    QString spoolDir() const { return m_settings.effectiveSpoolDir(m_settingsFolder); }

    OperatorLog& log() { return m_log; }
    const JobList& jobs() const { return m_jobs; }
    const Clock& clock() const { return *m_clock; }

    // Test-only doors: tests stage jobs and drive the timer directly.
    JobList& jobsForTest() { return m_jobs; }
    DriverTimer& driverTimerForTest() { return m_driverTimer; }

    int runningWorkers() const { return m_runningWorkers; }
    // The open sessions.
    int sessionCount() const { return m_listener.sessionCount(); }
    const QByteArrayList& connectionLines() const { return m_connectionLines; }

    // Waits, handling events, until no worker runs (tests and an orderly end), or until
    // the deadline. Returns whether none runs.
    bool waitForWorker(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

signals:
    void jobsChanged();
    void connectionsChanged();
    void sessionCountChanged(int count);
    void printersChanged();
    // A failure the operator must see in an error box (listener, settings file).
    void errorRaised(const QString& text);
    // The listener opened, closed or failed to open.
    void listenerChanged();

private slots:
    // Appends the lines the worker handed over and wakes it. Called by name from the worker.
    void drainWorkerLines();
    // A job began or ended its print. Called by name from the worker.
    void announceJobs();

private:
    void acceptConnection();
    void acceptOne(int descriptor);
    void connectionClosed(LpdConnection* connection);
    void retire(std::unique_ptr<LpdConnection> connection);
    void freeClosedSessions();
    // Stops taking clients at the connection limit and takes them again below it.
    void updateAccepting();
    void workerFinished();
    void startWorker();
    bool printDueNow() const;
    void startWorkerIfDue();
    // With the driver off, wakes it when the earliest printer wait ends.
    void scheduleWake();
    // A wait ended early: the driver runs again and a worker starts if none runs.
    void wakeDriver();
    void endWaitsOfChangedPrinters(const QStringList& before, const QStringList& after);
    void reportLongPrint();
    // Lets a running print command end, or ends it, before the server goes.
    void finishPrinting();
    // The worker's side of the log hand-over: returns once the line is in the log.
    void handOverLine(const QByteArray& line);
    void sweepSessions();
    void releaseFreedMemory();
    bool isIdle() const;
    void stopWhileIdle(const QByteArray& logLine);
    bool hostAllowed(const QByteArray& address) const;
    QByteArrayList queueNames() const;
    void reportError(const QString& text);
    // Listens on port instead; on failure the old port listens again and the settings keep it.
    bool moveListener(const QString& port, QString* error);

    QString m_settingsFolder;
    SystemClock m_systemClock;
    const Clock* m_clock;
    ServerSettings m_settings;
    OperatorLog m_log;
    JobList m_jobs;
    SpoolClaims m_claims;
    HostNames m_hostNames;
    LpdListener m_listener;
    // Sessions that have closed, freed by the next driver tick.
    std::vector<std::unique_ptr<LpdConnection>> m_closedSessions;
    QString m_listenerReason;
    // The failure of the driver's retries already in the log, so a lasting one is told once.
    QString m_loggedRetryFailure;
    // "Connection limit reached - throttled" was logged and no client taken since.
    bool m_throttled = false;
    DriverTimer m_driverTimer;
    // The job in print that "Still printing: " was last told for, and how often.
    quint64 m_longPrintId = 0;
    qint64 m_longPrintReports = 0;
    mutable std::mutex m_printersLock;
    QByteArrayList m_connectionLines;
    int m_runningWorkers = 0;
    std::atomic<bool> m_jobsChanged{false};
    QPointer<DespoolWorker> m_worker;
    // The log hand-over between the worker and the main thread. A std::mutex, so the
    // thread sanitizer sees the lines change hands.
    std::mutex m_handOverLock;
    std::condition_variable m_handOverDone;
    std::deque<QByteArray> m_handOverLines;
    quint64 m_linesHandedOver = 0;
    quint64 m_linesAppended = 0;
};
