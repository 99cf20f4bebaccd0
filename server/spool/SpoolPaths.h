#pragma once

#include "spool/SpoolJob.h"

#include <QByteArray>

// Paths of job files: spool folder, printer folder, file name. Always built from the spool
// folder of the moment, as bytes, so names reach the file system exactly as sent.
namespace SpoolPaths {

QByteArray printerDir(const QByteArray& spoolDir, const QByteArray& printer);
QByteArray jobFile(const QByteArray& spoolDir, const QByteArray& printer,
                   const QByteArray& fileName);

// The key of one job file in the server's indexes. Printer names are matched ignoring letter
// case everywhere; file names are exact. The claims and the job list must agree on it.
QByteArray fileKey(const QByteArray& printer, const QByteArray& fileName);

// Not empty, not "." or "..", no "/", no NUL or other control character: the only names
// that may become a path component.
bool isPlainName(const QByteArray& name);

// Deletes the job's control file, then its data files; failures are ignored.
void removeJobFiles(const QByteArray& spoolDir, const SpoolJob& job);
bool removeFile(const QByteArray& path);
bool exists(const QByteArray& path);

} // namespace SpoolPaths
