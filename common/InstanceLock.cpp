/*
 * Keeps one server running per user by means of an open-file-description write lock on a lock
 * file. tryAcquire takes the lock without waiting and keeps the descriptor open for as long as the
 * lock should last; release and the destructor close it. isHeldElsewhere opens the file on its own
 * and asks F_OFD_GETLK about the lock, so a panel can probe without taking it.
 */
#include "common/InstanceLock.h"

#include "common/ControlNames.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString runtimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QFile::decodeName(runtime);
    // Without XDG_RUNTIME_DIR a folder per uid under /tmp is used; a failing mkdir, for instance
    // when the folder exists, is passed over, and open reports any real problem.
    QString folder = QStringLiteral("/tmp/pellmar-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

// Open-file-description locks: bound to this open file, not to the process, so the probe
// (F_OFD_GETLK) can ask about them without taking them.
struct flock wholeFile(short type)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

InstanceLock::~InstanceLock()
{
    release();
}

QString InstanceLock::lockFilePath()
{
    return QDir(runtimeFolder())
        .filePath(QString::fromLatin1(ControlNames::LockName) + QStringLiteral(".lock"));
}

bool InstanceLock::tryAcquire()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct flock lock = wholeFile(F_WRLCK);
    // F_OFD_SETLK does not wait: a lock held through another open file makes it fail at once.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void InstanceLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool InstanceLock::isHeldElsewhere()
{
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock lock = wholeFile(F_WRLCK);
    const bool asked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0;
    ::close(fd);
    // A missing lock file means no holder; otherwise F_OFD_GETLK leaves l_type at F_UNLCK only
    // when nothing would block a write lock.
    return asked && lock.l_type != F_UNLCK;
}
