/*
 * Turns a printer line's print specification into a program and argument words, replacing
 * placeholders within each word. It runs the program with posix_spawn in its own folder and
 * process group, collecting the end of its standard error through a pipe. RunningCommand keeps the
 * running group behind a mutex so another thread can terminate or kill it while the runner waits.
 * Its run counter stops a late kill from reaching a later run. reasonText and saidLines turn the
 * result into log lines.
 */
#include "spool/PrintCommand.h"

#include "log/OperatorLog.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace PrintCommand {

namespace {

bool isBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray withoutLeadingBlanks(const QByteArray& text)
{
    qsizetype at = 0;
    while (at < text.size() && isBlankOrTab(text.at(at)))
        ++at;
    return text.mid(at);
}

Split splitAt(const QByteArray& text, qsizetype at)
{
    // The separator character at "at" is dropped. For example, "lpr -P x" split at 3 gives "lpr"
    // and "-P x".
    return {text.left(at), withoutLeadingBlanks(text.mid(at + 1))};
}

QByteArray absolutePath(const QByteArray& program)
{
    if (program.startsWith('/'))
        return program;
    // A relative program is resolved against the server's current folder at the time of the call.
    return QFile::encodeName(QDir::currentPath()) + '/' + program;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // "/bin/lpr" gives "/bin", and "/lpr", whose slash is at 0, gives "/".
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// What the child needs besides the path: no handle of the server beyond the three
// standard ones (standard error goes to the server, which keeps its end), no input from the
// server's terminal, the signals as a fresh program expects them (the server ignores SIGHUP).
class SpawnSettings
{
public:
    SpawnSettings(const QByteArray& folder, int errorOutput)
    {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0);
        // File actions run in order: standard input is reopened on /dev/null and the pipe's write
        // end is copied onto 2. closefrom then closes the original write end along with every
        // other descriptor from 3 up. Standard output is inherited unchanged.
        posix_spawn_file_actions_adddup2(&m_actions, errorOutput, 2);
        posix_spawn_file_actions_addchdir_np(&m_actions, folder.constData());
        posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
        posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigemptyset(&none);
        // Without an empty mask, the child would inherit whatever signals the spawning thread
        // blocks.
        posix_spawnattr_setsigmask(&m_attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, signal);
        // Ignored signals stay ignored across exec, so these are reset to their default actions
        // explicitly.
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        // A group of its own, so ending it ends whatever it started as well.
        posix_spawnattr_setpgroup(&m_attributes, 0);
        // Without these flags, the mask, default and group settings above are not applied.
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnSettings()
    {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

} // namespace

// A quoted command may hold blanks: "\"/opt/my print\" -x %d" gives "/opt/my print" and "-x %d".
// An unclosed quote splits at the first blank after it. Outside quotes, only a space, not a TAB,
// ends the command.
Split splitSpecification(const QByteArray& specification)
{
    const QByteArray text = withoutLeadingBlanks(specification);
    if (text.startsWith('|'))
        return {text, {}};
    if (text.startsWith('"')) {
        const QByteArray rest = text.mid(1);
        if (const qsizetype quote = rest.indexOf('"'); quote >= 0)
            return splitAt(rest, quote);
        if (const qsizetype blank = rest.indexOf(' '); blank >= 0)
            return splitAt(rest, blank);
        return {rest, {}};
    }
    if (const qsizetype blank = text.indexOf(' '); blank >= 0)
        return splitAt(text, blank);
    return {text, {}};
}

// For example, a "b c" "" gives a, b c and an empty word. A quote sets inWord, which is why an
// empty quoted word is kept. Quotes inside a word join it: ab"c d"e gives "abc de".
QByteArrayList words(const QByteArray& argumentText)
{
    QByteArrayList result;
    QByteArray word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : argumentText) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && isBlankOrTab(c)) {
            if (inWord)
                result.append(word);
            word.clear();
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (inWord)
        result.append(word);
    return result;
}

QByteArray replacePlaceholders(const QByteArray& text, const Placeholders& values)
{
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        // A '%' as the last character sees '\0' as the next character and is copied as it is.
        const char next = at + 1 < text.size() ? text.at(at + 1) : '\0';
        if (text.at(at) != '%' || (next != 'd' && next != 'c' && next != 'p')) {
            result.append(text.at(at));
            continue;
        }
        result.append(next == 'd'   ? values.dataFile
                      : next == 'c' ? values.controlFile
                                    : values.printerDir);
        // This skips the placeholder letter. For example, "%%d" copies the first '%' and then
        // replaces "%d", giving "%" followed by the data file.
        ++at;
    }
    return result;
}

QByteArrayList argumentVector(const QByteArray& argumentText, const Placeholders& values)
{
    QByteArrayList result;
    for (const QByteArray& word : words(argumentText))
        result.append(replacePlaceholders(word, values));
    return result;
}

bool commandExists(const QByteArray& command)
{
    struct stat info = {};
    // stat follows symbolic links. An empty command is rejected without calling stat. Execute
    // permission is not checked.
    return !command.isEmpty() && ::stat(command.constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

quint64 RunningCommand::terminate(Stop why)
{
    std::lock_guard lock(m_lock);
    // m_group is positive only between started and ended.
    if (m_group <= 0)
        return 0;
    m_stop = why;
    ::kill(-m_group, SIGTERM);
    return m_run;
}

void RunningCommand::kill(quint64 run)
{
    std::lock_guard lock(m_lock);
    // When the run has ended or another one has started, the SIGKILL is not sent.
    if (m_group > 0 && m_run == run)
        ::kill(-m_group, SIGKILL);
}

bool RunningCommand::isRunning() const
{
    std::lock_guard lock(m_lock);
    return m_group > 0;
}

quint64 RunningCommand::started(pid_t group)
{
    std::lock_guard lock(m_lock);
    m_group = group;
    m_stop = Stop::None;
    // Pre-increment makes the first run 1, so 0 can mean that none ran.
    return ++m_run;
}

void RunningCommand::ended()
{
    std::lock_guard lock(m_lock);
    // m_stop is left as it is, so lastStop still tells why this run ended until the next started.
    m_group = 0;
}

RunningCommand::Stop RunningCommand::lastStop() const
{
    std::lock_guard lock(m_lock);
    return m_stop;
}

namespace {

// Keeps the end of what the command writes to its standard error.
class ErrorTail
{
public:
    explicit ErrorTail(int fd) : m_fd(fd) {}
    ~ErrorTail() { close(); }
    ErrorTail(const ErrorTail&) = delete;
    ErrorTail& operator=(const ErrorTail&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Waits up to timeoutMs for output and takes what is there; closes at its end.
    void readFor(int timeoutMs)
    {
        pollfd ready{m_fd, POLLIN, 0};
        // poll also returns for a hang-up, and drain then reads the end of the file and closes.
        if (::poll(&ready, 1, timeoutMs) > 0)
            drain();
    }
    void drain()
    {
        char block[4096];
        while (isOpen()) {
            const ssize_t got = ::read(m_fd, block, sizeof block);
            if (got < 0 && errno == EINTR)
                continue;
            // The read end is non-blocking, so an empty pipe gives EAGAIN and leaves the
            // descriptor open for the next poll.
            if (got < 0 && errno == EAGAIN)
                return;
            if (got <= 0) {
                close();
                return;
            }
            m_tail.append(block, got);
            // For example, with 2000 bytes kept and 100 more arriving, the first 52 bytes are
            // dropped.
            if (m_tail.size() > ErrorOutputBytes)
                m_tail.remove(0, m_tail.size() - ErrorOutputBytes);
        }
    }
    QByteArray tail() const { return m_tail; }

private:
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd;
    QByteArray m_tail;
};

// Whether the child has ended, leaving it unreaped, so its process group cannot be taken
// by another process while someone may still signal it.
bool hasEnded(pid_t child, bool block)
{
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so its pid, which is also its group id, cannot be reused
    // until reap.
    const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (::waitid(P_PID, id_t(child), &info, flags) < 0) {
        // Any error other than EINTR counts as ended, so the callers' loops stop.
        if (errno != EINTR)
            return true;
    }
    // With WNOHANG and a running child, si_pid stays 0 from the zeroed info, which gives false.
    return info.si_pid == child;
}

int reap(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

constexpr int ErrorPollMs = 200;

} // namespace

RunResult runPrintCommand(const QByteArray& program, const QByteArrayList& arguments,
                          RunningCommand* control)
{
    // The child starts in the program's folder, so a relative path would no longer lead
    // to the program.
    const QByteArray path = absolutePath(program);
    // argv[0] is the absolute path. The pointers borrow from QByteArrays that outlive the spawn.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.constData()));
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);

    RunResult result;
    int errorPipe[2] = {-1, -1};
    // The read end is non-blocking so drain can return on EAGAIN. dup2 clears close-on-exec on
    // descriptor 2 in the child.
    if (::pipe2(errorPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        result.error = errno;
        return result;
    }
    const SpawnSettings settings(folderOf(path), errorPipe[1]);
    pid_t child = 0;
    const int spawnError = ::posix_spawn(&child, path.constData(), settings.actions(),
                                         settings.attributes(), argv.data(), environ);
    ::close(errorPipe[1]);
    ErrorTail errors(errorPipe[0]);
    if (spawnError != 0) {
        result.error = spawnError;
        return result;
    }
    // The child's pid is its process group id, because setpgroup was given 0.
    if (control)
        control->started(child);
    // Something the command started may hold its standard error open after it ended.
    while (errors.isOpen() && !hasEnded(child, false))
        errors.readFor(ErrorPollMs);
    // This blocks until the end when the pipe closed before the child ended.
    hasEnded(child, true);
    // control forgets the group before reaping, so the group is never signalled after its id could
    // be reused.
    if (control)
        control->ended();
    const int status = reap(child);
    errors.drain();
    result.errorOutput = errors.tail();
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        result.status = result.exitCode == 0 ? RunResult::Succeeded : RunResult::Failed;
    } else {
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.status = RunResult::Failed;
    }
    return result;
}

QByteArray systemErrorText(int error)
{
    return QByteArray::fromStdString(std::generic_category().message(error));
}

QByteArray reasonText(const RunResult& result)
{
    if (result.status == RunResult::NotStarted)
        return systemErrorText(result.error);
    if (result.signal != 0)
        return "signal " + QByteArray::number(result.signal);
    // For example, this gives "signal 15" or "exit code 2".
    return "exit code " + QByteArray::number(result.exitCode);
}

QByteArrayList saidLines(const QByteArray& errorOutput)
{
    // Trailing CRs are removed, empty lines are dropped and at most the last ErrorOutputLines
    // lines are told.
    QByteArrayList lines = errorOutput.right(ErrorOutputBytes).split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    lines.removeAll(QByteArray());
    QByteArrayList said;
    // qMax keeps the start at 0 when there are fewer lines than ErrorOutputLines.
    for (const QByteArray& line : lines.mid(qMax<qsizetype>(0, lines.size() - ErrorOutputLines)))
        said.append("Print command said: " + OperatorLog::escaped(line));
    return said;
}

QByteArrayList reasonLines(const RunResult& result)
{
    return QByteArrayList{"Reason: " + reasonText(result)} + saidLines(result.errorOutput);
}

} // namespace PrintCommand
