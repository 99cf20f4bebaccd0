#include "ui/HelpFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace HelpFile {

QString anchorFor(int context)
{
    switch (context) {
    case GeneralContext:
        return QStringLiteral("IDH_410");
    case PrinterContext:
        return QStringLiteral("IDH_510");
    default:
        return QStringLiteral("main-window");
    }
}

QUrl topicUrl(const QString& anchor)
{
    QFile page(QStringLiteral(":/resources/help.html"));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QString path = folder + QStringLiteral("/pellmar-help.html");
    QSaveFile copy(path);
    if (!QDir().mkpath(folder) || !copy.open(QIODevice::WriteOnly) ||
        copy.write(page.readAll()) < 0 || !copy.commit())
        return {};
    QUrl url = QUrl::fromLocalFile(path);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

} // namespace HelpFile
