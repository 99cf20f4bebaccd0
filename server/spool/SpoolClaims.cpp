#include "spool/SpoolClaims.h"

QByteArray SpoolClaims::id(const QByteArray& printer, const QByteArray& fileName)
{
    return printer.toLower() + '/' + fileName;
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
