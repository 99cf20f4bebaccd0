#include "spool/Recovery.h"

#include "config/PrinterEntry.h"
#include "spool/ControlFile.h"
#include "spool/JobList.h"
#include "spool/SpoolClaims.h"
#include "spool/SpoolPaths.h"

#include <dirent.h>

#include <algorithm>
#include <optional>

namespace {

// "cf", a letter (the job class; RFC 1179 clients use "A", LPRng and rlpr others), then
// the rest of the name.
bool isControlFileName(const QByteArray& name)
{
    if (name.size() < 3 || !name.startsWith("cf") || !SpoolPaths::isPlainName(name))
        return false;
    const char letter = name.at(2);
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

// The control files of a printer folder in name order, lock files included; no value when
// the folder cannot be listed.
std::optional<QByteArrayList> controlFilesIn(const QByteArray& folder)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return std::nullopt;
    QByteArrayList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (isControlFileName(name))
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

class PrinterRecovery
{
public:
    PrinterRecovery(const RecoveryInput& input, const QByteArray& printer)
        : m_in(input), m_printer(printer)
    {
    }

    void scan(bool logMissingFolder)
    {
        const bool plain = SpoolPaths::isPlainName(m_printer);
        const auto names =
            plain ? controlFilesIn(SpoolPaths::printerDir(m_in.spoolDir, m_printer)) : std::nullopt;
        if (!names && !logMissingFolder)
            return;
        m_in.log("Scanning for old jobs for printer " + m_printer);
        for (const QByteArray& name : names.value_or(QByteArrayList{})) {
            if (!name.endsWith(".lck"))
                recover(name);
        }
    }

private:
    QByteArray jobFile(const QByteArray& fileName) const
    {
        return SpoolPaths::jobFile(m_in.spoolDir, m_printer, fileName);
    }

    bool claimed(const QByteArray& fileName) const
    {
        return m_in.claims && m_in.claims->isClaimed(m_printer, fileName);
    }

    bool anyClaimed(const QByteArrayList& fileNames) const
    {
        return std::any_of(fileNames.begin(), fileNames.end(),
                           [this](const QByteArray& name) { return claimed(name); });
    }

    // Every named data file is there; a job missing part of its data is not printed.
    bool hasData(const SpoolJob& job) const
    {
        return !job.dataFiles.isEmpty() && std::all_of(job.dataFiles.begin(), job.dataFiles.end(),
                                                       [this](const QByteArray& name) {
                                                           return SpoolPaths::exists(jobFile(name));
                                                       });
    }

    void recover(const QByteArray& controlFile)
    {
        // A live connection is still writing this job: it is not ours to touch.
        if (claimed(controlFile))
            return;
        bool readable = true;
        SpoolJob job = readControlFile(m_in.spoolDir, m_printer, controlFile, &readable);
        if (anyClaimed(job.dataFiles))
            return;
        m_in.log("found " + job.controlFile);
        if (!readable) {
            m_in.log("Cannot read control file for printer " + m_printer + ": " + job.controlFile);
            return;
        }
        // Queued already (a recovery after Setup): the entry, and its files, stay as they are.
        if (m_in.jobs->hasControlFile(m_printer, job.controlFile))
            return;
        if (SpoolPaths::exists(jobFile(job.controlFile + ".lck")))
            dropCutTransfer(job);
        else if (hasData(job))
            m_in.jobs->enqueue(job);
        else
            dropControlFile(job);
    }

    // A connection removes the lock file as soon as the job is whole on disk, before its last
    // acknowledgement, so a lock file that no live connection holds is left by a transfer
    // that was cut off: its client never heard that the job was taken, and its data may end
    // anywhere. Printing it would print
    // a torn job (and the client sends it again), so it goes. The control file goes first:
    // cut off here, the next start finds only a lock file, which it leaves alone.
    void dropCutTransfer(const SpoolJob& job)
    {
        SpoolPaths::removeFile(jobFile(job.controlFile));
        for (const QByteArray& data : job.dataFiles) {
            if (!m_in.jobs->ownsFile(m_printer, data))
                SpoolPaths::removeFile(jobFile(data));
        }
        m_in.log("Incomplete job removed for printer " + m_printer + ": " + job.controlFile);
        const QByteArray lockFile = job.controlFile + ".lck";
        if (SpoolPaths::removeFile(jobFile(lockFile)))
            m_in.log("Lockfile removed for printer " + m_printer + ": " + lockFile);
    }

    void dropControlFile(const SpoolJob& job)
    {
        SpoolPaths::removeFile(jobFile(job.controlFile));
        m_in.log("c-File without d-File removed for printer " + m_printer + ": " + job.controlFile);
    }

    const RecoveryInput& m_in;
    QByteArray m_printer;
};

// Whether the spool folder holds an entry that is not a printer line's folder.
bool holdsOtherEntries(const RecoveryInput& input)
{
    QByteArrayList named;
    for (const QString& line : input.printerLines)
        named.append(PrinterEntry::name(line).toUtf8());
    DIR* dir = ::opendir(input.spoolDir.constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = !found ? ::readdir(dir) : nullptr) {
        const QByteArray name(entry->d_name);
        found = name != "." && name != ".." && !named.contains(name);
    }
    ::closedir(dir);
    return found;
}

} // namespace

void recoverSpooledJobs(const RecoveryInput& input)
{
    for (const QString& line : input.printerLines)
        PrinterRecovery(input, PrinterEntry::name(line).toUtf8()).scan(true);
    // A system printer has a folder only when a client sent it jobs.
    if (!input.systemPrinters || !holdsOtherEntries(input))
        return;
    for (const QByteArray& printer : input.systemPrinters())
        PrinterRecovery(input, printer).scan(false);
}
