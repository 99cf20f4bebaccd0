#pragma once

#include <QByteArray>
#include <QByteArrayList>

class Clock;
class JobList;
class OperatorLog;
class SpoolClaims;

// What a connection is given when its client is accepted; it keeps these for its life.
struct ConnectionContext
{
    // The queue names the connection accepts: system printers, then each printer line's
    // name token with its state prefix.
    QByteArrayList printerNames;
    // The spool folder as it was when the client was accepted.
    QByteArray spoolDir;
    OperatorLog* log = nullptr;
    JobList* jobs = nullptr;
    SpoolClaims* claims = nullptr;
    const Clock* clock = nullptr;
};
