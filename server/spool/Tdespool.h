#pragma once

#include "spool/PrintCommand.h"
#include "spool/Tlpdjob.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class JobList;

// The despool worker: one pass over the job list on its own thread, printing each job
// through its printer's command or raw, removing it once printed. It frees nothing of the
// core's; it reaches the core only through what it is given here.
// Made and owned on the main thread. The pass runs on a std::thread, which finished()
// (delivered on the owner's thread) has already joined, so everything the pass did is
// visible to the owner, to the thread sanitizer too.
class Tdespool final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tdespool)

public:
    struct Environment
    {
        JobList* Jobs = nullptr;
        // The current printer lines, read anew at each look-up; each call returns a whole
        // copy taken under the core's lock.
        std::function<QStringList()> PrinterEntries;
        // The system printers (CUPS destinations) that jobs may name without a printer line.
        std::function<QByteArrayList()> SystemPrinterNames;
        // The spool folder, copied when the worker is made.
        QByteArray SpoolDir;
        // Hands one line to the main thread and returns once it is in the log.
        std::function<void(const QByteArray&)> Log;
        // Set after each job the worker removes.
        std::atomic<bool>* JobsChanged = nullptr;
    };

    explicit Tdespool(Environment environment, QObject* parent = nullptr);
    // Waits for a pass that still runs.
    ~Tdespool() override;

    // Runs one pass on the worker's own thread; finished() follows on this object's thread.
    void start();
    // Blocks until the pass has ended (tests; the owner normally waits for finished()).
    void wait();

    // One pass over the list; runs on the worker thread.
    void RunPass();

signals:
    void finished();

private slots:
    void passEnded();

private:
    enum class Outcome
    {
        Printed,
        Failed,
        NotPrintable,
    };

    Outcome printJob(const Tlpdjob& job);
    // The print specification of the job's printer: its enabled printer line, or a raw
    // target for a system printer without one. No value when the job is not printable.
    std::optional<QByteArray> specificationFor(const QByteArray& printer);
    Outcome runCommand(const Tlpdjob& job, const PrintCommand::Split& split);
    Outcome printRaw(const Tlpdjob& job, const PrintCommand::Split& split);
    void removeFiles(const Tlpdjob& job);

    Environment m_env;
    std::thread m_thread;
};
