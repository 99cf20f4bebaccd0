#pragma once

#include <QByteArray>
#include <QByteArrayList>

// One queued job. Names are bytes exactly as the client sent them; they are plain names
// (never a path), checked where they enter the server.
struct Tlpdjob
{
    QByteArray ControlFile;
    // The last data file that the control file names (the listing and the key use it).
    QByteArray DataFile;
    // Every data file of the job in print order; a job may carry several.
    QByteArrayList DataFiles;
    // The configured printer name, which is also the printer folder's name.
    QByteArray Printer;
    qint32 JobNumber = 0;
    QByteArray User = "root";
    QByteArray Title;
    // The data files' total size in bytes when the record was made.
    qint64 Size = 0;

    bool operator==(const Tlpdjob&) const = default;
};
