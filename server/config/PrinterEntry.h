#pragma once

#include <QString>

// Readers of one printer line: an optional state prefix ("-" printing disabled, "|" spooling
// disabled, "+" both), the name up to the first blank or TAB, then the print command or
// "|" and a raw target. Every reader takes the name the same way.
namespace PrinterEntry {

// The first character when it is "+", "-" or "|", else the null character.
QChar statePrefix(const QString& line);
// The characters up to the first blank or TAB, a state prefix included.
QString nameToken(const QString& line);
// The name token without one leading state prefix.
QString name(const QString& line);
// Everything after the name token and the blanks and TABs that follow it.
QString body(const QString& line);

bool printingEnabled(const QString& line);
bool spoolingEnabled(const QString& line);

bool isBlankOrTab(QChar c);

} // namespace PrinterEntry
