/*
 * Lists the device files under the device folder, one pattern family at a time in a fixed order,
 * with each family's names sorted so their trailing numbers compare as numbers. Each entry is a
 * cleaned full path.
 */
#include "spool/LocalPorts.h"

#include <QDir>

#include <algorithm>

namespace {

// ttyS2 before ttyS10: by the name's letters, then by its trailing number.
bool numberedBefore(const QString& left, const QString& right)
{
    const auto split = [](const QString& name) {
        qsizetype digits = name.size();
        while (digits > 0 && name.at(digits - 1).isDigit())
            --digits;
        // For example, "ttyS10" becomes ("ttyS", 10). A name with no trailing digits gets number
        // 0, because toULongLong of an empty string gives 0.
        return std::make_pair(name.left(digits), name.mid(digits).toULongLong());
    };
    return split(left) < split(right);
}

} // namespace

namespace LocalPorts {

QStringList devices(const QString& deviceFolder)
{
    struct Family
    {
        const char* folder;
        const char* pattern;
    };
    static constexpr Family families[] = {
        {"", "lp*"}, {"usb", "lp*"}, {"", "ttyS*"}, {"", "ttyUSB*"}, {"", "ttyACM*"}};
    QStringList found;
    for (const Family& family : families) {
        // An empty folder member gives a trailing slash, which cleanPath removes from each result.
        const QDir dir(deviceFolder + u'/' + QLatin1String(family.folder));
        // QDir::System is what lists device nodes, since they are not regular files.
        QStringList names = dir.entryList({QLatin1String(family.pattern)},
                                          QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end(), numberedBefore);
        for (const QString& name : names)
            found.append(QDir::cleanPath(dir.filePath(name)));
    }
    return found;
}

} // namespace LocalPorts
