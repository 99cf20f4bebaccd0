/*
 * Queues a local file for one printer. submit creates the printer folder, picks the lowest free
 * job number, copies the source into a data file, writes a control file and only then appends the
 * job to the JobList. Every failure after the folder step removes the files this job created and
 * logs one line through fail. freeJobNumber checks the spool folder, the JobList and the
 * SpoolClaims, so a number already used by a file on disk, a queued job or a live connection is
 * skipped.
 */
#include "spool/ManualJob.h"

#include "spool/JobList.h"
#include "spool/SpoolClaims.h"
#include "spool/SpoolPaths.h"
#include "spool/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 BlockSize = 1024;

// Job files and printer folders hold other people's documents: their owner's alone,
// whatever the umask.
int createFile(const QByteArray& path)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_TRUNC empties a leftover
    // file of the same name. The 0600 mode applies only when the file is created.
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool makePrinterFolder(const QByteArray& dir)
{
    const QString path = QFile::decodeName(dir);
    // mkpath first creates the parent folders. The mkdir call then sets owner-only permissions,
    // and if it fails because the folder already exists, isDir accepts that folder.
    return QDir().mkpath(QFileInfo(path).path()) &&
           (QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
            QFileInfo(path).isDir());
}

} // namespace

ManualJob::ManualJob(Input input) : m_in(std::move(input)) {}

QByteArray ManualJob::baseName(int number)
{
    // For example, 7 gives "007localhost" and 1234 gives "1234localhost".
    return QByteArray::number(number).rightJustified(3, '0') + "localhost";
}

QByteArray ManualJob::jobPath(const QByteArray& fileName) const
{
    return SpoolPaths::jobFile(m_in.spoolDir, m_in.printer, fileName);
}

void ManualJob::fail(const QByteArray& line) const
{
    if (m_in.log)
        m_in.log(line + " for " + m_in.printer + '.');
}

int ManualJob::freeJobNumber() const
{
    // A data file that a queued job or a live connection owns under the same name is not
    // written over: the number is passed by as if its control file were there.
    const auto taken = [this](int number) {
        const QByteArray base = baseName(number);
        const QByteArray data = "dfA" + base;
        return SpoolPaths::exists(jobPath("cfA" + base)) ||
               (m_in.jobs && m_in.jobs->ownsFile(m_in.printer, data)) ||
               (m_in.claims && m_in.claims->isClaimed(m_in.printer, data));
    };
    // The number starts at 0 and climbs until none of the three tests holds. For example, if
    // cfA000localhost exists and a queued job owns dfA001localhost, the result is 2.
    int number = 0;
    while (taken(number))
        ++number;
    return number;
}

bool ManualJob::submit()
{
    const QByteArray dir = SpoolPaths::printerDir(m_in.spoolDir, m_in.printer);
    // The || short-circuits, so a printer name that fails isPlainName never creates a folder.
    if (!SpoolPaths::isPlainName(m_in.printer) || !makePrinterFolder(dir)) {
        if (m_in.log)
            m_in.log("ERROR: Cannot open directory for " + m_in.printer + '.');
        return false;
    }
    const int number = freeJobNumber();
    const QByteArray base = baseName(number);
    SpoolJob job;
    job.controlFile = "cfA" + base;
    job.dataFile = "dfA" + base;
    job.dataFiles = {job.dataFile};
    job.printer = m_in.printer;
    job.jobNumber = number;
    job.user = "default";
    // copySource logs and removes its own data file on failure, so nothing is left for submit to
    // clean up.
    if (!copySource(jobPath(job.dataFile), &job.size))
        return false;
    // The data file is written before the control file. If the control file fails, the data file
    // is removed so that no file of the job remains.
    if (!writeControlFile(jobPath(job.controlFile), base)) {
        SpoolPaths::removeFile(jobPath(job.dataFile));
        fail("ERROR: Cannot write " + job.controlFile);
        return false;
    }
    // append skips enqueue's duplicate test, because the number was just chosen free.
    m_in.jobs->append(job);
    return true;
}

bool ManualJob::copySource(const QByteArray& dataPath, qint64* size)
{
    const QByteArray dataName = dataPath.mid(dataPath.lastIndexOf('/') + 1);
    const int data = createFile(dataPath);
    if (data < 0) {
        fail("ERROR: Cannot open " + dataName);
        return false;
    }
    QFile source(m_in.sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        ::close(data);
        SpoolPaths::removeFile(dataPath);
        fail("ERROR: Cannot open " + QFile::encodeName(m_in.sourcePath));
        return false;
    }
    char block[BlockSize];
    qint64 total = 0;
    for (;;) {
        // QFile::read returns 0 at the end of the file and -1 on an error.
        const qint64 got = source.read(block, BlockSize);
        if (got == 0)
            break;
        if (got < 0 || !writeAll(data, block, got)) {
            ::close(data);
            SpoolPaths::removeFile(dataPath);
            fail((got < 0 ? "ERROR: Error reading " + QFile::encodeName(m_in.sourcePath)
                          : "ERROR: Error writing " + dataName));
            return false;
        }
        total += got;
    }
    // close can still report a write error, so its result decides success.
    if (::close(data) != 0) {
        SpoolPaths::removeFile(dataPath);
        fail("ERROR: Error writing " + dataName);
        return false;
    }
    *size = total;
    return true;
}

bool ManualJob::writeControlFile(const QByteArray& controlPath, const QByteArray& base) const
{
    // These are LPD control lines, each ended by CR LF: H for the host, P for the user, U to
    // unlink the data file and l to print it with control characters kept.
    const QByteArray text = "Hlocahost\r\nPdefault\r\nUdfA" + base + "\r\nldfA" + base + "\r\n";
    const int fd = createFile(controlPath);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text.constData(), text.size());
    // close runs even after a failed write, so the descriptor is never left open. Either failure
    // removes the control file.
    if (::close(fd) == 0 && written)
        return true;
    SpoolPaths::removeFile(controlPath);
    return false;
}
