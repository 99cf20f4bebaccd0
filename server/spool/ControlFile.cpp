#include "spool/ControlFile.h"

#include "spool/SpoolPaths.h"

#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// On the stack: a block on the heap this large went back to the system after every read.
constexpr size_t ReadBlock = 16 * 1024;
// No client writes control lines this long; keeping one would let a hostile control file
// take any amount of memory, so such a line is dropped whole.
constexpr qsizetype MaxLine = 64 * 1024;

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

// Hands every line of the file to take: a line ends at CR LF, LF or CR, the text at the
// first NUL. CR LF gives an empty line between the two, which the reader skips anyway.
bool forEachLine(const QByteArray& path, const std::function<void(const QByteArray&)>& take)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char block[ReadBlock];
    QByteArray line;
    bool overlong = false;
    const auto endLine = [&] {
        if (!overlong)
            take(line);
        line.clear();
        overlong = false;
    };
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(fd);
            endLine();
            return got == 0;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (c == '\0') {
                ::close(fd);
                endLine();
                return true;
            }
            if (c == '\r' || c == '\n')
                endLine();
            else if (line.size() < MaxLine)
                line.append(c);
            else
                overlong = true;
        }
    }
}

// Takes the control lines into the record.
class ControlLines
{
public:
    explicit ControlLines(Tlpdjob& job) : m_job(job) {}

    void take(const QByteArray& line)
    {
        if (line.isEmpty())
            return;
        const char command = line.front();
        const QByteArray operand = line.mid(1);
        if (command == 'J') {
            if (m_job.Title.isEmpty())
                m_job.Title = operand;
        } else if (command == 'N') {
            m_job.Title = operand;
        } else if (command == 'P') {
            m_job.User = operand;
        } else if (isPrintLine(command) && isDataFileName(operand)) {
            addDataFile(operand);
        }
    }

private:
    // Clients repeat a print line per copy; each file is printed once per job.
    void addDataFile(const QByteArray& name)
    {
        m_job.DataFile = name;
        if (!m_seen.contains(name)) {
            m_seen.insert(name);
            m_job.DataFiles.append(name);
        }
    }

    Tlpdjob& m_job;
    QSet<QByteArray> m_seen;
};

} // namespace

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

Tlpdjob ReadControlLines(const QByteArray& spoolDir, const QByteArray& printer,
                         const QByteArray& controlFile, bool* readable)
{
    Tlpdjob job;
    job.ControlFile = controlFile.mid(controlFile.lastIndexOf('/') + 1);
    job.Printer = printer;
    job.JobNumber = jobNumberOf(job.ControlFile);

    ControlLines lines(job);
    const bool read = forEachLine(SpoolPaths::jobFile(spoolDir, printer, job.ControlFile),
                                  [&lines](const QByteArray& line) { lines.take(line); });
    if (readable)
        *readable = read;
    return job;
}

Tlpdjob ReadControlFile(const QByteArray& spoolDir, const QByteArray& printer,
                        const QByteArray& controlFile, bool* readable)
{
    Tlpdjob job = ReadControlLines(spoolDir, printer, controlFile, readable);
    for (const QByteArray& data : job.DataFiles)
        job.Size += fileSize(SpoolPaths::jobFile(spoolDir, printer, data));
    return job;
}
