#pragma once

#include <QString>
#include <QStringList>

// The server program as the control panel sees it: how its path is recognised, where it is
// looked for first, and how it is started.
namespace ServerProgram {

// The file name of the server: the last component of a path must be exactly this.
inline constexpr char FileName[] = "lpd";

bool passesNameCheck(const QString& path);
// The server beside the control panel's own program.
QString besideControlPanel();
// Starts the server detached, in the control panel's current folder, with "open" and the
// given switches as separate arguments; nothing waits for it or looks at the outcome.
void start(const QString& path, const QStringList& switches);

} // namespace ServerProgram
