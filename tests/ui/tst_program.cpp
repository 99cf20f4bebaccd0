/*
 * Runs the built lpd program through LpdProcess and counts "lpdshow" messages with BusRecorder.
 * init skips when the program is not built or there is no session bus. startServer writes settings
 * and starts the program hidden. Each test checks how the server ends, or how it answers a second
 * start while it holds the instance lock.
 */
#include "BusRecorder.h"
#include "LpdProcess.h"

#include "common/InstanceLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QtTest>

#include <memory>

// The real server program with its window on the offscreen platform, steered by control
// messages on this test's session bus.
class ProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void downShowsAndEnds();
    void terminationTellsControlPanels();
    void secondStart_data();
    void secondStart();

private:
    // Starts lpd and returns once it listens.
    bool startServer();
    int shows() const { return m_bus->count(QStringLiteral("lpdshow")); }

    std::unique_ptr<LpdProcess> m_lpd;
    std::unique_ptr<BusRecorder> m_bus;
};

void ProgramTest::init()
{
    if (LpdProcess::builtProgram().isEmpty())
        QSKIP("the server program is not built");
    m_bus = std::make_unique<BusRecorder>();
    if (!m_bus->isConnected())
        QSKIP("no session bus");
    m_lpd = std::make_unique<LpdProcess>();
    // Points this process at the started server's runtime folder, so InstanceLock::isHeldElsewhere
    // looks at the same place.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_lpd->runtime()));
}

void ProgramTest::cleanup()
{
    // The server goes first, then the recorder; both are made fresh for the next test.
    m_lpd.reset();
    m_bus.reset();
}

bool ProgramTest::startServer()
{
    m_lpd->writeSettings(LpdProcess::settings());
    return m_lpd->start({"hide"});
}

void ProgramTest::downShowsAndEnds()
{
    QVERIFY(startServer());
    QVERIFY(InstanceLock::isHeldElsewhere());
    QVERIFY(m_bus->broadcast(QStringLiteral("lpddown")));
    QVERIFY(m_lpd->process().waitForFinished(20000));
    QCOMPARE(m_lpd->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_lpd->process().exitCode(), 0);
    QVERIFY(!InstanceLock::isHeldElsewhere());
    // One "lpdshow" when the message came, one on the way out.
    QTRY_COMPARE(shows(), 2);
}

void ProgramTest::terminationTellsControlPanels()
{
    QVERIFY(startServer());
    // Being terminated counts as a normal end: exit code 0 and one "lpdshow".
    QVERIFY(m_lpd->terminate());
    QCOMPARE(m_lpd->process().exitCode(), 0);
    QTRY_COMPARE(shows(), 1);
}

// A second start with "open", or with no switch, has the running server shown once; "hide" or
// "protect" alone sends nothing.
void ProgramTest::secondStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("showsHeard");
    QTest::addRow("open") << QStringList{"open"} << 1;
    QTest::addRow("no switch") << QStringList{} << 1;
    QTest::addRow("open protect") << QStringList{"open", "protect"} << 1;
    QTest::addRow("hide") << QStringList{"hide"} << 0;
    QTest::addRow("protect") << QStringList{"protect"} << 0;
}

void ProgramTest::secondStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, showsHeard);
    QVERIFY(startServer());
    QProcess second;
    second.setProcessEnvironment(m_lpd->environment());
    second.start(LpdProcess::builtProgram(), arguments);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    // The second program finds the lock held, says so on stderr and exits with 0.
    QVERIFY(second.readAllStandardError().contains("lpd already running"));
    // The second program waited for the bus before it ended; one more round trip on this
    // connection brings in whatever it sent.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping"));
    QCoreApplication::processEvents();
    // Waits only when a message is expected; the plain comparison after it also confirms that none
    // arrived in the silent cases.
    if (showsHeard > 0)
        QTRY_COMPARE(shows(), showsHeard);
    QCOMPARE(shows(), showsHeard);
    // The first server keeps the lock and keeps running.
    QVERIFY(InstanceLock::isHeldElsewhere());
    QCOMPARE(m_lpd->process().state(), QProcess::Running);
}

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
