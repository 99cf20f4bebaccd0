#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <mutex>
#include <sys/types.h>

// The print command of a printer line: where the program ends and its arguments begin, how
// the arguments become words, and the start of the program. Nothing here goes through a
// shell, so a file name a client sent can only ever be one argument.
namespace PrintCommand {

struct Split
{
    QByteArray command;
    QByteArray arguments;
};

// Splits a print specification (the line after the printer name and its blanks) into the
// command text and the argument text. A text that begins with "|" is a raw target and
// stays whole.
Split splitSpecification(const QByteArray& specification);

// The argument text as words: blanks and TABs separate words, double quotes group and are
// removed; "" is an empty word.
QByteArrayList words(const QByteArray& argumentText);

struct Placeholders
{
    QByteArray dataFile;
    QByteArray controlFile;
    QByteArray printerDir;
};

// Replaces "%d", "%c" and "%p" from left to right in one pass; replaced text is never
// read again, so a file name holding "%d" stays as it is.
QByteArray replacePlaceholders(const QByteArray& text, const Placeholders& values);

// The words of the argument text with the placeholders replaced in each.
QByteArrayList argumentVector(const QByteArray& argumentText, const Placeholders& values);

// Whether the command text names an existing file (not a folder).
bool commandExists(const QByteArray& command);

struct RunResult
{
    enum Status
    {
        Succeeded,
        // Ended with a non-zero exit code or by a signal.
        Failed,
        NotStarted,
    };
    Status status = NotStarted;
    // The exit code when it ended by itself, -1 otherwise.
    int exitCode = -1;
    // The signal that ended it, 0 for none.
    int signal = 0;
    // Why it could not be started (an errno value).
    int error = 0;
    // The end of what it wrote to its standard error, at most ErrorOutputBytes.
    QByteArray errorOutput;

    bool operator==(Status other) const { return status == other; }
};

// How much of a command's standard error is kept, and how many of its last lines are told.
constexpr qsizetype ErrorOutputBytes = 2048;
constexpr qsizetype ErrorOutputLines = 5;

// A print command while it runs, so another thread can end it. The command runs in a
// process group of its own; ending it ends the whole group, so nothing it started stays.
class RunningCommand
{
public:
    enum class Stop
    {
        None,
        // The operator cancelled it: its job is held.
        Cancelled,
        // The server is going away: its job stays for the next start.
        Interrupted,
    };

    // Sends SIGTERM to the group of the command that runs, if one does, and remembers why.
    // Returns the number of that run (0: none ran), for kill().
    quint64 terminate(Stop why);
    // Sends SIGKILL to the group, if the same run is still going.
    void kill(quint64 run);
    bool isRunning() const;

    // The runner's side.
    quint64 started(pid_t group);
    void ended();
    // Why the last run was ended, None when it ended by itself.
    Stop lastStop() const;

private:
    mutable std::mutex m_lock;
    pid_t m_group = 0;
    quint64 m_run = 0;
    Stop m_stop = Stop::None;
};

// Starts the program from its path with these arguments, in the program's folder, with
// the server's environment and standard input from /dev/null, in a process group of its
// own, and waits for its end without a time limit, keeping the end of its standard error.
// control, when given, learns of the run so that another thread can end it.
RunResult runPrintCommand(const QByteArray& program, const QByteArrayList& arguments,
                          RunningCommand* control = nullptr);

// The log lines that say why a run failed: "Reason: " with the exit code, the signal or
// the system's error text, then the last lines the command wrote to its standard error.
QByteArrayList reasonLines(const RunResult& result);
// The short reason, as the job's state shows it.
QByteArray reasonText(const RunResult& result);
// The last lines of a command's standard error as "Print command said: " lines, control
// characters escaped.
QByteArrayList saidLines(const QByteArray& errorOutput);
// The system's text for an errno value.
QByteArray systemErrorText(int error);

} // namespace PrintCommand
