/*
 * Runs a ServerCore built before each test from a settings file in a fresh temporary folder, with
 * real loopback clients and a ManualClock, so time-outs move only when a test advances the clock
 * and calls driverTick. One test fills every connection with idle clients and checks the listener
 * waits for their time-out before taking a job. The other sends a data file in pieces just under a
 * minute apart.
 */
#include "TestCore.h"
#include "TestSupport.h"
#include "core/ServerCore.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

// Idle and slow clients against the driver's time-out, with time moved by hand.
class SlowClientsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void idleClientsHoldTheListenerOnlyUntilTheTimeout();
    void slowSteadySenderIsNeverCutOff();

private:
    std::unique_ptr<QTcpSocket> connectClient();
    // Sends bytes and waits for the one-byte reply.
    QByteArray exchange(QTcpSocket& client, const QByteArray& bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
    ManualClock m_clock;
    std::unique_ptr<ServerCore> m_core;
    quint16 m_port = 0;
};

void SlowClientsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    ServerSettings settings;
    // Port 0 lets the system choose a free port, which is read back after startUp.
    settings.port = QStringLiteral("0");
    // At most three connections, the number of idle clients the first test opens.
    settings.maxConnections = 3;
    // Printing disabled: the jobs stay queued where the test can see them.
    settings.printers = {QStringLiteral("-lp /bin/true")};
    settings.allowedHosts = {QStringLiteral("127.0.0.1")};
    TestSupport::writeSettingsFile(m_dir->path(), settings);
    m_core = std::make_unique<ServerCore>(m_dir->path(), TestCore::seams(&m_clock));
    QVERIFY(m_core->startUp());
    // The listener keeps this port throughout: a throttled listener stops accepting, it is
    // never closed.
    m_port = m_core->listeningPort();
}

std::unique_ptr<QTcpSocket> SlowClientsTest::connectClient()
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

QByteArray SlowClientsTest::exchange(QTcpSocket& client, const QByteArray& bytes)
{
    client.write(bytes);
    QByteArray reply;
    // Appends whatever has arrived and stops at the first non-empty read. After 5 s the empty
    // result makes the caller's comparison fail.
    if (!QTest::qWaitFor([&] { return !(reply += client.readAll()).isEmpty(); }, 5000))
        return {};
    return reply;
}

void SlowClientsTest::idleClientsHoldTheListenerOnlyUntilTheTimeout()
{
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(connectClient());
        QVERIFY(idle.back());
        // Waits until the server counts each session before opening the next.
        QTRY_COMPARE(m_core->sessionCount(), i + 1);
    }
    QVERIFY(!m_core->isAccepting());

    m_clock.advance(30 * 1000);
    m_core->driverTick();
    // 30 s of silence is still under the time-out.
    QVERIFY(!m_core->isAccepting());

    m_clock.advance(31 * 1000);
    m_core->driverTick();
    // 61 s in all passes the one-minute time-out: all three sessions are dropped and the listener
    // accepts again.
    QCOMPARE(m_core->sessionCount(), 0);
    QVERIFY(m_core->isAccepting());

    auto sender = connectClient();
    QVERIFY(sender);
    QCOMPARE(exchange(*sender, "\x02lp\n"), QByteArray(1, '\0'));
    // The control file is 19 bytes: "Pann\n" is 5, "ldfA001host\n" is 12 and "N\n" is 2. Its
    // closing zero is the 20th byte sent.
    QCOMPARE(exchange(*sender, "\x02"
                               "19 cfA001host\n"),
             QByteArray(1, '\0'));
    QCOMPARE(exchange(*sender, QByteArray("Pann\nldfA001host\nN\n\0", 20)), QByteArray(1, '\0'));
    QCOMPARE(exchange(*sender, "\x03"
                               "4 dfA001host\n"),
             QByteArray(1, '\0'));
    QCOMPARE(exchange(*sender, QByteArray("data\0", 5)), QByteArray(1, '\0'));
    sender->disconnectFromHost();
    // The job shows up after the client disconnects, which QTRY waits for.
    QTRY_COMPARE(m_core->jobs().count(), 1);
}

void SlowClientsTest::slowSteadySenderIsNeverCutOff()
{
    auto sender = connectClient();
    QVERIFY(sender);
    QCOMPARE(exchange(*sender, "\x02lp\n"), QByteArray(1, '\0'));
    QCOMPARE(exchange(*sender, "\x02"
                               "19 cfA002host\n"),
             QByteArray(1, '\0'));
    QCOMPARE(exchange(*sender, QByteArray("Pann\nldfA002host\nN\n\0", 20)), QByteArray(1, '\0'));
    QCOMPARE(exchange(*sender, "\x03"
                               "50 dfA002host\n"),
             QByteArray(1, '\0'));

    // Five minutes for 50 bytes, each piece within the one-minute time-out of the last.
    m_core->setLogSwitches({false, true, false});
    const auto pieces = [this] {
        return int(std::count_if(
            m_core->log().lines().begin(), m_core->log().lines().end(),
            [](const QByteArray& line) { return line.startsWith("Timer-Reset, got data at "); }));
    };
    for (int piece = 0; piece < 5; ++piece) {
        sender->write(QByteArray(10, char('a' + piece)));
        sender->flush();
        QTRY_COMPARE(pieces(), piece + 1);
        // 59 s per piece stays under the minute, so 5 × 59 = 295 s pass with the session alive.
        // The 5 × 10 = 50 bytes fill the announced count.
        m_clock.advance(59 * 1000);
        m_core->driverTick();
        QCOMPARE(m_core->sessionCount(), 1);
    }
    QCOMPARE(exchange(*sender, QByteArray(1, '\0')), QByteArray(1, '\0'));
    sender->disconnectFromHost();
    QTRY_COMPARE(m_core->jobs().count(), 1);
    QCOMPARE(TestSupport::readFile(m_dir->filePath("spool/lp/dfA002host")),
             QByteArray("aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeee"));
}

QTEST_GUILESS_MAIN(SlowClientsTest)
#include "tst_slowclients.moc"
