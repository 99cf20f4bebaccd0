#pragma once

#include <QByteArray>

// A job file being written, by its byte path, straight to the file system: no buffering of
// its own, so each write hands the caller's whole block to the kernel. Closes on destruction.
class JobFile
{
public:
    JobFile() = default;
    ~JobFile();
    JobFile(const JobFile&) = delete;
    JobFile& operator=(const JobFile&) = delete;

    // Creates or empties the file; never follows a link planted under its name.
    bool open(const QByteArray& path);
    // Opens an existing file to add to its end.
    bool openForAppend(const QByteArray& path);
    bool isOpen() const { return m_fd >= 0; }
    // Writes all bytes; a failure at any point is a failure of the whole write.
    bool write(const char* data, qint64 size);
    // False when the system reports a failure on closing (data that never reached the disk).
    bool close();

    // An empty file (a lock file), closed at once.
    static bool createEmpty(const QByteArray& path);
    // The folder and any missing parents.
    static bool makeDirectories(const QByteArray& path);

private:
    int m_fd = -1;
};
