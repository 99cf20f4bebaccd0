/*
 * Writes, reads and removes the systemd user unit that starts the server with the session, and the
 * default.target.wants symlink that enables it. write builds ExecStart through
 * UnitCommandLine::compose, saves the unit with QSaveFile, then calls enable to place the link.
 * read needs both the link and the unit; it finds the single effective ExecStart in the unit text
 * and splits it back into words joined by blanks. exists and remove look at both paths, and a
 * dangling link counts as present.
 */
#include "AutostartEntry.h"

#include "UnitCommandLine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char UnitName[] = "pellmar.service";
constexpr char WantsFolder[] = "default.target.wants";

QString unitText(const QString& execStart)
{
    return QStringLiteral("# Written by daemonctl: starts the Pellmar print server with the "
                          "session.\n"
                          "[Unit]\n"
                          "Description=Pellmar line printer daemon\n"
                          "\n"
                          "[Service]\n"
                          "ExecStart=%1\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=default.target\n")
        .arg(execStart);
}

// Lines ending in a backslash go on in the next line, as the service manager reads them.
QStringList logicalLines(const QString& text)
{
    QStringList lines;
    QString pending;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // Dropping the carriage return lets CRLF files work and lets the backslash test below see
        // a backslash at the true end of the line.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString trimmed = line.trimmed();
        // A comment line is dropped even in the middle of a continuation, and the continuation
        // goes on with the line after it.
        if (trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';')))
            continue;
        if (line.endsWith(QLatin1Char('\\'))) {
            // For example "ExecStart=x\" followed by "y" gives the single line "ExecStart=x y".
            pending += line.chopped(1) + QLatin1Char(' ');
            continue;
        }
        lines << pending + line;
        pending.clear();
    }
    // A backslash on the last line still yields the text gathered so far.
    if (!pending.isEmpty())
        lines << pending;
    return lines;
}

// The one ExecStart= of the [Service] section; an empty assignment clears the earlier ones.
std::optional<QString> execStartOf(const QString& text, QString* error)
{
    QStringList commands;
    QString section;
    for (const QString& line : logicalLines(text)) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            // The header is kept whole with its brackets, so only a line that trims to exactly
            // "[Service]" opens that section.
            section = trimmed;
            continue;
        }
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        // The key is compared after trimming, so "ExecStart = x" counts as well.
        if (section != QLatin1String("[Service]") || equals < 0 ||
            trimmed.left(equals).trimmed() != QLatin1String("ExecStart"))
            continue;
        const QString value = trimmed.mid(equals + 1).trimmed();
        // For example "ExecStart=a", "ExecStart=", "ExecStart=b" leaves only b, which is accepted
        // as one command.
        if (value.isEmpty())
            commands.clear();
        else
            commands << value;
    }
    // After the resets, zero commands or two or more remaining is an error.
    if (commands.size() != 1) {
        *error = commands.isEmpty() ? QStringLiteral("it has no ExecStart= line")
                                    : QStringLiteral("it has more than one ExecStart= line");
        return std::nullopt;
    }
    return commands.first();
}

bool isThere(const QString& path)
{
    // isSymLink catches a dangling link, which QFileInfo::exists reports as absent because it
    // follows the link.
    return QFileInfo(path).isSymLink() || QFileInfo::exists(path);
}

QString systemText()
{
    // errno is read here, so this must be called before anything else can change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool removeIfThere(const QString& path, QString* error)
{
    // unlink removes a link itself, not its target; ENOENT counts as done, so removing twice
    // succeeds.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    *error = QStringLiteral("Cannot remove %1: %2").arg(path, systemText());
    return false;
}

} // namespace

QString AutostartEntry::defaultUnitFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    if (!QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

AutostartEntry::AutostartEntry(QString unitFolder) : m_unitFolder(std::move(unitFolder)) {}

QString AutostartEntry::unitFilePath() const
{
    return m_unitFolder + QLatin1Char('/') + QLatin1String(UnitName);
}

QString AutostartEntry::enablingLinkPath() const
{
    return m_unitFolder + QLatin1Char('/') + QLatin1String(WantsFolder) + QLatin1Char('/') +
           QLatin1String(UnitName);
}

bool AutostartEntry::write(const QString& serverPath, const QStringList& switches,
                           QString* error) const
{
    QString reason;
    const std::optional<QString> execStart =
        UnitCommandLine::compose(serverPath, switches, &reason);
    // Nothing has been written yet, so a command that cannot be composed leaves any existing unit
    // as it was.
    if (!execStart) {
        *error = QStringLiteral("Cannot write %1: %2").arg(unitFilePath(), reason);
        return false;
    }
    if (!QDir().mkpath(m_unitFolder)) {
        *error = QStringLiteral("Cannot create the folder %1").arg(m_unitFolder);
        return false;
    }
    // QSaveFile writes a temporary file and renames it on commit, so a failed write leaves the old
    // unit whole.
    QSaveFile unit(unitFilePath());
    if (!unit.open(QIODevice::WriteOnly) || unit.write(unitText(*execStart).toUtf8()) < 0 ||
        !unit.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(unitFilePath(), unit.errorString());
        return false;
    }
    // The link is made only once the new unit is on disk.
    return enable(error);
}

// The link names the unit by its absolute path, as systemctl enable makes it.
bool AutostartEntry::enable(QString* error) const
{
    const QString link = enablingLinkPath();
    // A link that already names this exact path is kept; symLinkTarget is empty for anything that
    // is not a link, so whatever else sits there is replaced.
    if (QFileInfo(link).symLinkTarget() == unitFilePath())
        return true;
    if (!QDir().mkpath(QFileInfo(link).path())) {
        *error = QStringLiteral("Cannot create the folder %1").arg(QFileInfo(link).path());
        return false;
    }
    // symlink fails when the name is taken, so any old link or file at that name goes first.
    if (!removeIfThere(link, error))
        return false;
    if (::symlink(QFile::encodeName(unitFilePath()).constData(),
                  QFile::encodeName(link).constData()) != 0) {
        *error = QStringLiteral("Cannot create %1: %2").arg(link, systemText());
        return false;
    }
    return true;
}

std::optional<QString> AutostartEntry::read(QString* error) const
{
    // If either the link or the unit is missing the unit is not enabled, and that reads as empty
    // text, not as an error.
    if (!isThere(enablingLinkPath()) || !isThere(unitFilePath()))
        return QString();
    QFile unit(unitFilePath());
    if (!unit.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2").arg(unitFilePath(), unit.errorString());
        return std::nullopt;
    }
    QString reason;
    std::optional<QStringList> words;
    // reason is filled by whichever step fails, execStartOf or UnitCommandLine::split.
    if (const std::optional<QString> execStart =
            execStartOf(QString::fromUtf8(unit.readAll()), &reason))
        words = UnitCommandLine::split(*execStart, &reason);
    if (!words) {
        *error = QStringLiteral("Cannot read %1: %2").arg(unitFilePath(), reason);
        return std::nullopt;
    }
    return words->join(QLatin1Char(' '));
}

bool AutostartEntry::exists() const
{
    return isThere(unitFilePath()) || isThere(enablingLinkPath());
}

bool AutostartEntry::remove(QString* error) const
{
    // The link goes first; if it cannot be removed, && stops and the unit stays.
    return removeIfThere(enablingLinkPath(), error) && removeIfThere(unitFilePath(), error);
}
