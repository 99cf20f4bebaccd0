#include "spool/ControlFile.h"

#include "spool/SpoolPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// On the stack: a block on the heap this large went back to the system after every read.
constexpr size_t ReadBlock = size_t{16} * 1024;
// No client writes control lines this long; keeping one would let a hostile control file
// take any amount of memory, so such a line is dropped whole.
constexpr qsizetype MaxLine = qsizetype{64} * 1024;

bool isPrintLine(char command)
{
    return QByteArrayView("fglnopvz").contains(command);
}

// RFC 1179 numbers jobs with the three characters after "cfA"; a name that does not fit
// reads as far as it has digits.
qint32 jobNumberOf(const QByteArray& controlFile)
{
    const QByteArray field = controlFile.mid(3, 3);
    qsizetype at = 0;
    while (at < field.size() && field.at(at) == ' ')
        ++at;
    bool negative = false;
    if (at < field.size() && (field.at(at) == '+' || field.at(at) == '-'))
        negative = field.at(at++) == '-';
    qint32 value = 0;
    while (at < field.size() && field.at(at) >= '0' && field.at(at) <= '9')
        value = value * 10 + (field.at(at++) - '0');
    return negative ? -value : value;
}

qint64 fileSize(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat info = {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return ok ? qint64(info.st_size) : 0;
}

} // namespace

ControlFileReader::ControlFileReader(const QByteArray& printer, const QByteArray& controlFile)
{
    m_job.controlFile = controlFile.mid(controlFile.lastIndexOf('/') + 1);
    m_job.printer = printer;
    m_job.jobNumber = jobNumberOf(m_job.controlFile);
}

// A line ends at CR LF, LF or CR, the text at the first NUL. CR LF gives an empty line
// between the two, which the record skips anyway.
void ControlFileReader::feed(const char* data, qsizetype size)
{
    for (qsizetype i = 0; i < size && !m_ended; ++i) {
        const char c = data[i];
        if (c == '\0') {
            endLine();
            m_ended = true;
        } else if (c == '\r' || c == '\n') {
            endLine();
        } else if (m_line.size() < MaxLine) {
            m_line.append(c);
        } else {
            m_overlong = true;
        }
    }
}

SpoolJob ControlFileReader::finish()
{
    if (!m_ended)
        endLine();
    m_ended = true;
    return m_job;
}

void ControlFileReader::endLine()
{
    if (!m_overlong)
        takeLine(m_line);
    m_line.clear();
    m_overlong = false;
}

// Takes a control line into the record.
void ControlFileReader::takeLine(const QByteArray& line)
{
    if (line.isEmpty())
        return;
    const char command = line.front();
    const QByteArray operand = line.mid(1);
    if (command == 'J') {
        if (m_job.title.isEmpty())
            m_job.title = operand;
    } else if (command == 'N') {
        m_job.title = operand;
    } else if (command == 'P') {
        m_job.user = operand;
    } else if (command == 'H') {
        m_job.host = operand;
    } else if (isPrintLine(command) && isDataFileName(operand)) {
        addDataFile(operand);
    }
}

// Clients repeat a print line per copy; each file is printed once per job.
void ControlFileReader::addDataFile(const QByteArray& name)
{
    m_job.dataFile = name;
    if (!m_seen.contains(name)) {
        m_seen.insert(name);
        m_job.dataFiles.append(name);
    }
}

bool isDataFileName(const QByteArray& name)
{
    if (!SpoolPaths::isPlainName(name))
        return false;
    for (const char c : name) {
        if (c == '\\' || c == '"' || c == '?' || c == '*')
            return false;
    }
    return true;
}

namespace {

// Hands the file to the reader block by block.
bool readBlocks(const QByteArray& path, ControlFileReader& reader)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char block[ReadBlock];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got > 0) {
            reader.feed(block, got);
            continue;
        }
        ::close(fd);
        return got == 0;
    }
}

} // namespace

SpoolJob readControlLines(const QByteArray& spoolDir, const QByteArray& printer,
                          const QByteArray& controlFile, bool* readable)
{
    ControlFileReader reader(printer, controlFile);
    const QByteArray name = controlFile.mid(controlFile.lastIndexOf('/') + 1);
    const bool read = readBlocks(SpoolPaths::jobFile(spoolDir, printer, name), reader);
    if (readable)
        *readable = read;
    return reader.finish();
}

SpoolJob readControlFile(const QByteArray& spoolDir, const QByteArray& printer,
                         const QByteArray& controlFile, bool* readable)
{
    SpoolJob job = readControlLines(spoolDir, printer, controlFile, readable);
    for (const QByteArray& data : job.dataFiles)
        job.size += fileSize(SpoolPaths::jobFile(spoolDir, printer, data));
    return job;
}
