/*
 * Keeps the set of claimed job files as keys from SpoolPaths::fileKey, so the printer name's
 * letter case is ignored and the file name's is not. A second claim of the same file fails until
 * release removes the key.
 */
#include "spool/SpoolClaims.h"

#include "spool/SpoolPaths.h"

bool SpoolClaims::claim(const QByteArray& printer, const QByteArray& fileName)
{
    const QByteArray key = SpoolPaths::fileKey(printer, fileName);
    if (m_files.contains(key))
        return false;
    m_files.insert(key);
    return true;
}

void SpoolClaims::release(const QByteArray& printer, const QByteArray& fileName)
{
    m_files.remove(SpoolPaths::fileKey(printer, fileName));
}

bool SpoolClaims::isClaimed(const QByteArray& printer, const QByteArray& fileName) const
{
    return m_files.contains(SpoolPaths::fileKey(printer, fileName));
}
