#include "ServerPathChoice.h"

namespace {

const QString ChosenKey = QStringLiteral("serverPath");
// What the entry named when last seen while the choice stood: only a new entry that names
// another program makes the choice give way.
const QString EntryKey = QStringLiteral("entryPathSeen");

} // namespace

ServerPathChoice::ServerPathChoice()
    : m_settings(QStringLiteral("pellmar"), QStringLiteral("daemonctl"))
{
}

std::optional<QString> ServerPathChoice::current(const QString& entryPath)
{
    m_settings.sync();
    const QString chosen = m_settings.value(ChosenKey).toString();
    if (chosen.isEmpty())
        return std::nullopt;
    if (entryPath == m_settings.value(EntryKey).toString())
        return chosen;
    if (!entryPath.isEmpty() && entryPath != chosen) {
        m_settings.remove(ChosenKey);
        m_settings.remove(EntryKey);
        m_settings.sync();
        return std::nullopt;
    }
    m_settings.setValue(EntryKey, entryPath);
    m_settings.sync();
    return chosen;
}

void ServerPathChoice::choose(const QString& path, const QString& entryPath)
{
    m_settings.setValue(ChosenKey, path);
    m_settings.setValue(EntryKey, entryPath);
    m_settings.sync();
}
