#pragma once

#include <QString>

// The single-instance lock: a lock file "pellmar.lock" in $XDG_RUNTIME_DIR (else
// /tmp/pellmar-<uid>). The server holds it from its first step to its end; the system
// releases it when the process ends, even on a crash.
class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another process holds the lock (or the lock file cannot be made).
    bool tryAcquire();
    void release();
    bool held() const { return m_fd >= 0; }

    // Whether some process holds the lock; tests it without ever taking it.
    static bool isHeldElsewhere();
    static QString lockFilePath();

private:
    int m_fd = -1;
};
