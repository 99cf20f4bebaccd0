/*
 * Judges a candidate server path by its last component and its file state. It also builds a fixed
 * list of places around the control panel's folder, and find returns the first place that passes
 * problemWith.
 */
#include "ServerProgram.h"

#include <QDir>
#include <QFileInfo>

namespace ServerProgram {

namespace {

constexpr char InstalledPath[] = "/usr/lib/pellmar/lpd";

} // namespace

bool passesNameCheck(const QString& path)
{
    // section(-1) is the text after the last slash: "/a/lpd" passes, while "/a/lpd/" gives an
    // empty name and fails.
    return path.section(QLatin1Char('/'), -1) == QLatin1String(FileName);
}

QStringList searchPaths(const QString& panelFolder)
{
    const QDir folder(panelFolder);
    // cleanPath folds away "..": a panel in /x/bin yields /x/server/lpd as the second place.
    return {
        QDir::cleanPath(folder.filePath(QLatin1String(FileName))),
        QDir::cleanPath(folder.filePath(QStringLiteral("../server/") + QLatin1String(FileName))),
        QString::fromLatin1(InstalledPath)};
}

QString find(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (!problemWith(path))
            return path;
    }
    // With an empty list, value(0) returns an empty string.
    return paths.value(0);
}

std::optional<QString> problemWith(const QString& path)
{
    const QFileInfo file(path);
    // The checks run in order, and only the first one that fails is reported.
    if (!passesNameCheck(path))
        return QStringLiteral("%1 is not named %2").arg(path, QLatin1String(FileName));
    if (!file.exists())
        return QStringLiteral("%1 does not exist").arg(path);
    if (!file.isFile())
        return QStringLiteral("%1 is not a file").arg(path);
    if (!file.isExecutable())
        return QStringLiteral("%1 is not executable").arg(path);
    return std::nullopt;
}

} // namespace ServerProgram
