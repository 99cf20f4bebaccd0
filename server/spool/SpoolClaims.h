#pragma once

#include <QByteArray>
#include <QSet>

// The job files that live connections are receiving, by printer and file name. The recovery
// leaves them alone and a second connection may not write over them.
// Owned by the server core; main thread only.
class SpoolClaims
{
public:
    // False when the file is claimed already.
    bool claim(const QByteArray& printer, const QByteArray& fileName);
    void release(const QByteArray& printer, const QByteArray& fileName);
    bool isClaimed(const QByteArray& printer, const QByteArray& fileName) const;

private:
    QSet<QByteArray> m_files;
};
