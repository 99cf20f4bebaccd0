#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QStringList>

#include <functional>

class JobList;
class SpoolClaims;

struct RecoveryInput
{
    // The printer lines, in list order, disabled printers included.
    QStringList printerLines;
    // System printers without a printer line, whose folders may hold jobs too.
    QByteArrayList systemPrinters;
    QByteArray spoolDir;
    JobList* jobs = nullptr;
    // Files that live connections are receiving: never deleted, unlocked or queued here.
    const SpoolClaims* claims = nullptr;
    std::function<void(const QByteArray&)> log;
};

// The recovery: queues the jobs left in the spool folder and removes control files whose
// data is gone. Main thread.
void recoverSpooledJobs(const RecoveryInput& input);
