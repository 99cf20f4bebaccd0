#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The entry that starts the server with the user's session: the systemd user unit
// "pellmar.service" in the unit folder and its enabling link in default.target.wants/. Its
// ExecStart= carries the value text: the server path, then the switches, one blank before
// each.
class AutostartEntry
{
public:
    // $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
    static QString defaultUnitFolder();

    explicit AutostartEntry(QString unitFolder = defaultUnitFolder());

    QString unitFilePath() const;
    QString enablingLinkPath() const;

    // Writes the unit whole and enables it; on failure error names the file and the cause.
    bool write(const QString& serverPath, const QStringList& switches, QString* error) const;
    // The value text; empty when no enabled unit is there; nothing when the unit cannot be
    // read or understood (error says which file and why).
    std::optional<QString> read(QString* error) const;
    // Whether the unit or its link is there.
    bool exists() const;
    // Removes the link and the unit; a missing one is no error.
    bool remove(QString* error) const;

private:
    bool enable(QString* error) const;

    QString m_unitFolder;
};
