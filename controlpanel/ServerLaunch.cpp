/*
 * Forks and execs the server, and learns of a failed exec through a close-on-exec pipe. Each
 * started child goes into m_children, and a 100 ms timer polls that list with non-blocking waitpid
 * while any child is still watched. A child that ends within WatchMs of its start is reported
 * through endedEarly. One still alive at its deadline is reported through startedFine. Children
 * that are no longer watched stay in the list until a later collect call reaps them.
 */
#include "ServerLaunch.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WatchTickMs = 100;

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString outcomeOf(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return QStringLiteral("signal %1 (%2)")
            .arg(signal)
            .arg(QString::fromLocal8Bit(strsignal(signal)));
    }
    return QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
}

// Runs in the forked child, where only async-signal-safe calls are allowed: a failed exec
// sends its errno through the pipe, which a successful exec closes unwritten.
[[noreturn]] void execInChild(char* const* argv, int reportFd)
{
    ::setsid();
    ::execv(argv[0], argv);
    // errno is saved before write can change it, and the 127 exit status is only seen by the
    // parent's waitpid.
    const int code = errno;
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &code, sizeof code);
    ::_exit(127);
}

} // namespace

ServerLaunch::ServerLaunch(QObject* parent) : QObject(parent), m_watchTimer(this)
{
    m_watchTimer.setInterval(WatchTickMs);
    connect(&m_watchTimer, &QTimer::timeout, this, &ServerLaunch::collect);
}

bool ServerLaunch::start(const QString& program, const QStringList& arguments, QString* error)
{
    // Everything the child needs is made before the fork.
    QList<QByteArray> words{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words << argument.toLocal8Bit();
    // The argv entries point into the buffers of words, which stay alive until start returns, so
    // they are still valid in the child after the fork.
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int report[2];
    // O_CLOEXEC makes a successful exec close the child's write end, so the parent's read returns
    // 0 bytes instead of blocking.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = systemText(errno);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0)
        execInChild(argv.data(), report[1]);
    // errno is taken right after fork because the close on the next line may overwrite it.
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        *error = systemText(forkError);
        return false;
    }
    int execError = 0;
    ssize_t got;
    do {
        // The read blocks until the child either execs or writes its errno; reads interrupted by a
        // signal are retried.
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // Only a full int means the exec failed; the child then _exits, and waitpid reaps it so no
    // zombie is left.
    if (got == ssize_t(sizeof execError)) {
        ::waitpid(pid, nullptr, 0);
        *error = systemText(execError);
        return false;
    }
    // The watch deadline is WatchMs (2000 ms) from now.
    m_children.append(Child{pid, program, QDeadlineTimer(WatchMs), true});
    updateWatchTimer();
    return true;
}

void ServerLaunch::stopWatching()
{
    for (Child& child : m_children)
        child.watched = false;
    updateWatchTimer();
}

void ServerLaunch::collect()
{
    // The reports come last: one may open a modal box, in which this runs again.
    QList<Child> remaining;
    QStringList startedFine;
    QList<std::pair<QString, QString>> endedEarly;
    // Each child is taken by value, and the possibly changed copy is what goes into remaining.
    for (Child child : m_children) {
        int status = 0;
        // A child that was reaped leaves the list, and it is reported only if it was still being
        // watched.
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            if (child.watched)
                endedEarly.append({child.program, outcomeOf(status)});
            continue;
        }
        // Example: for a child started at time t, the first tick after t+2000 ms moves it to
        // startedFine and stops its watch.
        if (child.watched && child.watchedUntil.hasExpired()) {
            child.watched = false;
            startedFine << child.program;
        }
        remaining << child;
    }
    // The list is replaced before any signal is emitted, so a reentrant collect sees children that
    // were already handled as gone and does not report them twice.
    m_children = remaining;
    updateWatchTimer();
    for (const QString& program : startedFine)
        emit this->startedFine(program);
    for (const auto& [program, outcome] : endedEarly)
        emit this->endedEarly(program, outcome);
}

void ServerLaunch::updateWatchTimer()
{
    const bool watching = std::any_of(m_children.cbegin(), m_children.cend(),
                                      [](const Child& child) { return child.watched; });
    // The timer runs only while at least one child is watched.
    if (!watching)
        m_watchTimer.stop();
    else if (!m_watchTimer.isActive())
        m_watchTimer.start();
}
