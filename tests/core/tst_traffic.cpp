#include "LpdTestClient.h"
#include "ScriptedClient.h"
#include "TestCore.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "WireClient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QByteArray Ack(1, '\0');
const QByteArray Zero(1, '\0');

QByteArray controlFile(const QByteArray& number, const QByteArray& printLines)
{
    return "Hhost\nPann\nNjob " + number + "\n" + printLines;
}

// Command 2 and a complete control file naming dfA<number>host, each step acknowledged.
bool startJob(WireClient& client, const QByteArray& number)
{
    const QByteArray control = controlFile(number, "ldfA" + number + "host\n");
    qsizetype replies = 0;
    for (const QByteArray& step :
         {QByteArray("\x02lp\n"),
          "\x02" + QByteArray::number(control.size()) + " cfA" + number + "host\n",
          control + Zero}) {
        if (!client.send(step) || !client.waitForBytes(++replies))
            return false;
    }
    return client.received() == QByteArray(3, '\0');
}

QByteArrayList jobFiles(TestServer& server)
{
    QByteArrayList files = server.spoolFiles("lp");
    files.removeIf([](const QByteArray& name) { return name.startsWith("printed"); });
    return files;
}

} // namespace

// Traffic as real clients make it: more clients than the limit, clients polling the queue,
// broken connections, idle ones, refusals, one fast sender beside others, IPv6.
class TrafficTest : public QObject
{
    Q_OBJECT

private slots:
    void elevenJobsInARowAreAllTaken();
    void clientsBeyondTheLimitWaitTheirTurn();
    void pollingClientDoesNotHoldOffPrinting();
    void brokenConnectionDropsTheFileItCut_data();
    void brokenConnectionDropsTheFileItCut();
    void idleTimeoutDropsWhatIsUnfinished_data();
    void idleTimeoutDropsWhatIsUnfinished();
    void controlFileWithoutPrintLinesSurvivesARestart();
    void refusalsEndInOrder_data();
    void refusalsEndInOrder();
    void listingIsAnsweredWhileAJobStreamsIn();
    void ipv6Clients_data();
    void ipv6Clients();
};

// The default limit of 10 and a client that sends its jobs one after the other: sessions
// that have closed no longer count.
void TrafficTest::elevenJobsInARowAreAllTaken()
{
    TestServer server;
    for (int job = 1; job <= 11; ++job) {
        WireClient client;
        QVERIFY2(client.connectTo(QHostAddress::LocalHost, server.port()),
                 qPrintable(QString("job %1 refused").arg(job)));
        QVERIFY(startJob(client, QByteArray::number(job).rightJustified(3, '0')));
        QVERIFY(client.send("\x03"
                            "4 dfA" +
                            QByteArray::number(job).rightJustified(3, '0') + "host\n"));
        QVERIFY(client.waitForBytes(4));
        QVERIFY(client.send("data" + Zero));
        QVERIFY(client.waitForBytes(5));
        QCOMPARE(client.received(), QByteArray(5, '\0'));
        client.close();
        QVERIFY(server.waitForClosedSessions(job));
    }
    QCOMPARE(server.core().jobs().count(), 11);
    QCOMPARE(server.logCount("Connection limit reached - throttled"), 0);
    QCOMPARE(server.core().sessionCount(), 0);
}

// Six clients arrive together at a limit of two: two are served, the others wait in the
// listen queue (none is refused) and each is taken as soon as an earlier one closes.
void TrafficTest::clientsBeyondTheLimitWaitTheirTurn()
{
    TestServer::Options options;
    options.maxConn = 2;
    TestServer server(options);
    QSignalSpy counts(&server.core(), &ServerCore::sessionCountChanged);
    std::vector<std::unique_ptr<WireClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<WireClient>());
        QVERIFY(clients.back()->connectTo(QHostAddress::LocalHost, server.port()));
        QVERIFY(clients.back()->send("\x02lp\n"));
    }
    QVERIFY(clients[0]->waitForBytes(1));
    QVERIFY(clients[1]->waitForBytes(1));
    QVERIFY(server.waitForLog("Receive job for lp...", 2));
    QCOMPARE(server.logCount("Connection limit reached - throttled"), 1);
    QCOMPARE(server.core().sessionCount(), 2);
    QVERIFY(server.core().isListening());
    QVERIFY(!server.core().isAccepting());
    QCOMPARE(server.logCount("Receive job for lp..."), 2);
    for (int i = 2; i < 6; ++i)
        QVERIFY(clients[i]->received().isEmpty());

    for (int i = 0; i < 6; ++i) {
        QVERIFY2(clients[i]->waitForBytes(1), qPrintable(QString("client %1").arg(i)));
        QCOMPARE(clients[i]->received(), Ack);
        clients[i]->close();
        QVERIFY(server.waitForClosedSessions(i + 1));
    }
    QCOMPARE(server.logCount("Receive job for lp..."), 6);
    QVERIFY(server.logCount("Listening again.") >= 1);
    QVERIFY(server.core().isAccepting());
    // The third client was taken only after the first had closed.
    const QByteArrayList lines = server.logLines();
    const qsizetype firstClosed = lines.indexOf("Remote 127.0.0.1 localhost (was) closed.");
    qsizetype received = -1;
    for (int n = 0; n < 3; ++n)
        received = lines.indexOf("Receive job for lp...", received + 1);
    QVERIFY(firstClosed >= 0);
    QVERIFY(received > firstClosed);
    // The window's count follows every session that comes and goes, and never passes 2.
    int highest = 0;
    for (const QList<QVariant>& count : counts)
        highest = qMax(highest, count.first().toInt());
    QCOMPARE(highest, 2);
    QCOMPARE(counts.last().first().toInt(), 0);
}

