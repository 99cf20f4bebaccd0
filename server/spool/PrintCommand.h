#pragma once

#include <QByteArray>
#include <QByteArrayList>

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

enum class RunResult
{
    Succeeded,
    // Ended with a non-zero exit code or by a signal.
    Failed,
    NotStarted,
};

// Starts the program from its path with these arguments, in the program's folder, with
// the server's environment and standard input from /dev/null, and waits for its end
// without a time limit.
RunResult runPrintCommand(const QByteArray& program, const QByteArrayList& arguments);

} // namespace PrintCommand
