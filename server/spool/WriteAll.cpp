/*
 * Calls write until every byte is out. EINTR retries, a short write moves the pointer on, and an
 * error or a zero-byte write fails.
 */
#include "spool/WriteAll.h"

#include <cerrno>
#include <unistd.h>

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}
