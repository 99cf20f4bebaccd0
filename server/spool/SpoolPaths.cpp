/*
 * Joins spool folder, printer and file names with '/' into paths and index keys, and removes or
 * tests files through unlink and stat. The joiners take their parts as given; isPlainName is the
 * separate check for a part.
 */
#include "spool/SpoolPaths.h"

#include <sys/stat.h>
#include <unistd.h>

namespace SpoolPaths {

QByteArray printerDir(const QByteArray& spoolDir, const QByteArray& printer)
{
    return spoolDir + '/' + printer;
}

QByteArray jobFile(const QByteArray& spoolDir, const QByteArray& printer,
                   const QByteArray& fileName)
{
    // Made for every file of every job: one allocation instead of one per part.
    QByteArray path;
    // The 2 is for the two slashes. For example, "/var/spool" (10) plus "lp" (2) plus "dfA001h"
    // (7) plus 2 reserves 21 bytes, the exact final length.
    path.reserve(spoolDir.size() + printer.size() + fileName.size() + 2);
    path.append(spoolDir).append('/').append(printer).append('/').append(fileName);
    return path;
}

QByteArray fileKey(const QByteArray& printer, const QByteArray& fileName)
{
    // Made several times per received file: one allocation for the key.
    QByteArray key;
    key.reserve(printer.size() + 1 + fileName.size());
    // "LP" and "lp" both give "lp/cfA001".
    key.append(printer.toLower()).append('/').append(fileName);
    return key;
}

bool isPlainName(const QByteArray& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 cover NUL and the other control characters, and 0x7f is DEL. Bytes of
        // 0x80 and above pass, so UTF-8 names are allowed.
        if (c == '/' || byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

bool removeFile(const QByteArray& path)
{
    return ::unlink(path.constData()) == 0;
}

bool exists(const QByteArray& path)
{
    struct stat info
    {
    };
    return ::stat(path.constData(), &info) == 0;
}

void removeJobFiles(const QByteArray& spoolDir, const SpoolJob& job)
{
    removeFile(jobFile(spoolDir, job.printer, job.controlFile));
    for (const QByteArray& data : job.printFiles()) {
        // An empty name would make the path end at the printer folder, so it is skipped.
        if (!data.isEmpty())
            removeFile(jobFile(spoolDir, job.printer, data));
    }
}

} // namespace SpoolPaths
