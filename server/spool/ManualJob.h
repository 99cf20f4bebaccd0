#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class JobList;
class SpoolClaims;

// A local file queued by hand for one printer: copied into the printer's folder with a
// control file of its own, as an LPD client would have sent it. Main thread.
class ManualJob
{
public:
    struct Input
    {
        QByteArray spoolDir;
        // The printer's name without its state prefix; also its folder's name.
        QByteArray printer;
        QString sourcePath;
        JobList* jobs = nullptr;
        // Files that live connections are receiving; never written over.
        const SpoolClaims* claims = nullptr;
        std::function<void(const QByteArray&)> log;
    };

    explicit ManualJob(Input input);

    // Copies the file, writes the control file and appends the job. On failure the log has
    // one line naming it, and no file of this job remains.
    bool submit();

    // The job number in at least three digits, then "localhost".
    static QByteArray baseName(int number);

private:
    int freeJobNumber() const;
    bool copySource(const QByteArray& dataPath, qint64* size);
    bool writeControlFile(const QByteArray& controlPath, const QByteArray& base) const;
    void fail(const QByteArray& line) const;
    QByteArray jobPath(const QByteArray& fileName) const;

    Input m_in;
};
