/*
 * Runs one despool pass on a std::thread. It asks the JobList for the next job that is neither
 * held nor waiting, looks up its printer's specification, and prints it through an external
 * command (one run per data file) or raw to a destination or local port. Printed jobs lose their
 * spool files, and every outcome goes back to the list. When the pass ends, a queued call returns
 * control to the owner's thread, which joins the thread before finished() is emitted. Other
 * threads reach the running command only through m_command, which cancel, interrupt and kill act
 * on.
 */
#include "spool/DespoolWorker.h"

#include "config/PrinterEntry.h"
#include "spool/JobList.h"
#include "spool/RawPrint.h"
#include "spool/SpoolPaths.h"

DespoolWorker::DespoolWorker(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment))
{
}

DespoolWorker::~DespoolWorker()
{
    // Joining here keeps the thread from outliving the object its lambda captures as this.
    wait();
}

void DespoolWorker::start()
{
    // start must not be called again before the previous pass is joined: assigning to a still
    // joinable std::thread ends the program.
    m_thread = std::thread([this] {
        runPass();
        // A call by name carries no data across, and the owner joins before it goes on.
        QMetaObject::invokeMethod(this, "passEnded", Qt::QueuedConnection);
    });
}

void DespoolWorker::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void DespoolWorker::passEnded()
{
    // The queued call arrives after the lambda's last statement, so the join returns almost at
    // once, and finished() comes only after the thread is gone.
    wait();
    emit finished();
}

void DespoolWorker::runPass()
{
    qsizetype position = 0;
    // The count is read anew for every job, so jobs queued during the pass print in it.
    while (!m_stopRequested) {
        // position is where the last job left off. After a removal, endPrinting returns the same
        // index, since the next entry slid into it. Otherwise it returns the index past it, so a
        // job that stays is not tried again in this pass.
        const std::optional<JobEntry> entry = m_env.jobs->beginNextPrintable(position);
        if (!entry)
            break;
        announce();
        const Outcome outcome = printJob(*entry);
        const bool printed = outcome.outcome == PrintOutcome::Printed;
        // Spool files are deleted while the entry is still marked in print, before endPrinting
        // erases it from the list.
        if (printed)
            SpoolPaths::removeJobFiles(m_env.spoolDir, entry->job);
        position = m_env.jobs->endPrinting(outcome.outcome, outcome.reason);
        if (printed && m_env.jobsChanged)
            m_env.jobsChanged->store(true);
        announce();
    }
}

void DespoolWorker::announce()
{
    if (m_env.jobStateChanged)
        m_env.jobStateChanged();
}

void DespoolWorker::stopAfterCurrentJob()
{
    m_stopRequested = true;
}

quint64 DespoolWorker::cancelCommand()
{
    return m_command.terminate(PrintCommand::RunningCommand::Stop::Cancelled);
}

quint64 DespoolWorker::interruptCommand()
{
    return m_command.terminate(PrintCommand::RunningCommand::Stop::Interrupted);
}

void DespoolWorker::killCommand(quint64 run)
{
    m_command.kill(run);
}

DespoolWorker::Outcome DespoolWorker::printJob(const JobEntry& entry)
{
    const std::optional<QByteArray> specification = specificationFor(entry.job.printer);
    // No specification gives the default Outcome, Skipped: the job stays as it was, with no
    // attempt or printer wait counted.
    if (!specification)
        return {};
    const PrintCommand::Split split = PrintCommand::splitSpecification(*specification);
    // A leading '|' marks a raw target, as specificationFor builds for system printers.
    if (split.command.startsWith('|'))
        return printRaw(entry.job, split);
    return runCommand(entry, split);
}

