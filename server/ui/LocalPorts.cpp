/*
 * Lists the device nodes under deviceFolder that may be local printer ports. Each family is
 * searched in the order it is listed, and its own matches are sorted numerically, so lp2 comes
 * before lp10.
 */
#include "ui/LocalPorts.h"

#include <QCollator>
#include <QDir>

#include <algorithm>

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
    QCollator numeric;
    numeric.setNumericMode(true);
    QStringList found;
    for (const Family& family : families) {
        // An empty family folder yields a trailing slash, which cleanPath removes from each
        // result.
        const QDir dir(deviceFolder + u'/' + QLatin1String(family.folder));
        QStringList names = dir.entryList({QLatin1String(family.pattern)},
                                          QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end(), numeric);
        for (const QString& name : names)
            found.append(QDir::cleanPath(dir.filePath(name)));
    }
    return found;
}

} // namespace LocalPorts
