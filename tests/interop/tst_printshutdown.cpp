#include "LpdTestClient.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

// The real server program ended by SIGTERM while a print command runs: it waits for the
// command a while, ends it when it takes too long, leaves no process of it behind, and
// prints each job exactly once over its next start.
class PrintShutdownTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandThatOutlastsTheWaitIsEndedAndPrintedAfterRestart();
    void commandThatEndsInTimeCountsAndIsNotPrintedAgain();

private:
    bool startServer();
    // SIGTERM, then the server's own end, bounded.
    bool terminateServer();
    QStringList printed() const;
    QStringList spoolFiles() const;
    // Processes still alive whose command line names the test's output folder.
    QStringList commandProcesses() const;

    QString m_lpd;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<QProcess> m_server;
    QString m_output;
    quint16 m_port = 0;
    QByteArray m_log;
};

void PrintShutdownTest::init()
{
    m_lpd = qEnvironmentVariable("PELLMAR_LPD");
    if (m_lpd.isEmpty())
        QSKIP("the server program is not built (no window library)");
    m_home = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
    QFile::setPermissions(m_runtime->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_output = m_home->filePath("output");
    QDir().mkpath(m_output);
    m_port = TestSupport::freePort();
    m_log.clear();
    const QString command = QStringLiteral(PELLMAR_TEST_DATA) + "/interop/record-print.sh";
    const QByteArray settings = "PORT\r\n" + QByteArray::number(m_port) +
                                "\r\n\r\nPRINTERS\r\nlp " + command.toUtf8() + " %p/%d " +
                                m_output.toUtf8() + "\r\n\r\nHOSTS\r\n127.0.0.1\r\n";
    TestSupport::writeFile(m_home->filePath("lpd.ini"), settings);
}

void PrintShutdownTest::cleanup()
{
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        m_server->waitForFinished(10000);
    }
    m_server.reset();
}

bool PrintShutdownTest::startServer()
{
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(
        TestSupport::serverEnvironment(m_home->path(), m_runtime->path()));
    connect(m_server.get(), &QProcess::readyReadStandardError, this,
            [this] { m_log += m_server->readAllStandardError(); });
    m_server->start(m_lpd, {"hide"});
    if (!m_server->waitForStarted())
        return false;
    LpdTestClient probe;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (probe.connectTo(m_port))
            return true;
        QTest::qWait(100);
    }
    return false;
}

bool PrintShutdownTest::terminateServer()
{
    ::kill(pid_t(m_server->processId()), SIGTERM);
    return m_server->waitForFinished(15000) && m_server->exitStatus() == QProcess::NormalExit;
}

QStringList PrintShutdownTest::printed() const
{
    return QString::fromUtf8(TestSupport::readFile(m_output + "/printed.log"))
        .split('\n', Qt::SkipEmptyParts);
}

QStringList PrintShutdownTest::spoolFiles() const
{
    return QDir(m_home->filePath("spool/lp")).entryList(QDir::Files, QDir::Name);
}

QStringList PrintShutdownTest::commandProcesses() const
{
    QStringList alive;
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString folder = processes.next();
        const QByteArray stat = TestSupport::readFile(folder + "/stat");
        // A zombie has ended; only its parent's reaping is missing.
        const qsizetype state = stat.lastIndexOf(')') + 2;
        if (stat.isEmpty() || state >= stat.size() || stat.at(state) == 'Z')
            continue;
        QByteArray commandLine = TestSupport::readFile(folder + "/cmdline");
        if (commandLine.contains(m_output.toUtf8()))
            alive.append(QString::fromUtf8(commandLine.replace('\0', ' ')));
    }
    return alive;
}

void PrintShutdownTest::commandThatOutlastsTheWaitIsEndedAndPrintedAfterRestart()
{
    QVERIFY(startServer());
    QVERIFY(LpdTestClient::printJob(m_port, "lp", 1, "ann", "HOLD one"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_output + "/holding"), 20000);

    QVERIFY2(terminateServer(), m_log.constData());
    QVERIFY2(m_log.contains("Print interrupted: lp ann 1"), m_log.constData());
    QCOMPARE(commandProcesses(), QStringList());
    QCOMPARE(printed(), QStringList());
    QCOMPARE(spoolFiles(), (QStringList{"cfA001host", "dfA001host"}));

    TestSupport::writeFile(m_output + "/release", {});
    QVERIFY(startServer());
    QTRY_COMPARE_WITH_TIMEOUT(spoolFiles(), QStringList(), 30000);
    QCOMPARE(printed(), QStringList{"dfA001host HOLD one"});
    QVERIFY(terminateServer());
    QCOMPARE(printed().size(), 1);
}

void PrintShutdownTest::commandThatEndsInTimeCountsAndIsNotPrintedAgain()
{
    QVERIFY(startServer());
    QVERIFY(LpdTestClient::printJob(m_port, "lp", 1, "ann", "HOLD one"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_output + "/holding"), 20000);

    ::kill(pid_t(m_server->processId()), SIGTERM);
    // The server is waiting for the command now; it ends well within the wait.
    QVERIFY(!m_server->waitForFinished(1000));
    TestSupport::writeFile(m_output + "/release", {});
    QVERIFY2(m_server->waitForFinished(15000), m_log.constData());
    QVERIFY2(!m_log.contains("Print interrupted: "), m_log.constData());
    QCOMPARE(printed(), QStringList{"dfA001host HOLD one"});
    QCOMPARE(spoolFiles(), QStringList());
    QCOMPARE(commandProcesses(), QStringList());

    QVERIFY(startServer());
    QVERIFY(terminateServer());
    QCOMPARE(printed(), QStringList{"dfA001host HOLD one"});
}

QTEST_GUILESS_MAIN(PrintShutdownTest)
#include "tst_printshutdown.moc"
