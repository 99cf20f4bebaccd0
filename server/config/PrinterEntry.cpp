/*
 * Splits one printer line into its state prefix, name and body, and reads the two switches from
 * the prefix. Both name and body start from nameToken, so a prefix stays inside the token, and
 * body always skips past it whether a prefix is there or not.
 */
#include "config/PrinterEntry.h"

namespace PrinterEntry {

bool isBlankOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QChar statePrefix(const QString& line)
{
    if (line.isEmpty())
        return {};
    const QChar first = line.front();
    if (first == QLatin1Char('+') || first == QLatin1Char('-') || first == QLatin1Char('|'))
        return first;
    return {};
}

QString nameToken(const QString& line)
{
    qsizetype end = 0;
    while (end < line.size() && !isBlankOrTab(line.at(end)))
        ++end;
    return line.left(end);
}

QString name(const QString& line)
{
    const QString token = nameToken(line);
    // A leading "+", "-" or "|" is dropped once: "+lp" gives "lp", and a token of just "-" gives
    // an empty name.
    return statePrefix(token).isNull() ? token : token.mid(1);
}

QString body(const QString& line)
{
    qsizetype at = nameToken(line).size();
    while (at < line.size() && isBlankOrTab(line.at(at)))
        ++at;
    return line.mid(at);
}

bool printingEnabled(const QString& line)
{
    const QChar prefix = statePrefix(line);
    // No prefix or "|" leaves printing on; "-" and "+" turn it off.
    return prefix.isNull() || prefix == QLatin1Char('|');
}

bool spoolingEnabled(const QString& line)
{
    const QChar prefix = statePrefix(line);
    return prefix.isNull() || prefix == QLatin1Char('-');
}

} // namespace PrinterEntry
