#pragma once

#include <QSettings>
#include <QString>

#include <optional>

// The server program the operator chose with the path button. It is kept in daemonctl's own
// settings, so refreshes and later starts keep it, until the autostart entry comes to name
// another program.
class ServerPathChoice
{
public:
    ServerPathChoice();

    // The choice that still holds, given the program the autostart entry names now (empty
    // when it names none); a choice that gives way is forgotten.
    std::optional<QString> current(const QString& entryPath);
    void choose(const QString& path, const QString& entryPath);

private:
    QSettings m_settings;
};
