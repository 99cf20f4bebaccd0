/*
 * Tests ServerCore's driver timer and its listener over real loopback sockets, with a ManualClock
 * supplying the time so that session timeouts follow advance() rather than real waiting. Each core
 * test writes a settings file into a fresh temporary folder, builds a core on it and calls
 * startUp. The test then calls driverTick by hand to run single passes of the driver. DriverTimer
 * is also tested on its own, checking how switching on, changing the period and wake-ups move its
 * next firing. Log lines are read back as text and compared with the exact messages.
 */
#include "JobBuilder.h"
#include "TestCore.h"
#include "TestSupport.h"
#include "core/ServerCore.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Port "0": the system chooses, and the test reads the port from the listener.
ServerSettings settingsWith(const QStringList& hosts, int maxConnections, int loggingBits)
{
    ServerSettings settings;
    settings.port = QStringLiteral("0");
    settings.maxConnections = maxConnections;
    settings.logging = LogSwitches::fromBits(loggingBits);
    settings.printers = {QStringLiteral("lp /bin/true")};
    // An empty host list refuses every client, which refusedClientLeavesAtOnce relies on.
    settings.allowedHosts = hosts;
    return settings;
}

QStringList logLines(ServerCore& core)
{
    QStringList lines;
    // The log holds UTF-8 bytes, and converting each line lets tests compare it with string
    // literals.
    for (const QByteArray& line : core.log().lines())
        lines << QString::fromUtf8(line);
    return lines;
}

// A client that connects and then only listens.
std::unique_ptr<QTcpSocket> connectClient(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    // A failed connect is not reported here; it shows up in the test's later checks on the core.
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
    void wakeComesOnceAtItsTime();
    void manualPaceNeverFires();
    void idleSessionClosedAfterTimeout();
    void throttledListenerTakesWaitingClientsOnItsPort();
    void listenerFailureBreaksOffStartUp();
    void failedRetriesGoToTheLogOnly();
    void jobsAtStartStartAWorker();

private:
    std::unique_ptr<ServerCore> startCore(const ServerSettings& settings);

    std::unique_ptr<QTemporaryDir> m_dir;
    // Every core built through TestCore::seams shares this clock, so advancing it moves the time
    // those cores see.
    ManualClock m_clock;
};

void DriverTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // init runs before each test, so every test starts with an empty folder and the clock at the
    // same fixed time.
    m_clock.set(1'000'000'000'000);
}

std::unique_ptr<ServerCore> DriverTest::startCore(const ServerSettings& settings)
{
    TestSupport::writeSettingsFile(m_dir->path(), settings);
    auto core = std::make_unique<ServerCore>(m_dir->path(), TestCore::seams(&m_clock));
    core->startUp();
    return core;
}

void DriverTest::nothingToDoSwitchesOff()
{
    auto core = startCore(settingsWith({"127.0.0.1"}, 10, 1));
    // With no jobs and no sessions, start-up leaves the timer off.
    QVERIFY(!core->driverTimer().isOn());
    // Forcing the timer on at the fast period lets one tick show the reset: the tick finds
    // nothing, switches the timer off and restores the slow period.
    core->driverTimerForTest().switchOn();
    core->driverTimerForTest().setPeriod(DriverTimer::FastPeriod);
    core->driverTick();
    QVERIFY(!core->driverTimer().isOn());
    QCOMPARE(core->driverTimer().period(), DriverTimer::SlowPeriod);
    QCOMPARE(logLines(*core).last(), "Timer1: Nothing to do, timer disabled");
}

void DriverTest::acceptLogsItsStepsInOrder()
{
    auto core = startCore(settingsWith({"127.0.0.1"}, 10, 1));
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
    // Only the last eight lines are compared, so earlier start-up lines do not matter. The
    // trailing blank in one message is part of the expected text.
    QCOMPARE(logLines(*core).mid(logLines(*core).size() - expected.size()), expected);
    QCOMPARE(core->connectionLines(), QByteArrayList{"127.0.0.1 localhost"});
    QVERIFY(core->driverTimer().isOn());
}

