#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The command line of a systemd unit's ExecStart=, written and read back by the rules of
// systemd.service(5) "Command lines" and systemd.syntax(7) "Quoting". The program path gets
// no variable expansion there, its arguments do; "%" starts a specifier everywhere.
namespace UnitCommandLine {

// The line for an absolute program path and its arguments; nothing when systemd could not
// run it as given (error says why).
std::optional<QString> compose(const QString& program, const QStringList& arguments,
                               QString* error);

// The program and its arguments; nothing for a line that names no single absolute program
// or that leaves its meaning to the service manager (specifiers, variables, more than one
// command).
std::optional<QStringList> split(const QString& line, QString* error);

} // namespace UnitCommandLine
