// Rounds (default 3) of 10,000 jobs from 16 concurrent clients against the real server while it
// prints them through a recording command (bench/record-print.sh): jobs per second, jobs lost or
// printed twice, and the server's memory at the start, with the queue full and after each
// round. Memory is flat when a round ends where the one before did, once the operator log
// holds its most lines (after the second round).
// Usage: bench_load LPD_PROGRAM PRINT_SCRIPT [JOBS] [CLIENTS] [ROUNDS]
#include "LpdProcess.h"
#include "LpdTestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

long rssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

QStringList printedNames(const QString& output)
{
    QFile log(output + "/printed.log");
    QStringList names;
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (!line.isEmpty())
                names << QString::fromUtf8(line.split(' ').first());
        }
    }
    return names;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LPD_PROGRAM PRINT_SCRIPT [JOBS] [CLIENTS] [ROUNDS]\n",
                     argv[0]);
        return 2;
    }
    const QString lpd = QString::fromLocal8Bit(argv[1]);
    const QString script = QString::fromLocal8Bit(argv[2]);
    const int jobs = argc > 3 ? std::atoi(argv[3]) : 10000;
    const int clients = argc > 4 ? std::atoi(argv[4]) : 16;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 3;

    LpdProcess server(lpd);
    const QString output = server.home() + "/output";
    QDir().mkpath(output);
    // Closed sessions count against the limit until the driver frees them, once a second.
    ServerSettings settings = LpdProcess::settings({"lp " + script + " %p/%d " + output});
    settings.maxConnections = 100000;
    server.writeSettings(settings);
    server.discardLog();
    if (!server.start()) {
        std::fprintf(stderr, "%s did not start: %s\n", argv[1],
                     qPrintable(server.process().errorString()));
        return 2;
    }
    const quint16 port = server.port();
    const long rssStart = rssKiB(server.process().processId());

    int refusedTotal = 0;
    int jobNumber = 0;
    for (int round = 1; round <= rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        std::atomic<int> refused{0};
        std::vector<std::thread> senders;
        const int first = jobNumber;
        for (int c = 0; c < clients; ++c) {
            senders.emplace_back([&, c] {
                for (int number = first + c; number < first + jobs; number += clients) {
                    if (!LpdTestClient::printJob(port, "lp", number, "user" + QByteArray::number(c),
                                                 "job " + QByteArray::number(number)))
                        ++refused;
                }
            });
        }
        for (std::thread& sender : senders)
            sender.join();
        jobNumber += jobs;
        refusedTotal += refused;
        const double sendSeconds = timer.elapsed() / 1000.0;
        const long rssQueued = rssKiB(server.process().processId());
        while (printedNames(output).size() < jobNumber - refusedTotal && timer.elapsed() < 600000)
            QThread::msleep(200);
        const double drainSeconds = timer.elapsed() / 1000.0;
        // The driver frees the last sessions and the log pane catches up.
        QThread::sleep(6);
        std::printf("round %d: %d jobs from %d clients, refused %d; received in %.1f s "
                    "(%.0f jobs/s), all printed after %.1f s (%.0f jobs/s)\n",
                    round, jobs, clients, refused.load(), sendSeconds, jobs / sendSeconds,
                    drainSeconds, jobs / drainSeconds);
        std::printf("round %d: server memory (VmRSS) with the queue full %ld KiB, at the end "
                    "%ld KiB\n",
                    round, rssQueued, rssKiB(server.process().processId()));
    }
    const QStringList names = printedNames(output);
    const int distinct = int(QSet<QString>(names.begin(), names.end()).size());
    std::printf("server memory at the start: %ld KiB\n", rssStart);
    std::printf("printed %d, distinct %d, lost %d, printed twice %d\n", int(names.size()), distinct,
                jobNumber - refusedTotal - distinct, int(names.size()) - distinct);
    server.terminate(10000);
    return refusedTotal == 0 && distinct == jobNumber && int(names.size()) == jobNumber ? 0 : 1;
}
