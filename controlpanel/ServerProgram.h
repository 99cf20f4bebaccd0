#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The server program as the control panel sees it: how its path is recognised and where it
// is looked for when nothing names it.
namespace ServerProgram {

// The file name of the server: the last component of a path must be exactly this.
inline constexpr char FileName[] = "lpd";

bool passesNameCheck(const QString& path);

// Where the server is looked for, in this order: beside the control panel (also where an
// install puts both programs), in the server folder of the build tree the control panel was
// built in, and on the installed path.
QStringList searchPaths(const QString& panelFolder);
// The first of the paths that holds a program, else the first path.
QString find(const QStringList& paths);

// Why the path cannot be run as the server: not named like it, missing, no file or not
// executable; nothing when it can.
std::optional<QString> problemWith(const QString& path);

} // namespace ServerProgram
