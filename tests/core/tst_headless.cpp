#include "BusRecorder.h"
#include "LpdProcess.h"
#include "TestSupport.h"

#include "common/InstanceLock.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// The real server program without a display, steered by control messages on this test's
// session bus: a plain daemon with no window and no graphics library in the process.
class HeadlessTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void loadsNoGraphicsLibrary();
    void idleStartLeavesCupsUnloaded();
    void onlyDownIsAnswered();
    void portInUseEndsWithFailure();

private:
    // The daemon on these settings, with no display and no platform asked for.
    void prepareServer(const ServerSettings& settings);
    // Whether the server takes a connection and logs it.
    bool acceptsConnection();
    int shows() const { return m_bus->count(QStringLiteral("lpdshow")); }

    std::unique_ptr<LpdProcess> m_server;
    std::unique_ptr<BusRecorder> m_bus;
};

void HeadlessTest::init()
{
    if (LpdProcess::builtProgram().isEmpty())
        QSKIP("the server program is not built");
    m_bus = std::make_unique<BusRecorder>();
    if (!m_bus->isConnected())
        QSKIP("no session bus");
    m_server = std::make_unique<LpdProcess>();
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_server->runtime()));
}

void HeadlessTest::cleanup()
{
    m_server.reset();
    m_bus.reset();
}

void HeadlessTest::prepareServer(const ServerSettings& settings)
{
    m_server->writeSettings(settings);
    QProcessEnvironment environment = m_server->environment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    m_server->setEnvironment(environment);
}

bool HeadlessTest::acceptsConnection()
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, m_server->port());
    if (!client.waitForConnected(5000))
        return false;
    return m_server->waitForLoopbackClient();
}

void HeadlessTest::loadsNoGraphicsLibrary()
{
    prepareServer(LpdProcess::settings());
    QVERIFY(m_server->start({"open"}));
    const QByteArray maps =
        TestSupport::readFile(QStringLiteral("/proc/%1/maps").arg(m_server->process().processId()));
    QVERIFY(maps.contains("libQt6Core"));
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "/platforms/", "libxcb", "libGL"})
        QVERIFY2(!maps.contains(library), library);
}

// The CUPS library and the libraries it brings are opened when a client or a job first needs
// the system's printers, not while the server waits with an empty spool.
void HeadlessTest::idleStartLeavesCupsUnloaded()
{
    prepareServer(LpdProcess::settings());
    QVERIFY(m_server->start({"open"}));
    const QByteArray maps =
        TestSupport::readFile(QStringLiteral("/proc/%1/maps").arg(m_server->process().processId()));
    QVERIFY(maps.contains("libQt6Core"));
    QVERIFY(!maps.contains("libcups"));
}

void HeadlessTest::onlyDownIsAnswered()
{
    prepareServer(LpdProcess::settings());
    QVERIFY(m_server->start({"open"}));
    QVERIFY(InstanceLock::isHeldElsewhere());
    for (const char* name : {"lpdshow", "lpdprot", "lpduprot"})
        QVERIFY(m_bus->broadcast(QLatin1String(name)));
    // Our own three messages came back: the server has had them too.
    QTRY_COMPARE(m_bus->heard().size(), 3);
    QVERIFY(acceptsConnection());
    QCOMPARE(m_server->process().state(), QProcess::Running);
    QCOMPARE(shows(), 1);

    QVERIFY(m_bus->broadcast(QStringLiteral("lpddown")));
    QVERIFY(m_server->process().waitForFinished(20000));
    QCOMPARE(m_server->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->process().exitCode(), 0);
    QVERIFY(!InstanceLock::isHeldElsewhere());
    // As from a server with a window: one "lpdshow" when the message came, one on the way out.
    QTRY_COMPARE(shows(), 3);
}

void HeadlessTest::portInUseEndsWithFailure()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::AnyIPv4, 0));
    ServerSettings settings = LpdProcess::settings();
    settings.port = QString::number(taken.serverPort());
    prepareServer(settings);
    QVERIFY(!m_server->start({"hide"}));
    QCOMPARE(m_server->process().state(), QProcess::NotRunning);
    QCOMPARE(m_server->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->process().exitCode(), 1);
    QVERIFY(m_server->log().contains("in use"));
    QVERIFY(!InstanceLock::isHeldElsewhere());
}

QTEST_GUILESS_MAIN(HeadlessTest)
#include "tst_headless.moc"
