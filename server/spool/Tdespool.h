#pragma once

#include <QByteArray>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

class JobList;

// The despool worker: one pass over the job list on its own thread, printing each job
// through its printer's command or raw, removing it once printed. It frees nothing of the
// core's; it reaches the core only through what it is given here.
class Tdespool final : public QThread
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

    // One pass over the list; runs on the worker thread.
    void RunPass();

protected:
    void run() override { RunPass(); }

private:
    Environment m_env;
};
