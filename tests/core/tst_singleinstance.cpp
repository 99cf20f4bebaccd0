/*
 * Starts the built server program, then a second copy with the same environment and the "hide"
 * argument. The second must exit normally with code 0 within 20 seconds and print "lpd already
 * running" on standard error. The first must keep running, accept a loopback client and exit with
 * code 0 when terminated. Without a built program the test is skipped.
 */
#include "LpdProcess.h"

#include <QTcpSocket>
#include <QtTest>

// Starts the real server program twice on one runtime folder.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void secondStartSaysAlreadyRunning();
};

void SingleInstanceTest::secondStartSaysAlreadyRunning()
{
    if (LpdProcess::builtProgram().isEmpty())
        QSKIP("the server program is not built (no window library)");
    LpdProcess first;
    first.writeSettings(LpdProcess::settings());
    QVERIFY(first.start());

    QProcess second;
    second.setProcessEnvironment(first.environment());
    second.start(LpdProcess::builtProgram(), {"hide"});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("lpd already running"));

    // The first server still answers on its port.
    QCOMPARE(first.process().state(), QProcess::Running);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, first.port());
    QVERIFY(client.waitForConnected(5000));
    QVERIFY(first.waitForLoopbackClient());
    QVERIFY(first.terminate());
    QCOMPARE(first.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