// A monitor asking for the queue several times a second while a job waits: the driver keeps
// its own pace and starts the worker.
void TrafficTest::pollingClientDoesNotHoldOffPrinting()
{
    TestServer::Options options;
    options.printers = {QStringLiteral("lp /bin/true")};
    options.logging.printing = true;
    options.driverPace = DriverTimer::Pace::Real;
    TestServer server(options);
    // A job whose print command is not reached before the polling starts.
    server.core().driverTimerForTest().switchOff();
    {
        WireClient client;
        QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
        QVERIFY(startJob(client, "001"));
        QVERIFY(client.send("\x03"
                            "4 dfA001host\n"));
        QVERIFY(client.waitForBytes(4));
        QVERIFY(client.send("data" + Zero));
        QVERIFY(client.waitForBytes(5));
    }
    QVERIFY(server.waitForClosedSessions(1));
    // Two slow periods: the job prints within about one second of its session's end.
    const int bound = 2 * DriverTimer::SlowPeriod;
    int polls = 0;
    QElapsedTimer waited;
    waited.start();
    while (!server.core().jobs().isEmpty() && waited.elapsed() < bound) {
        WireClient monitor;
        QVERIFY(monitor.connectTo(QHostAddress::LocalHost, server.port()));
        QVERIFY(monitor.send("\x03lp\n"));
        monitor.readToEnd();
        QVERIFY(monitor.endOfStream());
        ++polls;
        QTest::qWait(200);
    }
    QVERIFY2(server.core().jobs().isEmpty(), qPrintable(QString("%1 polls").arg(polls)));
    QVERIFY(server.logCount("Timer1: forked job, 1 jobs running") == 1);
    QVERIFY(polls >= 1);
}

void TrafficTest::brokenConnectionDropsTheFileItCut_data()
{
    QTest::addColumn<QByteArray>("count");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("queued");

    QTest::addRow("count 0, reset")
        << QByteArray("0") << QByteArray("up to the close") << true << false;
    QTest::addRow("count 0, orderly close")
        << QByteArray("0") << QByteArray("up to the close") << false << true;
    QTest::addRow("count beyond 32 bits, reset")
        << QByteArray("2147483648") << QByteArray("up to the close") << true << false;
    QTest::addRow("counted file half sent, reset")
        << QByteArray("100") << QByteArray(50, 'x') << true << false;
    QTest::addRow("counted file without closing byte, reset")
        << QByteArray("10") << QByteArray(10, 'x') << true << false;
    QTest::addRow("counted file without closing byte, orderly close")
        << QByteArray("10") << QByteArray(10, 'x') << false << true;
}

// Only the client's orderly end of stream completes a file that runs until the close; a
// reset cuts it, and a cut file is never queued.
void TrafficTest::brokenConnectionDropsTheFileItCut()
{
    QFETCH(QByteArray, count);
    QFETCH(QByteArray, data);
    QFETCH(bool, reset);
    QFETCH(bool, queued);

    TestServer server;
    WireClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
    QVERIFY(startJob(client, "007"));
    QVERIFY(client.send("\x03" + count + " dfA007host\n"));
    QVERIFY(client.waitForBytes(4));
    QVERIFY(client.send(data));
    const QString dataPath = QFile::decodeName(server.jobPath("lp", "dfA007host"));
    QTRY_COMPARE(QFileInfo(dataPath).size(), data.size());
    if (reset)
        client.reset();
    else
        client.close();
    QVERIFY(server.waitForClosedSessions());

    QCOMPARE(server.core().jobs().count(), queued ? 1 : 0);
    QCOMPARE(server.logCountStartingWith("Got file " + server.jobPath("lp", "dfA007host")),
             queued ? 1 : 0);
    if (queued) {
        QCOMPARE(jobFiles(server), (QByteArrayList{"cfA007host", "dfA007host"}));
        QCOMPARE(TestSupport::readFile(dataPath), data);
    } else {
        QCOMPARE(jobFiles(server), QByteArrayList{});
    }
}

