#pragma once

#include "spool/JobList.h"
#include "spool/PrintCommand.h"
#include "spool/SpoolJob.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// The despool worker: one pass over the job list on its own thread, printing each job
// through its printer's command or raw, removing it once printed. It frees nothing of the
// core's; it reaches the core only through what it is given here.
// Made and owned on the main thread. The pass runs on a std::thread, which finished()
// (delivered on the owner's thread) has already joined, so everything the pass did is
// visible to the owner, to the thread sanitizer too.
class DespoolWorker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DespoolWorker)

public:
    struct Environment
    {
        JobList* jobs = nullptr;
        // The current printer lines, read anew at each look-up; each call returns a whole
        // copy taken under the core's lock.
        std::function<QStringList()> printerEntries;
        // The system printers (CUPS destinations) that jobs may name without a printer line.
        std::function<QByteArrayList()> systemPrinterNames;
        // The spool folder, copied when the worker is made.
        QByteArray spoolDir;
        // Hands one line to the main thread and returns once it is in the log.
        std::function<void(const QByteArray&)> log;
        // Set after each job the worker removes.
        std::atomic<bool>* jobsChanged = nullptr;
        // Called (on the worker thread) when a job begins or ends its print, so the view
        // can show it at once.
        std::function<void()> jobStateChanged;
    };

    explicit DespoolWorker(Environment environment, QObject* parent = nullptr);
    // Waits for a pass that still runs.
    ~DespoolWorker() override;

    // Runs one pass on the worker's own thread; finished() follows on this object's thread.
    void start();
    // Blocks until the pass has ended (tests; the owner normally waits for finished()).
    void wait();

    // One pass over the list; runs on the worker thread.
    void runPass();

    // Any thread. The pass takes no further job after the one in print.
    void stopAfterCurrentJob();
    // Ends the print command that runs (SIGTERM to its process group): cancelled, its job
    // is held; interrupted, its job stays as it was for the next start. Returns the
    // number of the run for killCommand, 0 when no command runs.
    quint64 cancelCommand();
    quint64 interruptCommand();
    // SIGKILL to the group of that run, if it still runs.
    void killCommand(quint64 run);

signals:
    void finished();

private slots:
    void passEnded();

private:
    struct Outcome
    {
        PrintOutcome outcome = PrintOutcome::Skipped;
        QByteArray reason;
    };

    Outcome printJob(const JobEntry& entry);
    // The print specification of the job's printer: its enabled printer line, or a raw
    // target for a system printer without one. No value when the job is not printable.
    std::optional<QByteArray> specificationFor(const QByteArray& printer);
    Outcome runCommand(const JobEntry& entry, const PrintCommand::Split& split);
    Outcome commandFailed(const PrintCommand::RunResult& result);
    Outcome printRaw(const SpoolJob& job, const PrintCommand::Split& split);
    void announce();

    Environment m_env;
    PrintCommand::RunningCommand m_command;
    std::atomic<bool> m_stopRequested{false};
    std::thread m_thread;
};
