#pragma once

#include "spool/SpoolJob.h"

#include <QByteArray>
#include <QSet>

// Reads a control file (spool folder, printer, control file name) into a new job record:
// title from N and J lines, user from P, data files from the print lines, job number from
// the three characters after "cf" and its letter, size from the data files.
// A control file that cannot be read gives the record made so far and sets *readable to
// false; nothing is thrown or logged, the caller decides.
SpoolJob readControlFile(const QByteArray& spoolDir, const QByteArray& printer,
                         const QByteArray& controlFile, bool* readable = nullptr);
// The same record without the size: the data files are not looked at.
SpoolJob readControlLines(const QByteArray& spoolDir, const QByteArray& printer,
                          const QByteArray& controlFile, bool* readable = nullptr);

// Whether a print line's operand may name a data file: a plain name without the characters
// \ " ? * (a colon is an ordinary file-name character here).
bool isDataFileName(const QByteArray& name);

// Reads a control file's lines as its bytes arrive, so a file just received is never read
// back from disk. finish() gives the record readControlLines gives.
class ControlFileReader
{
public:
    ControlFileReader(const QByteArray& printer, const QByteArray& controlFile);

    void feed(const char* data, qsizetype size);
    SpoolJob finish();

private:
    void endLine();
    void takeLine(const QByteArray& line);
    void addDataFile(const QByteArray& name);

    SpoolJob m_job;
    QSet<QByteArray> m_seen;
    QByteArray m_line;
    bool m_overlong = false;
    bool m_ended = false;
};
