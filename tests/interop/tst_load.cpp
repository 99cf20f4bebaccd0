#include "LpdProcess.h"
#include "LpdTestClient.h"
#include "TestSupport.h"

#include <QDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

// Many concurrent clients against the real server while it prints: no job lost, none printed
// twice. bench/bench_load runs the full-size version and reports the server's memory.
class LoadTest : public QObject
{
    Q_OBJECT

private slots:
    void concurrentClientsWhilePrinting();
};

void LoadTest::concurrentClientsWhilePrinting()
{
    if (LpdProcess::builtProgram().isEmpty())
        QSKIP("the server program is not built (no window library)");
    constexpr int Clients = 16;
    constexpr int JobsPerClient = 50;

    LpdProcess server;
    // Closed sessions count against the limit until the driver frees them, once a second:
    // a limit above the number of jobs keeps a burst of short connections from being refused.
    ServerSettings settings = server.recordingSettings();
    settings.maxConnections = 100000;
    server.writeSettings(settings);
    // The clients below block this thread: a log nobody reads would fill its pipe.
    server.discardLog();
    QVERIFY(server.start());
    const quint16 port = server.port();

    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            for (int j = 0; j < JobsPerClient; ++j) {
                const int number = c * JobsPerClient + j;
                if (!LpdTestClient::printJob(port, "lp", number, "user" + QByteArray::number(c),
                                             "job " + QByteArray::number(number)))
                    ++failures;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    QCOMPARE(failures.load(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(server.printed().size() >= Clients * JobsPerClient, 120000);
    QStringList names;
    for (const QString& line : server.printed())
        names << line.section(' ', 0, 0);
    names.sort();
    QCOMPARE(names.size(), Clients * JobsPerClient);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), Clients * JobsPerClient);
    QTRY_COMPARE(server.spoolFiles(), QStringList{});

    QVERIFY(server.terminate(10000));
}

QTEST_GUILESS_MAIN(LoadTest)
#include "tst_load.moc"
