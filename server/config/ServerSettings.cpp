#include "config/ServerSettings.h"

#include <QDir>

QString ServerSettings::effectiveSpoolDir(const QString& settingsFolder) const
{
    if (!SpoolDir.isEmpty())
        return SpoolDir;
    return QDir(settingsFolder).filePath(QStringLiteral("spool"));
}
