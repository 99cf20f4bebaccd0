#pragma once

#include <QByteArray>
#include <QByteArrayList>

// One queued job. Names are bytes exactly as the client sent them; they are plain names
// (never a path), checked where they enter the server.
struct SpoolJob
{
    QByteArray controlFile;
    // The last data file that the control file names (the listing and the key use it).
    QByteArray dataFile;
    // Every data file of the job in print order; a job may carry several.
    QByteArrayList dataFiles;
    // The configured printer name, which is also the printer folder's name.
    QByteArray printer;
    qint32 jobNumber = 0;
    QByteArray user = "root";
    QByteArray title;
    // The sending host as its H line names it; may be empty.
    QByteArray host;
    // The data files' total size in bytes when the record was made.
    qint64 size = 0;

    // The data files to print and to delete: the list, or the last data file for a record
    // made without one.
    QByteArrayList printFiles() const
    {
        return dataFiles.isEmpty() ? QByteArrayList{dataFile} : dataFiles;
    }

    bool operator==(const SpoolJob&) const = default;
};