void TrafficTest::idleTimeoutDropsWhatIsUnfinished_data()
{
    QTest::addColumn<bool>("complete");
    QTest::addRow("count-0 data file in transfer") << false;
    QTest::addRow("complete job") << true;
}

// The time-out ends a session like an abort for what is unfinished; a complete job is queued.
void TrafficTest::idleTimeoutDropsWhatIsUnfinished()
{
    QFETCH(bool, complete);

    TestServer server;
    WireClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
    QVERIFY(startJob(client, "009"));
    const QByteArray data = complete ? "data" + Zero : "until the client closes";
    QVERIFY(client.send("\x03" + QByteArray(complete ? "4" : "0") + " dfA009host\n"));
    QVERIFY(client.waitForBytes(4));
    QVERIFY(client.send(data));
    if (complete)
        QVERIFY(client.waitForBytes(5));
    else
        QTRY_COMPARE(QFileInfo(QFile::decodeName(server.jobPath("lp", "dfA009host"))).size(),
                     data.size());

    server.clock().advance(61 * 1000);
    server.core().driverTick();
    QCOMPARE(server.logCount("127.0.0.1 localhost Timeout - closed."), 1);
    QCOMPARE(server.core().sessionCount(), 0);
    client.readToEnd();
    QVERIFY(client.endOfStream());
    QCOMPARE(client.streamError(), 0);
    QCOMPARE(server.core().jobs().count(), complete ? 1 : 0);
    QCOMPARE(jobFiles(server),
             complete ? (QByteArrayList{"cfA009host", "dfA009host"}) : QByteArrayList{});
}

// A control file without print lines takes the connection's data files; the job it makes
// is acknowledged, so a restart must find it whole and print it once.
void TrafficTest::controlFileWithoutPrintLinesSurvivesARestart()
{
    TestServer server;
    const QByteArray control = controlFile("005", "");
    {
        WireClient client;
        QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
        for (const QByteArray& step :
             {QByteArray("\x02lp\n"),
              QByteArray("\x03"
                         "4 dfA005host\n"),
              "data" + Zero, "\x02" + QByteArray::number(control.size()) + " cfA005host\n",
              control + Zero}) {
            QVERIFY(client.send(step));
            QVERIFY(client.waitForBytes(client.received().size() + 1));
        }
        QCOMPARE(client.received(), QByteArray(5, '\0'));
    }
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.core().jobs().count(), 1);
    server.core().shutDown();

    QTemporaryDir output;
    ServerCore restarted(server.core().settingsFolder(), TestCore::seams(&server.clock()));
    QVERIFY(restarted.startUp());
    QCOMPARE(restarted.jobs().count(), 1);
    const QByteArrayList log(restarted.log().lines().begin(), restarted.log().lines().end());
    QVERIFY(log.contains("found cfA005host"));
    QVERIFY(!log.join('\n').contains("c-File without d-File removed"));
    restarted.setPrinters({"lp " + QStringLiteral(PELLMAR_TEST_DATA) +
                           "/interop/record-print.sh %p/%d " + output.path()});
    restarted.driverTick();
    restarted.waitForWorker();
    QVERIFY(restarted.jobs().isEmpty());
    QCOMPARE(TestSupport::readFile(output.filePath("printed.log")), "dfA005host data\n");
}

void TrafficTest::refusalsEndInOrder_data()
{
    QTest::addColumn<QStringList>("allowedHosts");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    const QStringList local{"127.0.0.1"};
    QTest::addRow("no permission, request unread") << QStringList{"10.0.0."}
                                                   << QByteArray("\x02lp\n\x02"
                                                                 "20 cfA001host\n")
                                                   << QByteArray("No permission!\n");
    QTest::addRow("unknown command") << local << QByteArray("\x07lp\nmore\n") << QByteArray("\x01");
    QTest::addRow("no such printer")
        << local << QByteArray("\x02nosuch\nmore\n") << QByteArray("\x01");
    QTest::addRow("command too long") << local << QByteArray(1500, 'x') << QByteArray("\x01");
}

