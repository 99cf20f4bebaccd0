#include "ServerProgram.h"

#include "common/ControlNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace ServerProgram {

bool passesNameCheck(const QString& path)
{
    return path.section(QLatin1Char('/'), -1) == QLatin1String(FileName);
}

QString besideControlPanel()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(FileName);
}

void start(const QString& path, const QStringList& switches)
{
    QProcess::startDetached(path,
                            QStringList{QString::fromLatin1(ControlNames::SwitchOpen)} + switches,
                            QDir::currentPath());
}

} // namespace ServerProgram
