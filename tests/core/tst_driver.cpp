#include "TestSupport.h"
#include "core/ServerCore.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

QByteArray settingsText(const QByteArray& port, const QByteArray& hosts, int maxConn, int logging,
                        const QByteArray& extra = {})
{
    QByteArray text = "PORT\r\n" + port + "\r\n\r\nMAXCONN\r\n" + QByteArray::number(maxConn) +
                      "\r\n\r\nLOGGING\r\n" + QByteArray::number(logging) +
                      "\r\n\r\nPRINTERS\r\nlp /bin/true\r\n\r\n" + extra;
    if (!hosts.isEmpty())
        text += "HOSTS\r\n" + hosts + "\r\n";
    return text;
}

QStringList logLines(ServerCore& core)
{
    QStringList lines;
    for (const QByteArray& line : core.log().lines())
        lines << QString::fromUtf8(line);
    return lines;
}

// A client that connects and then only listens.
std::unique_ptr<QTcpSocket> connectClient(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    socket->waitForConnected(5000);
    return socket;
}

} // namespace

class DriverTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void nothingToDoSwitchesOff();
    void acceptLogsItsStepsInOrder();
    void refusedClientLeavesAtOnce();
    void driverKeepsItsPace();
    void idleSessionClosedAfterTimeout();
    void throttledListenerTakesWaitingClientsOnItsPort();
    void listenerFailureBreaksOffStartUp();
    void failedRetriesGoToTheLogOnly();
    void jobsAtStartStartAWorker();

private:
    std::unique_ptr<ServerCore> startCore(const QByteArray& settings);

    std::unique_ptr<QTemporaryDir> m_dir;
    ManualClock m_clock;
};

void DriverTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock.set(1'000'000'000'000);
}

std::unique_ptr<ServerCore> DriverTest::startCore(const QByteArray& settings)
{
    TestSupport::writeFile(m_dir->filePath("lpd.ini"), settings);
    auto core = std::make_unique<ServerCore>(m_dir->path(), &m_clock);
    core->startUp();
    return core;
}

void DriverTest::nothingToDoSwitchesOff()
{
    auto core = startCore(settingsText("0", "127.0.0.1", 10, 1));
    QVERIFY(!core->driverTimer().isOn());
    core->driverTimerForTest().switchOn();
    core->driverTimerForTest().setPeriod(DriverTimer::FastPeriod);
    core->driverTick();
    QVERIFY(!core->driverTimer().isOn());
    QCOMPARE(core->driverTimer().period(), DriverTimer::SlowPeriod);
    QCOMPARE(logLines(*core).last(), "Timer1: Nothing to do, timer disabled");
}

void DriverTest::acceptLogsItsStepsInOrder()
{
    auto core = startCore(settingsText("0", "127.0.0.1", 10, 1));
    auto client = connectClient(core->listeningPort());
    QTRY_VERIFY(logLines(*core).contains("Remote 127.0.0.1 localhost connected"));
    const QStringList expected{"Session available, starting",
                               "Session available, object allocated, number is 1.",
                               "Session available, timer started",
                               "Session available, getting peer name",
                               "Session available, got peer 127.0.0.1",
                               "Session available, try to get peer name ",
                               "Session available, got peer name localhost",
                               "Remote 127.0.0.1 localhost connected"};
    QCOMPARE(logLines(*core).mid(logLines(*core).size() - expected.size()), expected);
    QCOMPARE(core->connectionLines(), QByteArrayList{"127.0.0.1 localhost"});
    QVERIFY(core->driverTimer().isOn());
}

void DriverTest::refusedClientLeavesAtOnce()
{
    auto core = startCore(settingsText("0", "", 10, 1));
    QSignalSpy counts(core.get(), &ServerCore::sessionCountChanged);
    auto client = connectClient(core->listeningPort());
    QByteArray reply;
    QTRY_VERIFY((reply += client->readAll()) == "No permission!\n");
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    const QStringList lines = logLines(*core);
    QVERIFY(lines.contains("Remote 127.0.0.1 no permission."));
    QVERIFY(lines.contains("Remote 127.0.0.1 (was) closed."));
    QCOMPARE(lines.last(), "Session closed, timer started ");
    QVERIFY(core->driverTimer().isOn());
    QCOMPARE(core->driverTimer().period(), DriverTimer::FastPeriod);
    QCOMPARE(core->sessionCount(), 0);
    QCOMPARE(counts.count(), 2);
    QCOMPARE(counts.at(0).at(0).toInt(), 1);
    QCOMPARE(counts.at(1).at(0).toInt(), 0);

    core->driverTick();
    QVERIFY(!logLines(*core).join('\n').contains("Timeout - closed."));
    QVERIFY(logLines(*core).contains("Destroy Connection Object"));
    QCOMPARE(logLines(*core).last(), "Timer1: Nothing to do, timer disabled");
    QVERIFY(!core->driverTimer().isOn());
    QCOMPARE(core->driverTimer().period(), DriverTimer::SlowPeriod);
}

// Accepts and session ends never put the next tick off; a shorter period brings it forward.
void DriverTest::driverKeepsItsPace()
{
    DriverTimer timer;
    timer.switchOn();
    QCOMPARE(timer.period(), DriverTimer::SlowPeriod);
    const int first = timer.remainingMs();
    QVERIFY(first > DriverTimer::FastPeriod);
    QTest::qWait(20);
    timer.switchOn();
    QVERIFY(timer.remainingMs() <= first);
    timer.setPeriod(DriverTimer::FastPeriod);
    QVERIFY(timer.remainingMs() <= DriverTimer::FastPeriod);
    const int fast = timer.remainingMs();
    timer.setPeriod(DriverTimer::SlowPeriod);
    QVERIFY(timer.remainingMs() <= fast);
    timer.switchOff();
    QVERIFY(!timer.isOn());
}

