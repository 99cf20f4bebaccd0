#pragma once

#include "log/LogCategory.h"

#include <QString>
#include <QStringList>

// The server's settings in memory: the master copy while the server runs, written whole to
// the settings file after every change. Owned by the server core; main thread only (the
// despool worker reads the printer list through the core's lock, never from here).
struct ServerSettings
{
    QString spoolDir;
    QString port = QStringLiteral("515");
    int timeoutMinutes = 1;
    int maxConnections = 10;
    LogSwitches logging;
    QStringList printers;
    QStringList allowedHosts;

    // The folder job files go to: spoolDir, or "spool" beside the settings file when it is
    // empty, so nothing is ever written at the file system's root.
    QString effectiveSpoolDir(const QString& settingsFolder) const;

    bool operator==(const ServerSettings&) const = default;
};

// The settings the operator edits on the Setup dialog's General page.
struct GeneralSettings
{
    QString spoolDir;
    QStringList allowedHosts;
    QString port;
    int timeoutMinutes = 1;
    int maxConnections = 10;
};
