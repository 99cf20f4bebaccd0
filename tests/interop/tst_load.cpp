#include "LpdTestClient.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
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
    const QString lpd = qEnvironmentVariable("PELLMAR_LPD");
    if (lpd.isEmpty())
        QSKIP("the server program is not built (no window library)");
    constexpr int Clients = 16;
    constexpr int JobsPerClient = 50;

    QTemporaryDir home;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString output = home.filePath("output");
    QDir().mkpath(output);
    const quint16 port = TestSupport::freePort();
    QVERIFY(port != 0);
    const QString command = QStringLiteral(PELLMAR_TEST_DATA) + "/interop/record-print.sh";
    // Closed sessions count against the limit until the driver frees them, once a second:
    // a limit above the number of jobs keeps a burst of short connections from being refused.
    TestSupport::writeFile(home.filePath("lpd.ini"),
                           "PORT\r\n" + QByteArray::number(port) + "\r\n\r\nMAXCONN\r\n" +
                               "100000" + "\r\n\r\nPRINTERS\r\nlp " + command.toUtf8() + " %p/%d " +
                               output.toUtf8() + "\r\n\r\nHOSTS\r\n127.0.0.1\r\n");

    const QProcessEnvironment environment =
        TestSupport::serverEnvironment(home.path(), runtime.path());
    QProcess server;
    server.setProcessEnvironment(environment);
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(lpd, {"hide"});
    QVERIFY(server.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(LpdTestClient().connectTo(port), 10000);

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

    const auto printed = [&output] {
        return QString::fromUtf8(TestSupport::readFile(output + "/printed.log"))
            .split('\n', Qt::SkipEmptyParts);
    };
    QTRY_VERIFY_WITH_TIMEOUT(printed().size() >= Clients * JobsPerClient, 120000);
    QStringList names;
    for (const QString& line : printed())
        names << line.section(' ', 0, 0);
    names.sort();
    QCOMPARE(names.size(), Clients * JobsPerClient);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), Clients * JobsPerClient);
    QTRY_COMPARE(QDir(home.filePath("spool/lp")).entryList(QDir::Files), QStringList{});

    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(LoadTest)
#include "tst_load.moc"
