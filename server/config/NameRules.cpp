#include "config/NameRules.h"

#include <algorithm>

namespace NameRules {

namespace {

constexpr const char* DeviceWords[] = {"LPT", "NUL", "CON", "COM"};
constexpr const char* HeaderWords[] = {"SPOOLDIR", "PORT",     "TIMEOUT", "MAXCONN",
                                       "LOGGING",  "PRINTERS", "HOSTS"};

bool isAsciiAlnum(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// The rules both names share: not empty, only the given characters, not led by "-" or
// ".", not too long, no device word.
bool isLegalName(const QString& name, qsizetype maxLength, const QString& extraCharacters)
{
    if (name.isEmpty() || name.size() > maxLength || name.startsWith(u'-') ||
        name.startsWith(u'.') || containsDeviceWord(name))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [&](QChar c) { return isAsciiAlnum(c) || extraCharacters.contains(c); });
}

} // namespace

bool containsDeviceWord(const QString& text)
{
    const QString upper = text.toUpper();
    for (const char* word : DeviceWords) {
        if (upper.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

bool isLegalPrinterName(const QString& name)
{
    return isLegalName(name, 31, QStringLiteral("-."));
}

// "\" for a network path; "/" is this platform's separator for device files.
bool isLegalTypedTarget(const QString& target)
{
    return isLegalName(target, 255, QStringLiteral(" ()-.\\/"));
}

bool isStorableHost(const QString& host)
{
    if (host.isEmpty() || host.startsWith(u' ') || host.contains(u'\r') || host.contains(u'\n') ||
        host.contains(QChar(26)))
        return false;
    for (const char* word : HeaderWords) {
        if (host == QLatin1String(word))
            return false;
    }
    return true;
}

} // namespace NameRules
