#include "TestSupport.h"

#include "common/ControlBus.h"
#include "common/InstanceLock.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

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
    void writeSettings(quint16 port);
    // No display and no platform asked for.
    QProcessEnvironment daemonEnvironment() const;
    bool startServer(quint16 port);
    // Whether the server takes a connection and logs it.
    bool acceptsConnection(quint16 port);
    int shows() const { return int(m_heard.count(QStringLiteral("lpdshow"))); }

    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    QProcess m_server;
    QByteArray m_log;
    ControlBus* m_bus = nullptr;
    QStringList m_heard;
};

void HeadlessTest::init()
{
    if (qEnvironmentVariableIsEmpty("PELLMAR_LPD"))
        QSKIP("the server program is not built");
    m_bus = new ControlBus(this);
    if (!m_bus->isConnected())
        QSKIP("no session bus");
    m_heard.clear();
    m_log.clear();
    connect(m_bus, &ControlBus::messageReceived, this,
            [this](const QString& name) { m_heard.append(name); });
    QFile::setPermissions(m_runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void HeadlessTest::cleanup()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished();
    }
    delete m_bus;
    m_bus = nullptr;
}

void HeadlessTest::writeSettings(quint16 port)
{
    TestSupport::writeFile(m_home.filePath("lpd.ini"), "PORT\r\n" + QByteArray::number(port) +
                                                           "\r\n\r\nPRINTERS\r\nlp /bin/true\r\n"
                                                           "\r\nHOSTS\r\n127.0.0.1\r\n");
}

QProcessEnvironment HeadlessTest::daemonEnvironment() const
{
    QProcessEnvironment environment =
        TestSupport::serverEnvironment(m_home.path(), m_runtime.path());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

bool HeadlessTest::startServer(quint16 port)
{
    writeSettings(port);
    m_server.setProcessEnvironment(daemonEnvironment());
    m_server.start(qEnvironmentVariable("PELLMAR_LPD"), {"open"});
    if (!m_server.waitForStarted())
        return false;
    QDeadlineTimer deadline(20000);
    while (!m_log.contains("Scanning for old jobs for printer lp") && !deadline.hasExpired()) {
        m_server.waitForReadyRead(100);
        m_log += m_server.readAllStandardError();
    }
    return m_log.contains("Scanning for old jobs for printer lp");
}

bool HeadlessTest::acceptsConnection(quint16 port)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(5000))
        return false;
    QDeadlineTimer deadline(20000);
    while (!m_log.contains("Remote 127.0.0.1 localhost connected") && !deadline.hasExpired()) {
        m_server.waitForReadyRead(100);
        m_log += m_server.readAllStandardError();
    }
    return m_log.contains("Remote 127.0.0.1 localhost connected");
}

void HeadlessTest::loadsNoGraphicsLibrary()
{
    QVERIFY(startServer(0));
    const QByteArray maps =
        TestSupport::readFile(QStringLiteral("/proc/%1/maps").arg(m_server.processId()));
    QVERIFY(maps.contains("libQt6Core"));
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "/platforms/", "libxcb", "libGL"})
        QVERIFY2(!maps.contains(library), library);
}

// The CUPS library and the libraries it brings are opened when a client or a job first needs
// the system's printers, not while the server waits with an empty spool.
void HeadlessTest::idleStartLeavesCupsUnloaded()
{
    QVERIFY(startServer(0));
    const QByteArray maps =
        TestSupport::readFile(QStringLiteral("/proc/%1/maps").arg(m_server.processId()));
    QVERIFY(maps.contains("libQt6Core"));
    QVERIFY(!maps.contains("libcups"));
}

void HeadlessTest::onlyDownIsAnswered()
{
    const quint16 port = TestSupport::freePort();
    QVERIFY(port != 0);
    QVERIFY(startServer(port));
    QVERIFY(InstanceLock::isHeldElsewhere());
    for (const char* name : {"lpdshow", "lpdprot", "lpduprot"})
        QVERIFY(m_bus->broadcast(QLatin1String(name)));
    // Our own three messages came back: the server has had them too.
    QTRY_COMPARE(m_heard.size(), 3);
    QVERIFY(acceptsConnection(port));
    QCOMPARE(m_server.state(), QProcess::Running);
    QCOMPARE(shows(), 1);

    QVERIFY(m_bus->broadcast(QStringLiteral("lpddown")));
    QVERIFY(m_server.waitForFinished(20000));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 0);
    QVERIFY(!InstanceLock::isHeldElsewhere());
    // As from a server with a window: one "lpdshow" when the message came, one on the way out.
    QTRY_COMPARE(shows(), 3);
}

void HeadlessTest::portInUseEndsWithFailure()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::AnyIPv4, 0));
    writeSettings(taken.serverPort());
    m_server.setProcessEnvironment(daemonEnvironment());
    m_server.start(qEnvironmentVariable("PELLMAR_LPD"), {"hide"});
    QVERIFY(m_server.waitForFinished(20000));
    QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server.exitCode(), 1);
    QVERIFY(m_server.readAllStandardError().contains("in use"));
    QVERIFY(!InstanceLock::isHeldElsewhere());
}

QTEST_GUILESS_MAIN(HeadlessTest)
#include "tst_headless.moc"
