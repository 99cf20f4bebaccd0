#include "spool/SpoolClaims.h"

QByteArray SpoolClaims::id(const QByteArray& printer, const QByteArray& fileName)
{
    // Made several times per received file: one allocation instead of one per part.
    QByteArray key;
    key.reserve(printer.size() + 1 + fileName.size());
    key.append(printer.toLower()).append('/').append(fileName);
    return key;
}

bool SpoolClaims::claim(const QByteArray& printer, const QByteArray& fileName)
{
    const QByteArray key = id(printer, fileName);
    if (m_files.contains(key))
        return false;
    m_files.insert(key);
    return true;
}

void SpoolClaims::release(const QByteArray& printer, const QByteArray& fileName)
{
    m_files.remove(id(printer, fileName));
}

bool SpoolClaims::isClaimed(const QByteArray& printer, const QByteArray& fileName) const
{
    return m_files.contains(id(printer, fileName));
}
