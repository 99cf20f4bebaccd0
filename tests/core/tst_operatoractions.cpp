/*
 * Checks the server core's operator calls on a started TestServer, then looks at what the operator
 * would see: log lines, the job list, the listener and the bytes of the settings file. Each test
 * builds its own server. settingsText reads the saved file back raw, so the key order and the CRLF
 * layout are checked exactly. TestSupport::listenOnSomePort hands candidate ports to a callback
 * and returns the one it accepted, or 0. startedOnFixedPort uses it to give a server a known port
 * number, so a refused port change can be checked against that number afterwards.
 */
#include "TestServer.h"
#include "TestSupport.h"

#include "config/SettingsFile.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// The operations the window calls: what the operator sees in the log, the job list, the
// listener and the settings file after each.
class OperatorActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void logSwitchesTakeEffectAndAreSaved();
    void generalSettingsMoveTheListenerAndAreSaved();
    void generalSettingsKeptWhenTheNewPortFails_data();
    void generalSettingsKeptWhenTheNewPortFails();
    void failedPortChangeWhileNotListeningKeepsThePort();
    void manualJobIsQueuedAndWakesTheDriver();
    void failedManualJobLeavesTheDriverAsleep();
};

namespace {

// Reads the settings file from the server's settings folder as raw bytes, so checks can match
// whole key and value lines with their CR LF endings.
QByteArray settingsText(TestServer& server)
{
    return TestSupport::readFile(SettingsFile::path(server.core().settingsFolder()));
}

// A started server on a port of its own, the same after every reopening.
std::unique_ptr<TestServer> startedOnFixedPort()
{
    // Each call of the callback replaces the server. On return the pointer holds the server built
    // for the last port tried, which is the started one when a port was accepted.
    std::unique_ptr<TestServer> server;
    TestSupport::listenOnSomePort([&](quint16 port) {
        TestServer::Options options;
        options.port = QString::number(port);
        server = std::make_unique<TestServer>(options);
        return server->started();
    });
    return server;
}

} // namespace

void OperatorActionsTest::logSwitchesTakeEffectAndAreSaved()
{
    TestServer server;
    QVERIFY(server.started());
    // With the default switches, a tick while the timer is disabled writes no timer line.
    server.core().driverTick();
    QCOMPARE(server.logCount("Timer1: Nothing to do, timer disabled"), 0);

    // First and third switches on, second off. The change must affect the very next tick, not only
    // after a restart, and must reach the settings file.
    QVERIFY(server.core().setLogSwitches({true, false, true}));
    server.core().driverTick();
    QCOMPARE(server.logCount("Timer1: Nothing to do, timer disabled"), 1);
    QCOMPARE(server.core().settings().logging, (LogSwitches{true, false, true}));
    // The three switches are saved together as the single value 5 under the LOGGING key.
    QVERIFY(settingsText(server).contains("LOGGING\r\n5\r\n"));
}

void OperatorActionsTest::generalSettingsMoveTheListenerAndAreSaved()
{
    TestServer server;
    QVERIFY(server.started());
    QTemporaryDir spool;
    QString error;
    // The port comes from listenOnSomePort, which keeps trying candidates until
    // applyGeneralSettings succeeds. The error is cleared on each try, so only the successful
    // attempt's message is checked as empty.
    const quint16 port = TestSupport::listenOnSomePort([&](quint16 candidate) {
        error.clear();
        return server.core().applyGeneralSettings(
            {spool.path(), {"10.0.0.7"}, QString::number(candidate), 3, 20}, &error);
    });
    QVERIFY(port != 0);
    QVERIFY(error.isEmpty());
    QCOMPARE(server.core().listeningPort(), port);
    QCOMPARE(server.core().spoolDir(), spool.path());
    const QByteArray text = settingsText(server);
    // The file must begin with SPOOLDIR and end with HOSTS, so the order of the keys is part of
    // the saved format.
    QVERIFY(text.startsWith("SPOOLDIR\r\n" + QFile::encodeName(spool.path()) + "\r\n"));
    QVERIFY(text.contains("PORT\r\n" + QByteArray::number(port) + "\r\n"));
    QVERIFY(text.contains("TIMEOUT\r\n3\r\n"));
    QVERIFY(text.contains("MAXCONN\r\n20\r\n"));
    QVERIFY(text.endsWith("HOSTS\r\n10.0.0.7\r\n"));
}

void OperatorActionsTest::generalSettingsKeptWhenTheNewPortFails_data()
{
    // held says whether another socket occupies the port. For that row the port and the expected
    // message are filled in at run time from the occupier.
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a number") << false << "nine"
                                  << "Invalid port: nine";
    QTest::newRow("held by another socket") << true << ""
                                            << "Cannot listen on port %1: ";
}

