/*
 * Wraps a raw file descriptor for writing spool files. open creates or truncates the file with
 * owner-only permissions and refuses symbolic links, while openForAppend adds to an existing file.
 * write passes whole blocks to writeAll, and close reports whether the system accepted the data.
 * Each open first closes any descriptor the object still holds.
 */
#include "spool/JobFile.h"

#include "spool/WriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int CreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
// Job files hold other people's documents: their owner's alone, whatever the umask.
constexpr mode_t FileMode = 0600;
constexpr mode_t FolderMode = 0700;
} // namespace

JobFile::~JobFile()
{
    close();
}

bool JobFile::open(const QByteArray& path)
{
    close();
    do {
        // The loop retries only when a signal interrupted open; any other error leaves m_fd
        // negative and returns false.
        m_fd = ::open(path.constData(), CreateFlags, FileMode);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

bool JobFile::openForAppend(const QByteArray& path)
{
    close();
    do {
        m_fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

bool JobFile::write(const char* data, qint64 size)
{
    return m_fd >= 0 && writeAll(m_fd, data, size);
}

bool JobFile::close()
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    // Cleared before closing, so the object never keeps a descriptor number that the kernel may
    // already have handed to another open.
    m_fd = -1;
    // Linux releases the descriptor even when close reports EINTR; never close it twice.
    return ::close(fd) == 0 || errno == EINTR;
}

bool JobFile::createEmpty(const QByteArray& path)
{
    JobFile file;
    return file.open(path) && file.close();
}

bool JobFile::makeDirectories(const QByteArray& path)
{
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    // The search starts at 1 so a leading slash does not ask for the empty path. Each prefix is
    // made in turn: "/a/b/c" makes "/a", then "/a/b", then "/a/b/c" below.
    for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1)) {
        const QByteArray parent = path.left(slash);
        if (::mkdir(parent.constData(), FolderMode) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir also reports EEXIST for an ordinary file of that name, so the final stat decides.
    return (::mkdir(path.constData(), FolderMode) == 0 || errno == EEXIST) &&
           ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}
