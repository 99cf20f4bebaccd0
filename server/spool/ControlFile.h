#pragma once

#include "spool/Tlpdjob.h"

#include <QByteArray>

// Reads a control file (spool folder, printer, control file name) into a new job record:
// title from N and J lines, user from P, data files from the print lines, job number from
// the three characters after "cfA", size from the data files.
Tlpdjob ReadControlFile(const QByteArray& spoolDir, const QByteArray& printer,
                        const QByteArray& controlFile);
