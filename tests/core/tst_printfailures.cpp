/*
 * Puts jobs on printer lines whose commands fail, succeed or hang, and steps time with the
 * TestServer's manual clock and explicit driver ticks. addJob queues a job and switches the driver
 * timer on. tickAndWait runs one tick and then waits for the worker it may have started, so the
 * attempt's log lines exist before they are counted. The back-off is read from nextPrintDueMs
 * relative to the clock, and ticks placed just before and at that time show that no attempt comes
 * early.
 */
#include "TestServer.h"
#include "TestSupport.h"
#include "spool/SpoolPaths.h"

#include <QtTest>

// A printer whose command fails waits before its next attempt while the driver sleeps;
// the operator's retry and a changed printer line end the wait; a command that runs long is
// told in the log, and the operator can cancel it.
class PrintFailuresTest : public QObject
{
    Q_OBJECT

private slots:
    void failingPrinterBacksOffAndTheDriverSleeps();
    void changedPrinterLineEndsTheWait();
    void retryNowEndsTheWait();
    void longPrintIsToldAndCanBeCancelled();

private:
    static TestServer::Options printers(const QStringList& lines);
    static quint64 addJob(TestServer& server, const QByteArray& printer, int number);
    // One driver tick and the pass it starts, if it starts one.
    static void tickAndWait(TestServer& server);
};

TestServer::Options PrintFailuresTest::printers(const QStringList& lines)
{
    TestServer::Options options;
    options.printers = lines;
    return options;
}

quint64 PrintFailuresTest::addJob(TestServer& server, const QByteArray& printer, int number)
{
    const quint64 id = server.queueJob(JobBuilder(printer, number));
    // Switching the timer on puts the driver in the state of a freshly queued job, so the next
    // tick tries to print.
    server.core().driverTimerForTest().switchOn();
    return id;
}

void PrintFailuresTest::tickAndWait(TestServer& server)
{
    server.core().driverTick();
    // The tick only starts the worker. Waiting for it makes the Failed and Reason lines of the
    // attempt visible to the checks that follow.
    server.core().waitForWorker();
}

void PrintFailuresTest::failingPrinterBacksOffAndTheDriverSleeps()
{
    TestServer server(printers({"lp /bin/false %d"}));
    QVERIFY(server.started());
    ServerCore& core = server.core();
    addJob(server, "lp", 1);
    const QByteArray failed = "Failed: /bin/false dfA001host";

    QList<qint64> waits;
    // Each round makes one failed attempt, checks that a tick one millisecond before the due time
    // starts nothing, then moves the clock to exactly the due time for the next round.
    for (int attempt = 1; attempt <= 7; ++attempt) {
        tickAndWait(server);
        QCOMPARE(server.logCount(failed), attempt);
        QCOMPARE(server.logCount("Reason: exit code 1"), attempt);
        const qint64 wait = *core.nextPrintDueMs() - server.clock().nowMs();
        waits.append(wait);
        // Nothing is due: the driver switches off and no attempt comes early.
        core.driverTick();
        QVERIFY(!core.driverTimer().isOn());
        server.clock().advance(wait - 1);
        core.driverTick();
        QCOMPARE(core.runningWorkers(), 0);
        QCOMPARE(server.logCount(failed), attempt);
        server.clock().advance(1);
    }
    // The wait starts at 10000 ms and doubles after each failure: 10000, 20000, 40000, 80000,
    // 160000. The next doubling would be 320000, which is held at 300000, and it stays there.
    QCOMPARE(waits, (QList<qint64>{10000, 20000, 40000, 80000, 160000, 300000, 300000}));
    QCOMPARE(core.jobs().count(), 1);
    QCOMPARE(server.logCount("Starting /bin/false dfA001host"), 7);
}

