#pragma once

#include <QString>

// What the Setup dialog lets through into the settings: printer names, raw targets typed by
// hand, host entries and spool folder names. Pure rules, so they are tested as tables.
namespace NameRules {

// True when the text holds LPT, NUL, CON or COM in any case.
bool containsDeviceWord(const QString& text);
// 1 to 31 of A-Z, a-z, 0-9, "-" and ".", not led by "-" or ".", no device word.
bool isLegalPrinterName(const QString& name);
// A raw target typed by hand: a queue name, a network path or a device file.
bool isLegalTypedTarget(const QString& target);
// What the settings file can hold back as a host line.
bool isStorableHost(const QString& host);

} // namespace NameRules
