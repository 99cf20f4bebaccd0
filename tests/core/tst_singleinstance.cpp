#include "TestSupport.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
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
    const QString lpd = qEnvironmentVariable("PELLMAR_LPD");
    if (lpd.isEmpty())
        QSKIP("the server program is not built (no window library)");
    QTemporaryDir home;
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const quint16 port = TestSupport::freePort();
    QVERIFY(port != 0);
    ServerSettings settings;
    settings.port = QString::number(port);
    settings.printers = {"lp /bin/true"};
    settings.allowedHosts = {"127.0.0.1"};
    TestSupport::writeSettingsFile(home.path(), settings);
    const QProcessEnvironment environment =
        TestSupport::serverEnvironment(home.path(), runtime.path());

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(lpd, {"hide"});
    QVERIFY(first.waitForStarted());
    // The recovery runs once the listener is open.
    QByteArray log;
    QTRY_VERIFY_WITH_TIMEOUT(
        (log += first.readAllStandardError()).contains("Scanning for old jobs for printer lp"),
        20000);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(lpd, {"hide"});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("lpd already running"));

    // The first server still answers on its port.
    QCOMPARE(first.state(), QProcess::Running);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(
        (log += first.readAllStandardError()).contains("Remote 127.0.0.1 localhost connected"));
    first.terminate();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
