/*
 * Resolves the job folder, falling back beside the settings file when unset.
 */
#include "config/ServerSettings.h"

#include <QDir>

QString ServerSettings::effectiveSpoolDir(const QString& settingsFolder) const
{
    if (!spoolDir.isEmpty())
        return spoolDir;
    return QDir(settingsFolder).filePath(QStringLiteral("spool"));
}
