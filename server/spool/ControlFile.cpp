// Placeholder until the spool store lands.
#include "spool/ControlFile.h"

Tlpdjob ReadControlFile(const QByteArray&, const QByteArray& printer, const QByteArray& controlFile)
{
    Tlpdjob job;
    job.ControlFile = controlFile;
    job.Printer = printer;
    return job;
}
