// 10,000 jobs from 16 concurrent clients against the real server while it prints them through
// a recording command: jobs per second, jobs lost or printed twice, and the server's memory
// before, at the peak of the queue and at the end.
// Usage: bench_load LPD_PROGRAM PRINT_SCRIPT [JOBS] [CLIENTS]
#include "LpdTestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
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
        std::fprintf(stderr, "usage: %s LPD_PROGRAM PRINT_SCRIPT [JOBS] [CLIENTS]\n", argv[0]);
        return 2;
    }
    const QString lpd = QString::fromLocal8Bit(argv[1]);
    const QString script = QString::fromLocal8Bit(argv[2]);
    const int jobs = argc > 3 ? std::atoi(argv[3]) : 10000;
    const int clients = argc > 4 ? std::atoi(argv[4]) : 16;

    QTemporaryDir home;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString output = home.filePath("output");
    QDir().mkpath(output);
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::AnyIPv4, 0);
        port = probe.serverPort();
    }
    // Closed sessions count against the limit until the driver frees them, once a second.
    QFile settings(home.filePath("lpd.ini"));
    settings.open(QIODevice::WriteOnly);
    settings.write("PORT\r\n" + QByteArray::number(port) + "\r\n\r\nMAXCONN\r\n" +
                   "100000" + "\r\n\r\nPRINTERS\r\nlp " + script.toUtf8() +
                   " %p/%d " + output.toUtf8() + "\r\n\r\nHOSTS\r\n127.0.0.1\r\n");
    settings.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PELLMAR_HOME", home.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    QProcess server;
    server.setProcessEnvironment(environment);
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(lpd, {"hide"});
    server.waitForStarted();
    for (int attempt = 0; attempt < 100 && !LpdTestClient().connectTo(port); ++attempt)
        QThread::msleep(100);
    const long rssStart = rssKiB(server.processId());

    QElapsedTimer timer;
    timer.start();
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int c = 0; c < clients; ++c) {
        senders.emplace_back([&, c] {
            for (int number = c; number < jobs; number += clients) {
                if (!LpdTestClient::printJob(port, "lp", number, "user" + QByteArray::number(c),
                                             "job " + QByteArray::number(number)))
                    ++refused;
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    const double sendSeconds = timer.elapsed() / 1000.0;
    const long rssQueued = rssKiB(server.processId());

    while (printedNames(output).size() < jobs - refused && timer.elapsed() < 600000)
        QThread::msleep(200);
    const double drainSeconds = timer.elapsed() / 1000.0;
    QThread::sleep(6);
    const long rssEnd = rssKiB(server.processId());
    const QStringList names = printedNames(output);
    const int distinct = int(QSet<QString>(names.begin(), names.end()).size());

    std::printf("jobs sent: %d from %d clients, refused %d\n", jobs, clients, refused.load());
    std::printf("received in %.1f s (%.0f jobs/s); all printed after %.1f s (%.0f jobs/s)\n",
                sendSeconds, jobs / sendSeconds, drainSeconds, jobs / drainSeconds);
    std::printf("printed %d, distinct %d, lost %d, printed twice %d\n", int(names.size()),
                distinct, jobs - refused - distinct, int(names.size()) - distinct);
    std::printf("server memory (VmRSS): start %ld KiB, queue full %ld KiB, end %ld KiB\n",
                rssStart, rssQueued, rssEnd);
    server.terminate();
    server.waitForFinished(10000);
    return refused == 0 && distinct == jobs && int(names.size()) == jobs ? 0 : 1;
}