std::optional<QByteArray> DespoolWorker::specificationFor(const QByteArray& printer)
{
    bool named = false;
    // Every line with the name is checked, so an enabled one is used even when disabled lines with
    // that name come before it.
    for (const QString& line : m_env.printerEntries()) {
        if (PrinterEntry::name(line).toUtf8() != printer)
            continue;
        if (PrinterEntry::printingEnabled(line))
            return PrinterEntry::body(line).toUtf8();
        named = true;
    }
    // A printer with printing disabled waits without a word.
    if (named)
        return std::nullopt;
    // The protocol takes jobs for the system's own printers too; they print raw there.
    const QByteArrayList systemPrinters =
        m_env.systemPrinterNames ? m_env.systemPrinterNames() : QByteArrayList{};
    for (const QByteArray& destination : systemPrinters) {
        // Matching ignores case, but the target keeps the destination's own spelling: a job for
        // "office" and a destination "Office" give "|Office".
        if (destination.compare(printer, Qt::CaseInsensitive) == 0)
            return '|' + destination;
    }
    m_env.log("ERROR: Jobfile-Printer " + printer + " not found.");
    return std::nullopt;
}

DespoolWorker::Outcome DespoolWorker::runCommand(const JobEntry& entry,
                                                 const PrintCommand::Split& split)
{
    using namespace PrintCommand;
    const SpoolJob& job = entry.job;
    // One run per data file; the job counts as printed only when every run succeeded.
    // A job without a data file still runs its command once, with an empty "%d", as a
    // printer line may not need one.
    for (const QByteArray& dataFile : job.printFiles()) {
        const Placeholders values{dataFile, job.controlFile,
                                  SpoolPaths::printerDir(m_env.spoolDir, job.printer)};
        const QByteArray shown = split.command + ' ' + replacePlaceholders(split.arguments, values);
        // Checked before each run, so a command that disappears partway through a job fails it at
        // that data file.
        if (!commandExists(split.command)) {
            m_env.log("Command not found: " + shown);
            return {PrintOutcome::Failed, "command not found"};
        }
        m_env.log("Starting " + shown);
        const RunResult result =
            runPrintCommand(split.command, argumentVector(split.arguments, values), &m_command);
        // An interrupted run that still succeeded counts as printed. One that did not returns
        // Skipped, leaving the job as it was for the next start.
        if (m_command.lastStop() == RunningCommand::Stop::Interrupted &&
            result.status != RunResult::Succeeded) {
            m_env.log("Print interrupted: " + entry.key);
            return {};
        }
        if (result.status != RunResult::Succeeded) {
            m_env.log("Failed: " + shown);
            return commandFailed(result);
        }
        m_env.log("Successful: " + shown);
    }
    return {PrintOutcome::Printed, {}};
}

DespoolWorker::Outcome DespoolWorker::commandFailed(const PrintCommand::RunResult& result)
{
    for (const QByteArray& line : PrintCommand::reasonLines(result))
        m_env.log(line);
    const QByteArray reason = PrintCommand::reasonText(result);
    // A command the operator ended says nothing about the printer: no wait.
    if (m_command.lastStop() == PrintCommand::RunningCommand::Stop::Cancelled)
        return {PrintOutcome::Held, reason};
    return {PrintOutcome::Failed, reason};
}

DespoolWorker::Outcome DespoolWorker::printRaw(const SpoolJob& job,
                                               const PrintCommand::Split& split)
{
    static const QByteArray LocalPort = "local port ";
    const QByteArray shown = split.command + ' ' + split.arguments;
    const QByteArray target = split.command.mid(1);
    m_env.log("Printing to " + shown);
    QByteArrayList paths;
    for (const QByteArray& dataFile : job.printFiles())
        paths.append(SpoolPaths::jobFile(m_env.spoolDir, job.printer, dataFile));
    QByteArray reason;
    // A target beginning "local port " goes to the port named by the rest; any other target is
    // passed on whole as a destination name.
    const bool ok = target.startsWith(LocalPort)
                        ? RawPrint::toLocalPort(target.mid(LocalPort.size()), paths, &reason)
                        : RawPrint::toDestination(target, paths, &reason);
    if (!ok) {
        // The failed entry always carries a reason the user can see.
        if (reason.isEmpty())
            reason = "unknown error";
        m_env.log("Failed: " + target);
        m_env.log("Reason: " + reason);
        return {PrintOutcome::Failed, reason};
    }
    m_env.log("Successful: " + shown);
    return {PrintOutcome::Printed, {}};
}
