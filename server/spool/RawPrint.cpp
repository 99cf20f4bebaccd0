/*
 * Sends a job's data files to a print target with their bytes unchanged. The target is either a
 * device file or a CUPS destination. Both entry points first check that every data file can be
 * opened, then read each file in BlockSize blocks through copyFile and hand each block to a sink
 * that writes to the target. The first file or write that fails stops the copy. On failure the
 * optional reason gets the error text, taken from errno or from the CUPS library's last error.
 */
#include "spool/RawPrint.h"

#include "spool/CupsLibrary.h"
#include "spool/PrintCommand.h"
#include "spool/WriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace RawPrint {

namespace {

constexpr const char* Title = "test doc";

// Up to one block; fewer bytes only at the end of the file. -1 on a read error.
ssize_t readBlock(int fd, char* block)
{
    ssize_t filled = 0;
    // read may return fewer bytes than asked, so the loop goes on until the block is full or read
    // returns 0. For example, reads of 600 and then 424 bytes fill a 1024-byte block, while reads
    // of 600 and then 0 return 600.
    while (filled < BlockSize) {
        const ssize_t got = ::read(fd, block + filled, size_t(BlockSize - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

using BlockSink = std::function<bool(const char* bytes, qsizetype count)>;

// Copies one file block by block while each block was full and taken whole.
bool copyFile(const QByteArray& path, const BlockSink& sink)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char block[BlockSize];
    bool ok = true;
    for (;;) {
        const ssize_t got = readBlock(fd, block);
        // A count of 0 means end of file: the file was empty or ended exactly on a block boundary,
        // and the sink is never called with no bytes. For example, a 2048-byte file gives two full
        // blocks and then 0, which ends the loop.
        ok = got >= 0 && (got == 0 || sink(block, got));
        if (!ok || got < BlockSize)
            break;
    }
    ::close(fd);
    return ok;
}

bool copyFiles(const QByteArrayList& paths, const BlockSink& sink)
{
    for (const QByteArray& path : paths) {
        // Files before the failing one have already reached the target whole; files after it are
        // never opened.
        if (!copyFile(path, sink))
            return false;
    }
    return true;
}

// Checked first, so a job whose data is gone never reaches the target in part.
bool allReadable(const QByteArrayList& paths)
{
    for (const QByteArray& path : paths) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

void setReason(QByteArray* reason, const QByteArray& text)
{
    if (reason)
        *reason = text;
}

void setSystemReason(QByteArray* reason)
{
    setReason(reason, PrintCommand::systemErrorText(errno));
}

void setSchedulerReason(const CupsLibrary::Functions& cups, QByteArray* reason)
{
    setReason(reason, QByteArray(cups.lastErrorString()));
}

bool accepted(ipp_status_t status)
{
    // The successful IPP status codes run up to IPP_STATUS_OK_EVENTS_COMPLETE. Any code above it,
    // such as a client or server error, counts as a rejection.
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

} // namespace

bool toLocalPort(const QByteArray& device, const QByteArrayList& dataPaths, QByteArray* reason)
{
    if (!allReadable(dataPaths)) {
        // The failed open in allReadable was the last system call, so errno still holds its error.
        setSystemReason(reason);
        return false;
    }
    // No O_CREAT or O_TRUNC, so the device must already exist. O_NOCTTY stops a terminal device
    // from becoming this process's controlling terminal.
    const int port = ::open(device.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (port < 0) {
        setSystemReason(reason);
        return false;
    }
    const bool ok = copyFiles(dataPaths, [port](const char* bytes, qsizetype count) {
        return writeAll(port, bytes, count);
    });
    if (!ok)
        setSystemReason(reason);
    // An error from close can be the first report of a failed write. When close fails, its errno
    // replaces any reason the copy left.
    if (::close(port) != 0) {
        setSystemReason(reason);
        return false;
    }
    return ok;
}

bool toDestination(const QByteArray& destination, const QByteArrayList& dataPaths,
                   QByteArray* reason)
{
    if (!allReadable(dataPaths)) {
        setSystemReason(reason);
        return false;
    }
    const CupsLibrary& library = CupsLibrary::system();
    const CupsLibrary::Functions* cups = library.functions();
    if (!cups) {
        setReason(reason, "CUPS library not available: " + library.error());
        return false;
    }
    const char* name = destination.constData();
    // The scheduler returns the new job's id; 0 or less means it refused the job.
    const int job = cups->createJob(CUPS_HTTP_DEFAULT, name, Title, 0, nullptr);
    if (job <= 0) {
        setSchedulerReason(*cups, reason);
        return false;
    }
    // The last argument 1 makes this document the job's only and last one. HTTP_STATUS_CONTINUE
    // means the scheduler is ready for the data.
    bool ok = cups->startDocument(CUPS_HTTP_DEFAULT, name, job, Title, CUPS_FORMAT_RAW, 1) ==
              HTTP_STATUS_CONTINUE;
    if (ok) {
        ok = copyFiles(dataPaths, [cups](const char* bytes, qsizetype count) {
            return cups->writeRequestData(CUPS_HTTP_DEFAULT, bytes, size_t(count)) ==
                   HTTP_STATUS_CONTINUE;
        });
        // The request is finished either way, so the connection stays usable.
        ok = accepted(cups->finishDocument(CUPS_HTTP_DEFAULT, name)) && ok;
    }
    if (!ok) {
        // The reason is read before cancelJob2 runs, so a later cancel error cannot replace it.
        // Cancelling keeps a partly sent job from printing.
        setSchedulerReason(*cups, reason);
        cups->cancelJob2(CUPS_HTTP_DEFAULT, name, job, 0);
    }
    return ok;
}

} // namespace RawPrint