void DriverTest::refusedClientLeavesAtOnce()
{
    auto core = startCore(settingsWith({}, 10, 1));
    QSignalSpy counts(core.get(), &ServerCore::sessionCountChanged);
    auto client = connectClient(core->listeningPort());
    QByteArray reply;
    // QTRY_VERIFY re-evaluates the expression on each attempt, and += keeps what was read before,
    // so the reply may arrive in pieces.
    QTRY_VERIFY((reply += client->readAll()) == "No permission!\n");
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    const QStringList lines = logLines(*core);
    QVERIFY(lines.contains("Remote 127.0.0.1 no permission."));
    QVERIFY(lines.contains("Remote 127.0.0.1 (was) closed."));
    QCOMPARE(lines.last(), "Session closed, timer started ");
    QVERIFY(core->driverTimer().isOn());
    QCOMPARE(core->driverTimer().period(), DriverTimer::FastPeriod);
    QCOMPARE(core->sessionCount(), 0);
    // The count goes to 1 and back to 0, because a refused client is still counted as a session
    // before it is closed.
    QCOMPARE(counts.count(), 2);
    QCOMPARE(counts.at(0).at(0).toInt(), 1);
    QCOMPARE(counts.at(1).at(0).toInt(), 0);

    // This tick destroys the closed session's object without reporting a timeout, then finds
    // nothing left and switches the timer off at the slow period.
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
    // Switching on again while the timer is on must not restart the countdown, so the time
    // remaining can only have shrunk.
    timer.switchOn();
    QVERIFY(timer.remainingMs() <= first);
    timer.setPeriod(DriverTimer::FastPeriod);
    // A shorter period brings the next tick forward to at most the fast period, and setting the
    // slow period again afterwards must not push it back.
    QVERIFY(timer.remainingMs() <= DriverTimer::FastPeriod);
    const int fast = timer.remainingMs();
    timer.setPeriod(DriverTimer::SlowPeriod);
    QVERIFY(timer.remainingMs() <= fast);
    timer.switchOff();
    QVERIFY(!timer.isOn());
}

// The wake-up that ends a sleeping driver's wait comes once, whatever the timer's state.
void DriverTest::wakeComesOnceAtItsTime()
{
    DriverTimer timer;
    QSignalSpy wakes(&timer, &DriverTimer::wake);
    // The later wakeIn(0) replaces the hour-long wait, so exactly one wake arrives soon. The timer
    // stays off because wakes are separate from ticks.
    timer.wakeIn(60 * 60 * 1000);
    timer.wakeIn(0);
    QTRY_COMPARE(wakes.count(), 1);
    QVERIFY(!timer.isOn());
    timer.wakeIn(0);
    // A wake cancelled before the event loop runs is never delivered.
    timer.cancelWake();
    QCoreApplication::processEvents();
    QCOMPARE(wakes.count(), 1);
}

// At the tests' pace the timer keeps its state for the core to read, but neither its tick nor
// its wake-up is ever armed.
void DriverTest::manualPaceNeverFires()
{
    DriverTimer timer(DriverTimer::Pace::Manual);
    QSignalSpy ticks(&timer, &DriverTimer::tick);
    QSignalSpy wakes(&timer, &DriverTimer::wake);
    timer.switchOn();
    timer.setPeriod(DriverTimer::FastPeriod);
    timer.wakeIn(0);
    QVERIFY(timer.isOn());
    QCOMPARE(timer.period(), DriverTimer::FastPeriod);
    // At manual pace the remaining time reads -1, while isOn and period still follow the calls.
    QCOMPARE(timer.remainingMs(), -1);
    QCoreApplication::processEvents();
    QCOMPARE(ticks.count(), 0);
    QCOMPARE(wakes.count(), 0);
    timer.switchOff();
    QVERIFY(!timer.isOn());
}

