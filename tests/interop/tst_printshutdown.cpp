#include "LpdProcess.h"
#include "LpdTestClient.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QtTest>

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
    // Processes still alive whose command line names the test's output folder.
    QStringList commandProcesses() const;

    std::unique_ptr<LpdProcess> m_server;
};

void PrintShutdownTest::init()
{
    if (LpdProcess::builtProgram().isEmpty())
        QSKIP("the server program is not built (no window library)");
    m_server = std::make_unique<LpdProcess>();
    m_server->writeSettings(m_server->recordingSettings());
}

void PrintShutdownTest::cleanup()
{
    m_server.reset();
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
        if (commandLine.contains(m_server->output().toUtf8()))
            alive.append(QString::fromUtf8(commandLine.replace('\0', ' ')));
    }
    return alive;
}

void PrintShutdownTest::commandThatOutlastsTheWaitIsEndedAndPrintedAfterRestart()
{
    QVERIFY(m_server->start());
    QVERIFY(LpdTestClient::printJob(m_server->port(), "lp", 1, "ann", "HOLD one"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_server->output() + "/holding"), 20000);

    QVERIFY2(m_server->terminate(), m_server->log().constData());
    QVERIFY2(m_server->log().contains("Print interrupted: lp ann 1"), m_server->log().constData());
    QCOMPARE(commandProcesses(), QStringList());
    QCOMPARE(m_server->printed(), QStringList());
    QCOMPARE(m_server->spoolFiles(), (QStringList{"cfA001host", "dfA001host"}));

    TestSupport::writeFile(m_server->output() + "/release", {});
    QVERIFY(m_server->start());
    QTRY_COMPARE_WITH_TIMEOUT(m_server->spoolFiles(), QStringList(), 30000);
    QCOMPARE(m_server->printed(), QStringList{"dfA001host HOLD one"});
    QVERIFY(m_server->terminate());
    QCOMPARE(m_server->printed().size(), 1);
}

void PrintShutdownTest::commandThatEndsInTimeCountsAndIsNotPrintedAgain()
{
    QVERIFY(m_server->start());
    QVERIFY(LpdTestClient::printJob(m_server->port(), "lp", 1, "ann", "HOLD one"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_server->output() + "/holding"), 20000);

    m_server->process().terminate();
    // The server is waiting for the command now; it ends well within the wait.
    QVERIFY(!m_server->process().waitForFinished(1000));
    TestSupport::writeFile(m_server->output() + "/release", {});
    QVERIFY2(m_server->process().waitForFinished(15000), m_server->log().constData());
    QVERIFY2(!m_server->log().contains("Print interrupted: "), m_server->log().constData());
    QCOMPARE(m_server->printed(), QStringList{"dfA001host HOLD one"});
    QCOMPARE(m_server->spoolFiles(), QStringList());
    QCOMPARE(commandProcesses(), QStringList());

    QVERIFY(m_server->start());
    QVERIFY(m_server->terminate());
    QCOMPARE(m_server->printed(), QStringList{"dfA001host HOLD one"});
}

QTEST_GUILESS_MAIN(PrintShutdownTest)
#include "tst_printshutdown.moc"
