#pragma once

#include "config/ServerSettings.h"
#include "core/Clock.h"
#include "core/DriverTimer.h"
#include "core/HostNames.h"
#include "core/LpdListener.h"
#include "core/SessionTable.h"
#include "log/OperatorLog.h"
#include "spool/JobList.h"
#include "spool/SpoolClaims.h"

#include <QByteArrayList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class DespoolWorker;
class LpdConnection;

// The server without its window: settings, log, job list, listener, session table and the
// periodic driver. Owned by the program (or a test); lives on the main thread. The despool
// worker shares the job list, the printer lines (under m_printersLock) and m_jobsChanged.
// The window is a view: it listens to the signals below and calls the operations.
class ServerCore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerCore)

public:
    // settingsFolder holds lpd.ini; clock is not owned (null: the system clock).
    explicit ServerCore(const QString& settingsFolder, const Clock* clock = nullptr,
                        QObject* parent = nullptr);
    ~ServerCore() override;

    // The core's share of the start-up: read the settings, open the listener, recover the
    // jobs, switch the driver on when jobs wait. False when the listener could not be
    // opened: the rest of the start-up does not run.
    bool startUp();
    // The way out: sessions still open are dropped without their session end.
    void shutDown();

    void loadSettings();
    // Writes the whole settings file; on failure reports "Failure writing ini file".
    bool saveSettings();
    void recoverSpooledJobs();

    // Opens the listener on 0.0.0.0 and Port; on failure the socket layer's text.
    bool openListener(QString* error);
    void closeListener();
    bool isListening() const { return m_listener.isListening(); }
    quint16 listeningPort() const { return m_listener.serverPort(); }

    // One tick of the periodic driver.
    void driverTick();
    const DriverTimer& driverTimer() const { return m_driverTimer; }

    // The operator's Dequeue: removes the entries with these ids and their files, never
    // the job in print.
    void dequeue(const QSet<quint64>& ids);

    // The operator's OK on the General page: takes the settings, moves the listener when
    // the port changed, then saves them and recovers the jobs of the (maybe new) spool
    // folder. False when the listener could not be opened on the new port: its text goes
    // to listenerError, the hosts stay as they were and nothing is saved.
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
    int sessionCount() const { return m_sessions.count(); }
    const QByteArrayList& connectionLines() const { return m_connectionLines; }
    // The number of sessions the driver counted at its last tick.
    int lastSessionCount() const { return m_lastSessionCount; }

    // Waits, handling events, until no worker runs (tests and an orderly end).
    void waitForWorker();

signals:
    void jobsChanged();
    void connectionsChanged();
    void sessionCountChanged(int count);
    void printersChanged();
    // A failure the operator must see in an error box (listener, settings file).
    void errorRaised(const QString& text);

private slots:
    // Appends the lines the worker handed over and wakes it. Called by name from the worker.
    void drainWorkerLines();

private:
    void acceptConnection();
    void acceptOne(int descriptor);
    void connectionClosed(LpdConnection* connection);
    void workerFinished();
    void startWorker();
    // The worker's side of the log hand-over: returns once the line is in the log.
    void handOverLine(const QByteArray& line);
    void sweepSessions();
    void releaseFreedMemory();
    bool hostAllowed(const QByteArray& address) const;
    QByteArrayList queueNames() const;
    void reportError(const QString& text);

    QString m_settingsFolder;
    SystemClock m_systemClock;
    const Clock* m_clock;
    ServerSettings m_settings;
    OperatorLog m_log;
    JobList m_jobs;
    SpoolClaims m_claims;
    SessionTable m_sessions;
    HostNames m_hostNames;
    LpdListener m_listener;
    DriverTimer m_driverTimer;
    mutable std::mutex m_printersLock;
    QByteArrayList m_connectionLines;
    int m_runningWorkers = 0;
    std::atomic<bool> m_jobsChanged{false};
    int m_lastSessionCount = 0;
    QPointer<DespoolWorker> m_worker;
    // The log hand-over between the worker and the main thread. A std::mutex, so the
    // thread sanitizer sees the lines change hands.
    std::mutex m_handOverLock;
    std::condition_variable m_handOverDone;
    std::deque<QByteArray> m_handOverLines;
    quint64 m_linesHandedOver = 0;
    quint64 m_linesAppended = 0;
};
