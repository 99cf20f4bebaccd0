#include "TestSupport.h"

#include "common/ControlBus.h"
#include "common/InstanceLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
    // Starts lpd and returns once its start-up has run.
    bool startServer();
    int shows() const { return int(m_heard.count(QStringLiteral("lpdshow"))); }

    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    QProcess m_server;
    ControlBus* m_bus = nullptr;
    QStringList m_heard;
};

void ProgramTest::init()
{
    if (qEnvironmentVariableIsEmpty("PELLMAR_LPD"))
        QSKIP("the server program is not built");
    m_bus = new ControlBus(this);
    if (!m_bus->isConnected())
        QSKIP("no session bus");
    m_heard.clear();
    connect(m_bus, &ControlBus::messageReceived, this,
            [this](const QString& name) { m_heard.append(name); });
    QFile::setPermissions(m_runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void ProgramTest::cleanup()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished();
    }
    delete m_bus;
    m_bus = nullptr;
}

bool ProgramTest::startServer()
{
    ServerSettings settings;
    settings.port = QStringLiteral("0");
    settings.printers = {QStringLiteral("lp /bin/true")};
    settings.allowedHosts = {QStringLiteral("127.0.0.1")};
    TestSupport::writeSettingsFile(m_home.path(), settings);
    const QProcessEnvironment environment =
        TestSupport::serverEnvironment(m_home.path(), m_runtime.path());
    m_server.setProcessEnvironment(environment);
    m_server.start(qEnvironmentVariable("PELLMAR_LPD"), {"hide"});
    if (!m_server.waitForStarted())
        return false;
    // The recovery's line comes from the start-up, which ends before any message is read.
    QByteArray log;
    QDeadlineTimer deadline(20000);
    while (!log.contains("Scanning for old jobs for printer lp") && !deadline.hasExpired()) {
        m_server.waitForReadyRead(100);
        log += m_server.readAllStandardError();
    }
    return log.contains("Scanning for old jobs for printer lp");
}

void ProgramTest::downShowsAndEnds()
{
    QVERIFY(startServer());
    QVERIFY(InstanceLock::isHeldElsewhere());
    QVERIFY(m_bus->broadcast(QStringLiteral("lpddown")));
    QVERIFY(m_server.waitForFinished(20000));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
    QVERIFY(!InstanceLock::isHeldElsewhere());
    // One "lpdshow" when the message came, one on the way out.
    QTRY_COMPARE(shows(), 2);
}

void ProgramTest::terminationTellsControlPanels()
{
    QVERIFY(startServer());
    m_server.terminate();
    QVERIFY(m_server.waitForFinished(20000));
    QCOMPARE(m_server.exitCode(), 0);
    QTRY_COMPARE(shows(), 1);
}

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
    second.setProcessEnvironment(m_server.processEnvironment());
    second.start(qEnvironmentVariable("PELLMAR_LPD"), arguments);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("lpd already running"));
    // The second program waited for the bus before it ended; one more round trip on this
    // connection brings in whatever it sent.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping"));
    QCoreApplication::processEvents();
    if (showsHeard > 0)
        QTRY_COMPARE(shows(), showsHeard);
    QCOMPARE(shows(), showsHeard);
    QVERIFY(InstanceLock::isHeldElsewhere());
    QCOMPARE(m_server.state(), QProcess::Running);
}

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