void DriverTest::idleSessionClosedAfterTimeout()
{
    auto core = startCore(settingsWith({"127.0.0.1"}, 10, 0));
    auto client = connectClient(core->listeningPort());
    QTRY_COMPARE(core->connectionLines().size(), 1);

    // At exactly 60000 ms of idleness the session survives, and one more millisecond gets it
    // closed. So the timeout applies only once the idle time exceeds 60000 ms.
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
    auto core = startCore(settingsWith({"127.0.0.1"}, 2, 0));
    const quint16 port = core->listeningPort();
    auto first = connectClient(port);
    QTRY_COMPARE(core->sessionCount(), 1);
    QVERIFY(core->isAccepting());
    auto second = connectClient(port);
    QTRY_COMPARE(core->sessionCount(), 2);
    // With a limit of 2, the second session throttles the core: it stops accepting but keeps
    // listening, so the port stays bound.
    QVERIFY(logLines(*core).contains("Connection limit reached - throttled"));
    QVERIFY(!core->isAccepting());
    QVERIFY(core->isListening());

    // The system takes the third client into its queue; the server leaves it there.
    auto third = connectClient(port);
    // The system completes the third connect from its queue, yet no session is made for it.
    QCOMPARE(third->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(core->sessionCount(), 2);

    // Two minutes exceed the idle timeout, so this tick closes both sessions and resumes accepting
    // on the same port. The queued third client is then taken, leaving one session and three
    // connected lines.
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
    // Port 0 lets the system pick a free port. The occupier then holds that port, so the core's
    // listen on it fails.
    QVERIFY(occupier.listen(QHostAddress::AnyIPv4, 0));
    // A job waits in the spool to show that a failed start-up leaves it unloaded.
    JobBuilder("lp", 1).writeTo(m_dir->filePath("spool"));
    ServerSettings settings = settingsWith({"127.0.0.1"}, 10, 0);
    settings.port = QString::number(occupier.serverPort());
    TestSupport::writeSettingsFile(m_dir->path(), settings);
    ServerCore core(m_dir->path(), TestCore::seams(&m_clock));
    QSignalSpy errors(&core, &ServerCore::errorRaised);
    QVERIFY(!core.startUp());
    QCOMPARE(errors.count(), 1);
    const QString prefix = QStringLiteral("Cannot listen on port %1: ").arg(occupier.serverPort());
    const QString error = errors.first().first().toString();
    // The error must be the prefix plus a non-empty reason, and that reason must equal what
    // listenerReason returns.
    QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
    QCOMPARE(prefix + core.listenerReason(), error);
    QVERIFY(core.jobs().isEmpty());
    QVERIFY(!core.driverTimer().isOn());
}

void DriverTest::failedRetriesGoToTheLogOnly()
{
    // A fixed port, so that the retries try the one the occupier takes.
    std::unique_ptr<ServerCore> core;
    // listenOnSomePort tries candidate ports until the lambda reports that the core is listening,
    // and the core from the last try stays in core. A result of 0 fails the test.
    const quint16 port = TestSupport::listenOnSomePort([&](quint16 candidate) {
        ServerSettings settings = settingsWith({"127.0.0.1"}, 10, 0);
        settings.port = QString::number(candidate);
        core = startCore(settings);
        return core->isListening();
    });
    QVERIFY(port != 0);
    QSignalSpy errors(core.get(), &ServerCore::errorRaised);
    auto client = connectClient(port);
    QTRY_COMPARE(core->sessionCount(), 1);
    // The listener is closed while a session is open, and then its port is taken, so the following
    // ticks must retry and fail.
    core->closeListener();
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::AnyIPv4, port));

    core->driverTick();
    core->driverTick();
    QVERIFY(!core->isListening());
    const QString prefix = QStringLiteral("Cannot listen on port %1: ").arg(port);
    QVERIFY(!core->listenerReason().isEmpty());
    // Two failed retries with the same reason leave a single log line and raise no errorRaised
    // signal, unlike the failure at start-up.
    QCOMPARE(logLines(*core).filter(prefix).size(), 1);
    QVERIFY(logLines(*core).contains(prefix + core->listenerReason()));
    QCOMPARE(errors.count(), 0);

    occupier.close();
    // Once the port is free, one tick listens again on the same port and clears the reason.
    core->driverTick();
    QVERIFY(core->isListening());
    QCOMPARE(core->listeningPort(), port);
    QVERIFY(core->listenerReason().isEmpty());
    QVERIFY(logLines(*core).contains("Listening again."));
    QCOMPARE(errors.count(), 0);
}

void DriverTest::jobsAtStartStartAWorker()
{
    JobBuilder("lp", 1).writeTo(m_dir->filePath("spool"));
    auto core = startCore(settingsWith({"127.0.0.1"}, 10, 4));
    QCOMPARE(core->jobs().count(), 1);
    // A job present at start switches the timer on, at the slow period.
    QVERIFY(core->driverTimer().isOn());
    QCOMPARE(core->driverTimer().period(), DriverTimer::SlowPeriod);

    // One tick forks a worker for the job. After waitForWorker returns, the job is gone from the
    // list and its data file from the spool.
    core->driverTick();
    QCOMPARE(core->runningWorkers(), 1);
    QVERIFY(logLines(*core).contains("Timer1: forked job, 1 jobs running"));
    core->waitForWorker();
    QCOMPARE(core->runningWorkers(), 0);
    QCOMPARE(logLines(*core).last(), "Job terminated, 0 jobs still running");
    QVERIFY(core->jobs().isEmpty());
    QVERIFY(!QFileInfo::exists(m_dir->filePath("spool/lp/dfA001host")));
}

QTEST_GUILESS_MAIN(DriverTest)
#include "tst_driver.moc"
