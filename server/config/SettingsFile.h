#pragma once

#include "config/ServerSettings.h"

#include <QByteArray>
#include <QString>

// The settings file "lpd.ini": header lines, each followed by its value lines, CR LF line
// ends, Ctrl-Z as end of file. It lives in the program's folder, or in $PELLMAR_HOME.
namespace SettingsFile {

inline constexpr char FileName[] = "lpd.ini";

// $PELLMAR_HOME when set, else the folder of the running program.
QString folder();
QString path(const QString& folder);

// Applies the file's text to settings whose defaults are already in place.
void parse(const QByteArray& text, ServerSettings& settings);
// The whole file, in the written layout.
QByteArray compose(const ServerSettings& settings);

// timeoutMinutes := 1, maxConnections := 10, then the file's values; a missing or unreadable file
// leaves the defaults, silently.
void load(const QString& folder, ServerSettings& settings);
// Writes the whole file through a save-then-rename, so a failure never leaves half a file.
bool save(const QString& folder, const ServerSettings& settings, QString* error);

} // namespace SettingsFile