void DriverTest::idleSessionClosedAfterTimeout()
{
    auto core = startCore(settingsText("0", "127.0.0.1", 10, 0));
    auto client = connectClient(core->listeningPort());
    QTRY_COMPARE(core->connectionLines().size(), 1);

    m_clock.advance(60 * 1000);
    core->driverTick();
    QCOMPARE(core->sessionCount(), 1);
    QVERIFY(!logLines(*core).join('\n').contains("Timeout - closed."));

    m_clock.advance(1);
    core->driverTick();
    QCOMPARE(core->sessionCount(), 0);
    QVERIFY(logLines(*core).contains("127.0.0.1 localhost Timeout - closed."));
    QVERIFY(core->connectionLines().isEmpty());
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
}

void DriverTest::throttledListenerTakesWaitingClientsOnItsPort()
{
    const quint16 port = TestSupport::freePort();
    auto core = startCore(settingsText(QByteArray::number(port), "127.0.0.1", 2, 0));
    auto first = connectClient(port);
    QTRY_COMPARE(core->sessionCount(), 1);
    QVERIFY(core->isAccepting());
    auto second = connectClient(port);
    QTRY_COMPARE(core->sessionCount(), 2);
    QVERIFY(logLines(*core).contains("Connection limit reached - throttled"));
    QVERIFY(!core->isAccepting());
    QVERIFY(core->isListening());

    // The system takes the third client into its queue; the server leaves it there.
    auto third = connectClient(port);
    QCOMPARE(third->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(core->sessionCount(), 2);

    m_clock.advance(2 * 60 * 1000);
    core->driverTick();
    QVERIFY(logLines(*core).contains("Listening again."));
    QVERIFY(core->isAccepting());
    QCOMPARE(core->listeningPort(), port);
    QTRY_COMPARE(core->sessionCount(), 1);
    QCOMPARE(logLines(*core).filter(" connected").size(), 3);
}

void DriverTest::listenerFailureBreaksOffStartUp()
{
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::AnyIPv4, 0));
    TestSupport::writeFile(m_dir->filePath("spool/lp/cfA001h"), "Proot\nldfA001h\n");
    TestSupport::writeFile(m_dir->filePath("spool/lp/dfA001h"), "data");
    TestSupport::writeFile(
        m_dir->filePath("lpd.ini"),
        settingsText(QByteArray::number(occupier.serverPort()), "127.0.0.1", 10, 0));
    ServerCore core(m_dir->path(), &m_clock);
    QSignalSpy errors(&core, &ServerCore::errorRaised);
    QVERIFY(!core.startUp());
    QCOMPARE(errors.count(), 1);
    const QString prefix = QStringLiteral("Cannot listen on port %1: ").arg(occupier.serverPort());
    const QString error = errors.first().first().toString();
    QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
    QCOMPARE(prefix + core.listenerReason(), error);
    QVERIFY(core.jobs().isEmpty());
    QVERIFY(!core.driverTimer().isOn());
}

void DriverTest::failedRetriesGoToTheLogOnly()
{
    const quint16 port = TestSupport::freePort();
    auto core = startCore(settingsText(QByteArray::number(port), "127.0.0.1", 10, 0));
    QSignalSpy errors(core.get(), &ServerCore::errorRaised);
    auto client = connectClient(port);
    QTRY_COMPARE(core->sessionCount(), 1);
    core->closeListener();
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::AnyIPv4, port));

    core->driverTick();
    core->driverTick();
    QVERIFY(!core->isListening());
    const QString prefix = QStringLiteral("Cannot listen on port %1: ").arg(port);
    QVERIFY(!core->listenerReason().isEmpty());
    QCOMPARE(logLines(*core).filter(prefix).size(), 1);
    QVERIFY(logLines(*core).contains(prefix + core->listenerReason()));
    QCOMPARE(errors.count(), 0);

    occupier.close();
    core->driverTick();
    QVERIFY(core->isListening());
    QCOMPARE(core->listeningPort(), port);
    QVERIFY(core->listenerReason().isEmpty());
    QVERIFY(logLines(*core).contains("Listening again."));
    QCOMPARE(errors.count(), 0);
}

void DriverTest::jobsAtStartStartAWorker()
{
    TestSupport::writeFile(m_dir->filePath("spool/lp/cfA001h"), "Proot\nldfA001h\n");
    TestSupport::writeFile(m_dir->filePath("spool/lp/dfA001h"), "data");
    auto core = startCore(settingsText("0", "127.0.0.1", 10, 4));
    QCOMPARE(core->jobs().count(), 1);
    QVERIFY(core->driverTimer().isOn());
    QCOMPARE(core->driverTimer().period(), DriverTimer::SlowPeriod);

    core->driverTick();
    QCOMPARE(core->runningWorkers(), 1);
    QVERIFY(logLines(*core).contains("Timer1: forked job, 1 jobs running"));
    core->waitForWorker();
    QCOMPARE(core->runningWorkers(), 0);
    QCOMPARE(logLines(*core).last(), "Job terminated, 0 jobs still running");
    QVERIFY(core->jobs().isEmpty());
    QVERIFY(!QFileInfo::exists(m_dir->filePath("spool/lp/dfA001h")));
}

QTEST_GUILESS_MAIN(DriverTest)
#include "tst_driver.moc"