void OperatorActionsTest::generalSettingsKeptWhenTheNewPortFails()
{
    QFETCH(bool, held);
    QFETCH(QString, port);
    QFETCH(QString, reason);
    // When held is set, occupier binds an ephemeral port for the whole test, so
    // applyGeneralSettings cannot listen on it.
    QTcpServer occupier;
    if (held) {
        QVERIFY(occupier.listen(QHostAddress::Any, 0));
        port = QString::number(occupier.serverPort());
        reason = reason.arg(port);
    }
    // A port of its own, so the old listener is known again by its number.
    const std::unique_ptr<TestServer> started = startedOnFixedPort();
    QVERIFY(started);
    TestServer& server = *started;
    const QString oldPort = QString::number(server.port());
    const QByteArray before = settingsText(server);
    const ServerSettings settingsBefore = server.core().settings();
    QSignalSpy listenerChanges(&server.core(), &ServerCore::listenerChanged);
    QString error;
    // The new settings differ in every field: spool folder, hosts, port, timeout and connection
    // limit. After the refusal none of them may be taken, not even those unrelated to the port.
    QVERIFY(!server.core().applyGeneralSettings({"", {"10.0.0.7"}, port, 7, 3}, &error));
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    QVERIFY(server.core().isListening());
    QVERIFY(server.core().listenerReason().isEmpty());
    // The old listener is put back and announced through listenerChanged. The error gives both the
    // refusal and the port that is still in use.
    QVERIFY(listenerChanges.count() > 0);
    QVERIFY2(error.endsWith("; still listening on port " + oldPort), qPrintable(error));
    QCOMPARE(QString::number(server.core().listeningPort()), oldPort);
    QCOMPARE(server.core().settings().port, oldPort);
    QCOMPARE(server.core().settings().spoolDir, settingsBefore.spoolDir);
    QCOMPARE(server.core().settings().timeoutMinutes, settingsBefore.timeoutMinutes);
    QCOMPARE(server.core().settings().maxConnections, settingsBefore.maxConnections);
    QCOMPARE(server.core().settings().allowedHosts, QStringList{"127.0.0.1"});
    QCOMPARE(settingsText(server), before);
    // A real connection shows that the old port accepts clients again, not only that its number is
    // still reported.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.core().listeningPort());
    QVERIFY(client.waitForConnected(5000));
}

void OperatorActionsTest::failedPortChangeWhileNotListeningKeepsThePort()
{
    const std::unique_ptr<TestServer> started = startedOnFixedPort();
    QVERIFY(started);
    TestServer& server = *started;
    const QString oldPort = QString::number(server.port());
    // With the listener closed first there is nothing to restore, so the message only says the old
    // port stays in the settings, and nothing starts listening.
    server.core().closeListener();
    const QByteArray before = settingsText(server);
    QString error;
    QVERIFY(!server.core().applyGeneralSettings({"", {"10.0.0.7"}, "nine", 7, 3}, &error));
    QCOMPARE(error, "Invalid port: nine; port " + oldPort + " kept in the settings");
    QVERIFY(!server.core().isListening());
    QCOMPARE(server.core().settings().port, oldPort);
    QCOMPARE(server.core().settings().allowedHosts, QStringList{"127.0.0.1"});
    QCOMPARE(settingsText(server), before);
}

void OperatorActionsTest::manualJobIsQueuedAndWakesTheDriver()
{
    TestServer server;
    QVERIFY(server.started());
    // No job is queued yet, so the driver timer is off.
    QVERIFY(!server.core().driverTimer().isOn());
    QTemporaryDir source;
    TestSupport::writeFile(source.filePath("page.ps"), "%!PS\n");
    QVERIFY(server.core().addManualJob("lp", source.filePath("page.ps")));
    QCOMPARE(server.core().jobs().count(), 1);
    QCOMPARE(server.core().jobs().entries().front().job.printer, QByteArray("lp"));
    QVERIFY(server.core().driverTimer().isOn());
    // The manual job puts two files into the lp spool folder and wakes the driver without a tick.
    QCOMPARE(server.spoolFiles("lp").size(), 2);
}

void OperatorActionsTest::failedManualJobLeavesTheDriverAsleep()
{
    TestServer server;
    QVERIFY(server.started());
    const qsizetype lines = server.logLines().size();
    QTemporaryDir source;
    // The source file was never written, so submission fails. Exactly one log line is added, and
    // the job list, the timer and the spool folder stay as they were.
    QVERIFY(!server.core().addManualJob("lp", source.filePath("missing.ps")));
    QVERIFY(server.core().jobs().isEmpty());
    QVERIFY(!server.core().driverTimer().isOn());
    QCOMPARE(server.logLines().size(), lines + 1);
    QVERIFY(server.spoolFiles("lp").isEmpty());
}

QTEST_GUILESS_MAIN(OperatorActionsTest)
#include "tst_operatoractions.moc"
