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
    // System printers without a printer line, whose folders may hold jobs too. Asked only
    // when the spool folder holds something no printer line names: asking loads the CUPS
    // library and waits for the scheduler.
    std::function<QByteArrayList()> systemPrinters;
    QByteArray spoolDir;
    JobList* jobs = nullptr;
    // Files that live connections are receiving: never deleted, unlocked or queued here.
    const SpoolClaims* claims = nullptr;
    std::function<void(const QByteArray&)> log;
};

// The recovery: queues the jobs left in the spool folder and removes control files whose
// data is gone. Main thread.
void recoverSpooledJobs(const RecoveryInput& input);
