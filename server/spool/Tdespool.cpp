#include "spool/Tdespool.h"

#include "config/PrinterEntry.h"
#include "spool/JobList.h"
#include "spool/RawPrint.h"
#include "spool/SpoolPaths.h"

namespace {

// The files a job prints, in order. A job without any still runs its command once, with
// an empty "%d", as a printer line may not need one.
QByteArrayList filesOf(const Tlpdjob& job)
{
    if (!job.DataFiles.isEmpty())
        return job.DataFiles;
    return {job.DataFile};
}

} // namespace

Tdespool::Tdespool(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment))
{
}

Tdespool::~Tdespool()
{
    wait();
}

void Tdespool::start()
{
    m_thread = std::thread([this] {
        RunPass();
        // A call by name carries no data across, and the owner joins before it goes on.
        QMetaObject::invokeMethod(this, "passEnded", Qt::QueuedConnection);
    });
}

void Tdespool::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void Tdespool::passEnded()
{
    wait();
    emit finished();
}

void Tdespool::RunPass()
{
    qsizetype position = 0;
    // The count is read anew for every job, so jobs queued during the pass print in it.
    while (const std::optional<JobEntry> entry = m_env.Jobs->beginPrinting(position)) {
        const bool printed = printJob(entry->job) == Outcome::Printed;
        if (printed)
            removeFiles(entry->job);
        position = m_env.Jobs->endPrinting(printed);
        if (printed && m_env.JobsChanged)
            m_env.JobsChanged->store(true);
    }
}

Tdespool::Outcome Tdespool::printJob(const Tlpdjob& job)
{
    const std::optional<QByteArray> specification = specificationFor(job.Printer);
    if (!specification)
        return Outcome::NotPrintable;
    const PrintCommand::Split split = PrintCommand::splitSpecification(*specification);
    if (split.command.startsWith('|'))
        return printRaw(job, split);
    return runCommand(job, split);
}

std::optional<QByteArray> Tdespool::specificationFor(const QByteArray& printer)
{
    bool named = false;
    for (const QString& line : m_env.PrinterEntries()) {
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
        m_env.SystemPrinterNames ? m_env.SystemPrinterNames() : QByteArrayList{};
    for (const QByteArray& destination : systemPrinters) {
        if (destination.compare(printer, Qt::CaseInsensitive) == 0)
            return '|' + destination;
    }
    m_env.Log("ERROR: Jobfile-Printer " + printer + " not found.");
    return std::nullopt;
}

Tdespool::Outcome Tdespool::runCommand(const Tlpdjob& job, const PrintCommand::Split& split)
{
    using namespace PrintCommand;
    // One run per data file; the job counts as printed only when every run succeeded.
    for (const QByteArray& dataFile : filesOf(job)) {
        const Placeholders values{dataFile, job.ControlFile,
                                  SpoolPaths::printerDir(m_env.SpoolDir, job.Printer)};
        const QByteArray shown = split.command + ' ' + replacePlaceholders(split.arguments, values);
        if (!commandExists(split.command)) {
            m_env.Log("Command not found: " + shown);
            return Outcome::Failed;
        }
        m_env.Log("Starting " + shown);
        if (RunPrintCommand(split.command, argumentVector(split.arguments, values)) !=
            RunResult::Succeeded) {
            m_env.Log("Failed: " + shown);
            return Outcome::Failed;
        }
        m_env.Log("Successful: " + shown);
    }
    return Outcome::Printed;
}

Tdespool::Outcome Tdespool::printRaw(const Tlpdjob& job, const PrintCommand::Split& split)
{
    static const QByteArray LocalPort = "local port ";
    const QByteArray shown = split.command + ' ' + split.arguments;
    const QByteArray target = split.command.mid(1);
    m_env.Log("Printing to " + shown);
    QByteArrayList paths;
    for (const QByteArray& dataFile : filesOf(job))
        paths.append(SpoolPaths::jobFile(m_env.SpoolDir, job.Printer, dataFile));
    const bool ok = target.startsWith(LocalPort)
                        ? RawPrint::toLocalPort(target.mid(LocalPort.size()), paths)
                        : RawPrint::toDestination(target, paths);
    if (!ok) {
        m_env.Log("Failed: " + target);
        return Outcome::Failed;
    }
    m_env.Log("Successful: " + shown);
    return Outcome::Printed;
}

void Tdespool::removeFiles(const Tlpdjob& job)
{
    SpoolPaths::removeFile(SpoolPaths::jobFile(m_env.SpoolDir, job.Printer, job.ControlFile));
    for (const QByteArray& dataFile : filesOf(job)) {
        if (!dataFile.isEmpty())
            SpoolPaths::removeFile(SpoolPaths::jobFile(m_env.SpoolDir, job.Printer, dataFile));
    }
}
