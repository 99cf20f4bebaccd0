#include "spool/PrintCommand.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
    return {text.left(at), withoutLeadingBlanks(text.mid(at + 1))};
}

QByteArray absolutePath(const QByteArray& program)
{
    if (program.startsWith('/'))
        return program;
    return QFile::encodeName(QDir::currentPath()) + '/' + program;
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// What the child needs besides the path: no handle of the server beyond the three
// standard ones, no input from the server's terminal, the signals as a fresh program
// expects them (the server ignores SIGHUP).
class SpawnSettings
{
public:
    explicit SpawnSettings(const QByteArray& folder)
    {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&m_actions, folder.constData());
        posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
        posix_spawnattr_init(&m_attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
        const char next = at + 1 < text.size() ? text.at(at + 1) : '\0';
        if (text.at(at) != '%' || (next != 'd' && next != 'c' && next != 'p')) {
            result.append(text.at(at));
            continue;
        }
        result.append(next == 'd'   ? values.dataFile
                      : next == 'c' ? values.controlFile
                                    : values.printerDir);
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
    return !command.isEmpty() && ::stat(command.constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

RunResult runPrintCommand(const QByteArray& program, const QByteArrayList& arguments)
{
    // The child starts in the program's folder, so a relative path would no longer lead
    // to the program.
    const QByteArray path = absolutePath(program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.constData()));
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);

    const SpawnSettings settings(folderOf(path));
    pid_t child = 0;
    if (::posix_spawn(&child, path.constData(), settings.actions(), settings.attributes(),
                      argv.data(), environ) != 0)
        return RunResult::NotStarted;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return RunResult::Failed;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? RunResult::Succeeded : RunResult::Failed;
}

} // namespace PrintCommand