// A refusal that closes reaches the client whole, followed by an orderly end of stream:
// never a reset, even when the client sent more than the server read.
void TrafficTest::refusalsEndInOrder()
{
    QFETCH(QStringList, allowedHosts);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);

    TestServer::Options options;
    options.allowedHosts = allowedHosts;
    TestServer server(options);
    WireClient client;
    QVERIFY(client.connectTo(QHostAddress::LocalHost, server.port()));
    QVERIFY(client.send(request));
    QVERIFY(server.waitForClosedSessions());
    // The server has closed before the client reads anything.
    client.readToEnd();
    QCOMPARE(client.received(), answer);
    QVERIFY(client.endOfStream());
    QCOMPARE(client.streamError(), 0);
}

// One fast sender must leave the others their turns: a listing is answered while a big file
// is still streaming in on another connection.
void TrafficTest::listingIsAnsweredWhileAJobStreamsIn()
{
    TestServer server;
    constexpr qint64 Cap = qint64(256) << 20;
    std::atomic<bool> stop{false};
    std::atomic<qint64> sent{0};
    std::atomic<bool> finished{false};
    const quint16 port = server.port();
    std::thread sender([&] {
        LpdTestClient client;
        if (!client.connectTo(port) || !client.send("\x02lp\n") || client.readByte() != '\0' ||
            !client.send("\x03"
                         "0 dfA001stream\n") ||
            client.readByte() != '\0') {
            finished = true;
            return;
        }
        const QByteArray block(1 << 20, 'x');
        while (!stop && sent < Cap && client.send(block))
            sent += block.size();
        // A count-0 file ends with the client's close.
        client.close();
        finished = true;
    });
    const QString streamed = QFile::decodeName(server.jobPath("lp", "dfA001stream"));
    const bool flowing = QTest::qWaitFor([&] { return QFileInfo(streamed).size() > 0; }, 10000);
    bool answered = false;
    QByteArray listed;
    qint64 sentWhenAnswered = -1;
    if (flowing) {
        ScriptedClient listing;
        if (listing.connectTo(port)) {
            listing.send("\x03lp\n");
            answered = listing.waitForServerClose();
            sentWhenAnswered = sent;
            listed = listing.received();
        }
    }
    stop = true;
    const bool ended = QTest::qWaitFor([&] { return finished.load(); }, 60000);
    sender.join();
    QVERIFY(flowing);
    QVERIFY(ended);
    QVERIFY(server.waitForLogStartingWith("Got file " + server.jobPath("lp", "dfA001stream")));
    QVERIFY(answered);
    QVERIFY(listed.contains("lp"));
    QVERIFY2(sentWhenAnswered < Cap, "the listing waited for the whole stream");
}

void TrafficTest::ipv6Clients_data()
{
    QTest::addColumn<QStringList>("allowedHosts");
    QTest::addColumn<bool>("v6Admitted");

    QTest::addRow("both addresses listed") << QStringList{"::1", "127.0.0.1"} << true;
    QTest::addRow("IPv4 only listed") << QStringList{"127.0.0.1"} << false;
    QTest::addRow("IPv6 prefix") << QStringList{"::", "127.0.0."} << true;
}

// IPv6 clients have their compressed address text and the prefix rule as written; IPv4
// clients of the same dual-stack listener keep their dotted text.
void TrafficTest::ipv6Clients()
{
    QFETCH(QStringList, allowedHosts);
    QFETCH(bool, v6Admitted);

    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("no IPv6 on this machine");
    probe.close();

    TestServer::Options options;
    options.allowedHosts = allowedHosts;
    TestServer server(options);

    WireClient v6;
    QVERIFY(v6.connectTo(QHostAddress::LocalHostIPv6, server.port()));
    QVERIFY(v6.send("\x02lp\n"));
    if (v6Admitted) {
        QVERIFY(v6.waitForBytes(1));
        QCOMPARE(v6.received(), Ack);
        QVERIFY(server.waitForLog("Remote ::1 connected"));
        QCOMPARE(server.core().connectionLines(), QByteArrayList{"::1"});
    } else {
        v6.readToEnd();
        QCOMPARE(v6.received(), QByteArray("No permission!\n"));
        QVERIFY(v6.endOfStream());
        QCOMPARE(server.logCount("Remote ::1 no permission."), 1);
    }

    WireClient v4;
    QVERIFY(v4.connectTo(QHostAddress::LocalHost, server.port()));
    QVERIFY(v4.send("\x02lp\n"));
    QVERIFY(v4.waitForBytes(1));
    QCOMPARE(v4.received(), Ack);
    QVERIFY(server.waitForLog("Remote 127.0.0.1 localhost connected"));
    QCOMPARE(server.logCountStartingWith("Remote ::ffff:"), 0);
}

QTEST_GUILESS_MAIN(TrafficTest)
#include "tst_traffic.moc"
