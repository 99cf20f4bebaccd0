#include "spool/DespoolWorker.h"

#include "config/PrinterEntry.h"
#include "spool/JobList.h"
#include "spool/RawPrint.h"
#include "spool/SpoolPaths.h"

namespace {

// The files a job prints, in order. A job without any still runs its command once, with
// an empty "%d", as a printer line may not need one.
QByteArrayList filesOf(const SpoolJob& job)
{
    if (!job.dataFiles.isEmpty())
        return job.dataFiles;
    return {job.dataFile};
}

} // namespace

DespoolWorker::DespoolWorker(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment))
{
}

DespoolWorker::~DespoolWorker()
{
    wait();
}

void DespoolWorker::start()
{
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
    wait();
    emit finished();
}

void DespoolWorker::runPass()
{
    qsizetype position = 0;
    // The count is read anew for every job, so jobs queued during the pass print in it.
    while (const std::optional<JobEntry> entry = m_env.jobs->beginPrinting(position)) {
        const bool printed = printJob(entry->job) == Outcome::Printed;
        if (printed)
            removeFiles(entry->job);
        position = m_env.jobs->endPrinting(printed);
        if (printed && m_env.jobsChanged)
            m_env.jobsChanged->store(true);
    }
}

DespoolWorker::Outcome DespoolWorker::printJob(const SpoolJob& job)
{
    const std::optional<QByteArray> specification = specificationFor(job.printer);
    if (!specification)
        return Outcome::NotPrintable;
    const PrintCommand::Split split = PrintCommand::splitSpecification(*specification);
    if (split.command.startsWith('|'))
        return printRaw(job, split);
    return runCommand(job, split);
}

std::optional<QByteArray> DespoolWorker::specificationFor(const QByteArray& printer)
{
    bool named = false;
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
        if (destination.compare(printer, Qt::CaseInsensitive) == 0)
            return '|' + destination;
    }
    m_env.log("ERROR: Jobfile-Printer " + printer + " not found.");
    return std::nullopt;
}

DespoolWorker::Outcome DespoolWorker::runCommand(const SpoolJob& job, const PrintCommand::Split& split)
{
    using namespace PrintCommand;
    // One run per data file; the job counts as printed only when every run succeeded.
    for (const QByteArray& dataFile : filesOf(job)) {
        const Placeholders values{dataFile, job.controlFile,
                                  SpoolPaths::printerDir(m_env.spoolDir, job.printer)};
        const QByteArray shown = split.command + ' ' + replacePlaceholders(split.arguments, values);
        if (!commandExists(split.command)) {
            m_env.log("Command not found: " + shown);
            return Outcome::Failed;
        }
        m_env.log("Starting " + shown);
        if (runPrintCommand(split.command, argumentVector(split.arguments, values)) !=
            RunResult::Succeeded) {
            m_env.log("Failed: " + shown);
            return Outcome::Failed;
        }
        m_env.log("Successful: " + shown);
    }
    return Outcome::Printed;
}

DespoolWorker::Outcome DespoolWorker::printRaw(const SpoolJob& job, const PrintCommand::Split& split)
{
    static const QByteArray LocalPort = "local port ";
    const QByteArray shown = split.command + ' ' + split.arguments;
    const QByteArray target = split.command.mid(1);
    m_env.log("Printing to " + shown);
    QByteArrayList paths;
    for (const QByteArray& dataFile : filesOf(job))
        paths.append(SpoolPaths::jobFile(m_env.spoolDir, job.printer, dataFile));
    const bool ok = target.startsWith(LocalPort)
                        ? RawPrint::toLocalPort(target.mid(LocalPort.size()), paths)
                        : RawPrint::toDestination(target, paths);
    if (!ok) {
        m_env.log("Failed: " + target);
        return Outcome::Failed;
    }
    m_env.log("Successful: " + shown);
    return Outcome::Printed;
}

void DespoolWorker::removeFiles(const SpoolJob& job)
{
    SpoolPaths::removeFile(SpoolPaths::jobFile(m_env.spoolDir, job.printer, job.controlFile));
    for (const QByteArray& dataFile : filesOf(job)) {
        if (!dataFile.isEmpty())
            SpoolPaths::removeFile(SpoolPaths::jobFile(m_env.spoolDir, job.printer, dataFile));
    }
}