void PrintFailuresTest::changedPrinterLineEndsTheWait()
{
    // Both printers fail in the same tick, so both are waiting when the printer lines change.
    TestServer server(printers({"lp /bin/false %d", "other /bin/false %d"}));
    QVERIFY(server.started());
    ServerCore& core = server.core();
    addJob(server, "lp", 1);
    addJob(server, "other", 2);
    tickAndWait(server);
    QCOMPARE(server.logCountStartingWith("Failed: "), 2);

    // Only the changed printer may print again at once; the other one still waits.
    core.setPrinters({"lp /bin/true %d", "other /bin/false %d"});
    // setPrinters starts the changed printer's worker by itself, with no tick. The unchanged
    // printer keeps waiting.
    QCOMPARE(core.runningWorkers(), 1);
    core.waitForWorker();
    QCOMPARE(server.logCount("Successful: /bin/true dfA001host"), 1);
    QCOMPARE(server.logCountStartingWith("Failed: "), 2);
    QCOMPARE(core.jobs().count(), 1);
    // After a success the job leaves the list and its data file leaves the spool. The one job left
    // is the other printer's.
    QVERIFY(!SpoolPaths::exists(server.jobPath("lp", "dfA001host")));
}

void PrintFailuresTest::retryNowEndsTheWait()
{
    TestServer server(printers({"lp /bin/false %d"}));
    QVERIFY(server.started());
    ServerCore& core = server.core();
    const quint64 id = addJob(server, "lp", 1);
    tickAndWait(server);
    // The tick after the failure finds nothing due and switches the timer off.
    core.driverTick();
    QVERIFY(!core.driverTimer().isOn());

    // retryNow wakes the timer and starts the worker at once.
    QVERIFY(core.retryNow({id}));
    QVERIFY(core.driverTimer().isOn());
    QCOMPARE(core.runningWorkers(), 1);
    core.waitForWorker();
    QCOMPARE(server.logCountStartingWith("Failed: "), 2);
    // The failures still count: the second wait is longer.
    QCOMPARE(*core.nextPrintDueMs() - server.clock().nowMs(), 20000);
    // An id that matches no job is refused.
    QVERIFY(!core.retryNow({id + 1}));
}

void PrintFailuresTest::longPrintIsToldAndCanBeCancelled()
{
    TestServer server(printers({"lp /bin/sleep 60"}));
    QVERIFY(server.started());
    ServerCore& core = server.core();
    const quint64 id = addJob(server, "lp", 1);
    core.driverTick();
    QCOMPARE(core.runningWorkers(), 1);
    QTRY_VERIFY(core.jobs().printingEntry());
    const QByteArray still = "Still printing: lp root 1";

    // One millisecond short of StillPrintingMs nothing is logged. At exactly StillPrintingMs one
    // line appears, and a second tick at the same moment adds none. Each further StillPrintingMs
    // adds one more line.
    server.clock().advance(ServerCore::StillPrintingMs - 1);
    core.driverTick();
    QCOMPARE(server.logCount(still), 0);
    server.clock().advance(1);
    core.driverTick();
    core.driverTick();
    QCOMPARE(server.logCount(still), 1);
    server.clock().advance(ServerCore::StillPrintingMs);
    core.driverTick();
    QCOMPARE(server.logCount(still), 2);

    // QTRY_ retries because the command may not be running yet. Cancelling ends it with signal 15,
    // which is logged as a failure and leaves the job held instead of scheduled for a retry.
    QTRY_VERIFY(core.cancelPrinting());
    core.waitForWorker();
    QCOMPARE(server.logCount("Failed: /bin/sleep 60"), 1);
    QCOMPARE(server.logCount("Reason: signal 15"), 1);
    QCOMPARE(core.jobs().entries().front().state(), JobState::Held);
    // A held job is nothing to do.
    core.driverTick();
    QVERIFY(!core.driverTimer().isOn());

    // retryNow also releases a held job and starts printing it again.
    QVERIFY(core.retryNow({id}));
    QCOMPARE(core.runningWorkers(), 1);
    QTRY_VERIFY(core.cancelPrinting());
    core.waitForWorker();
    QCOMPARE(server.logCount("Starting /bin/sleep 60"), 2);
    // With nothing printing, cancelPrinting returns false.
    QVERIFY(!core.cancelPrinting());
}

QTEST_GUILESS_MAIN(PrintFailuresTest)
#include "tst_printfailures.moc"
