/*
 * Tests JobList on its own: job keys, refusing a second copy of a control file, back-off after
 * failures timed by an injected clock, held jobs, keeping the printing index on its record while
 * entries around it are removed, and two threads sharing one list. Two ways of printing are used:
 * beginNextPrintable with endPrinting(PrintOutcome, reason), which respects printer waits, and
 * beginPrinting(index) with endPrinting(bool), which returns the index where the pass goes on.
 */
#include "spool/JobList.h"

#include <QtTest>

#include <set>
#include <thread>

namespace {

SpoolJob job(const QByteArray& printer, const QByteArray& controlFile,
             const QByteArray& user = "root", qint32 number = 1)
{
    SpoolJob record;
    record.printer = printer;
    record.controlFile = controlFile;
    // The data file name is the control file name with its first letter changed to 'd': "cfA001h"
    // gives "dfA001h".
    record.dataFile = 'd' + controlFile.mid(1);
    record.dataFiles = {record.dataFile};
    record.user = user;
    record.jobNumber = number;
    return record;
}

QByteArrayList controlFiles(const JobList& list)
{
    QByteArrayList names;
    for (const JobEntry& entry : list.entries())
        names.append(entry.job.controlFile);
    return names;
}

} // namespace

class JobListTest : public QObject
{
    Q_OBJECT

private slots:
    void keyOfAJob();
    void failuresBackOffUpToFiveMinutes();
    void successEndsTheWait();
    void waitingPrinterKeepsItsOrderWhileOthersPrint();
    void retryAndChangedPrinterEndTheWait();
    void heldJobIsSkippedUntilRetried();
    void queueJobRefusesTheSameControlFileTwice();
    void sameKeyFromAnotherControlFileIsQueued();
    void printingIndexStaysOnItsRecord();
    void failedJobLeavesThePassOnTheNext();
    void removeWhereNeverRemovesTheJobInPrint();
    void removeIdsSkipsTheJobInPrint();
    void removedJobReleasesItsControlFile();
    void workerAndMainThreadShareTheList();
};

namespace {

struct TimedList
{
    TimedList()
    {
        // The clock reads the now field, so tests move time by adding to timed.now.
        list.setClock([this] { return now; });
    }
    // Fails the first printable job and returns its printer's wait.
    qint64 failFirst()
    {
        // Searches from position 0, so the first printable job in list order fails.
        const std::optional<JobEntry> failed = list.beginNextPrintable(0);
        if (!failed)
            return -1;
        list.endPrinting(PrintOutcome::Failed, "exit code 1");
        // Finds the failed entry again by id and returns its next try relative to now; -1 means
        // nothing was printable or the entry is gone.
        for (const JobEntry& entry : list.entries()) {
            if (entry.id == failed->id)
                return entry.nextTryMs - now;
        }
        return -1;
    }

    qint64 now = 1'000'000;
    JobList list;
};

} // namespace

void JobListTest::failuresBackOffUpToFiveMinutes()
{
    TimedList timed;
    timed.list.enqueue(job("lp", "cfA001h"));
    QList<qint64> waits;
    for (int attempt = 0; attempt < 8; ++attempt) {
        waits.append(timed.failFirst());
        // Not a moment before its wait ends.
        timed.now += waits.last() - 1;
        QVERIFY(!timed.list.beginNextPrintable(0));
        timed.now += 1;
    }
    // Each wait doubles from 10 s; 320 s would exceed the limit, so the sixth wait and every later
    // one is capped at 300000 ms.
    QCOMPARE(waits, (QList<qint64>{10000, 20000, 40000, 80000, 160000, 300000, 300000, 300000}));
    const JobEntry entry = timed.list.entries().front();
    QCOMPARE(entry.attempts, 8);
    QCOMPARE(entry.lastReason, QByteArray("exit code 1"));
}

void JobListTest::successEndsTheWait()
{
    TimedList timed;
    timed.list.enqueue(job("lp", "cfA001h"));
    timed.list.enqueue(job("lp", "cfA002h"));
    QCOMPARE(timed.failFirst(), 10000);
    // -1 because lp is waiting, so cfA002h on the same printer cannot start either.
    QCOMPARE(timed.failFirst(), -1);
    timed.now += 10000;
    // The wait doubles to 20000 on the second failure in a row.
    QCOMPARE(timed.failFirst(), 20000);
    timed.now += 20000;
    // Exactly when the wait ends, cfA001h can start again, and this time it prints.
    QVERIFY(timed.list.beginNextPrintable(0));
    timed.list.endPrinting(PrintOutcome::Printed);
    // The next failure starts from the first wait again.
    QCOMPARE(timed.failFirst(), 10000);
}

void JobListTest::waitingPrinterKeepsItsOrderWhileOthersPrint()
{
    TimedList timed;
    timed.list.enqueue(job("lp", "cfA001h"));
    timed.list.enqueue(job("lp", "cfA002h"));
    timed.list.enqueue(job("office", "cfA003h"));
    QCOMPARE(timed.failFirst(), 10000);
    // Starting at index 1 skips lp's entries and reaches office's job, which may print while lp
    // waits.
    const std::optional<JobEntry> next = timed.list.beginNextPrintable(1);
    QVERIFY(next);
    QCOMPARE(next->job.controlFile, QByteArray("cfA003h"));
    QCOMPARE(next->state(), JobState::Printing);
    timed.list.endPrinting(PrintOutcome::Printed);
    const std::vector<JobEntry> entries = timed.list.entries();
    QCOMPARE(entries.at(0).state(), JobState::Waiting);
    QCOMPARE(entries.at(0).nextTryMs, timed.now + 10000);
    QCOMPARE(entries.at(1).state(), JobState::Queued);
    // Nothing may print now: the driver may sleep until the wait ends.
    QVERIFY(!timed.list.beginNextPrintable(0));
    QCOMPARE(timed.list.nextDueMs(), std::optional<qint64>(timed.now + 10000));
    timed.now += 10000;
    QCOMPARE(timed.list.beginNextPrintable(0)->job.controlFile, QByteArray("cfA001h"));
}

void JobListTest::retryAndChangedPrinterEndTheWait()
{
    TimedList timed;
    timed.list.enqueue(job("lp", "cfA001h"));
    QCOMPARE(timed.failFirst(), 10000);
    // retry makes the job due at once but keeps its failure count, so the next failure waits
    // 20000.
    QVERIFY(timed.list.retry({timed.list.entries().front().id}));
    QCOMPARE(timed.list.nextDueMs(), std::optional<qint64>(timed.now));
    // The failures still count after a retry...
    QCOMPARE(timed.failFirst(), 20000);
    // ...but not after the printer's line changed.
    timed.list.endWait("lp", true);
    QCOMPARE(timed.list.nextDueMs(), std::optional<qint64>(timed.now));
    QCOMPARE(timed.failFirst(), 10000);
    // An unknown id makes retry return false.
    QVERIFY(!timed.list.retry({999}));
}

void JobListTest::heldJobIsSkippedUntilRetried()
{
    TimedList timed;
    timed.list.enqueue(job("lp", "cfA001h"));
    timed.list.enqueue(job("lp", "cfA002h"));
    QVERIFY(timed.list.beginNextPrintable(0));
    // Held means the job, not the printer, is at fault, so no wait is set for lp.
    timed.list.endPrinting(PrintOutcome::Held, "signal 15");
    QCOMPARE(timed.list.entries().front().state(), JobState::Held);
    // The printer is not at fault: its other jobs print.
    QCOMPARE(timed.list.beginNextPrintable(0)->job.controlFile, QByteArray("cfA002h"));
    timed.list.endPrinting(PrintOutcome::Printed);
    // Only the held job is left, and it has no due time.
    QVERIFY(!timed.list.nextDueMs());
    QVERIFY(timed.list.retry({timed.list.entries().front().id}));
    QCOMPARE(timed.list.beginNextPrintable(0)->job.controlFile, QByteArray("cfA001h"));
}

void JobListTest::keyOfAJob()
{
    // The key is printer, user and job number, separated by blanks.
    QCOMPARE(JobList::jobKey(job("lp", "cfA005h", "jim", 5)), QByteArray("lp jim 5"));
    QCOMPARE(JobList::jobKey(job("lp", "cfA123h", "root", 123)), QByteArray("lp root 123"));
}

void JobListTest::queueJobRefusesTheSameControlFileTwice()
{
    JobList list;
    QVERIFY(list.enqueue(job("lp", "cfA001h")));
    // Duplicates are judged by printer and control file: another user and number are still
    // refused.
    QVERIFY(!list.enqueue(job("lp", "cfA001h", "other", 9)));
    // "LP" counts as the same printer as "lp" here, while "lp2" does not.
    QVERIFY(!list.enqueue(job("LP", "cfA001h")));
    QVERIFY(list.enqueue(job("lp2", "cfA001h")));
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.entries().front().job.user, QByteArray("root"));
}

void JobListTest::sameKeyFromAnotherControlFileIsQueued()
{
    JobList list;
    QVERIFY(list.enqueue(job("lp", "cfA001h", "jim", 1)));
    // The same key from a different control file is a separate job with its own id.
    QVERIFY(list.enqueue(job("lp", "cfA001other", "jim", 1)));
    QCOMPARE(list.count(), 2);
    const std::vector<JobEntry> entries = list.entries();
    QCOMPARE(entries.at(0).key, entries.at(1).key);
    QVERIFY(entries.at(0).id != entries.at(1).id);
}

void JobListTest::printingIndexStaysOnItsRecord()
{
    JobList list;
    for (const char* name : {"cfA001h", "cfA002h", "cfA003h", "cfA004h"})
        list.enqueue(job("lp", name));
    const std::vector<JobEntry> before = list.entries();
    const std::optional<JobEntry> inPrint = list.beginPrinting(2);
    QVERIFY(inPrint);
    QCOMPARE(inPrint->job.controlFile, QByteArray("cfA003h"));

    // Removing the two entries in front moves the job in print from index 2 to index 0, and its id
    // does not change.
    list.removeIds({before.at(0).id, before.at(1).id});
    QCOMPARE(list.printingIndex(), 0);
    QCOMPARE(list.printingId(), inPrint->id);

    // The pass goes on where the next job now stands.
    QCOMPARE(list.endPrinting(true), 0);
    QCOMPARE(list.printingIndex(), -1);
    QCOMPARE(controlFiles(list), QByteArrayList{"cfA004h"});
}

void JobListTest::failedJobLeavesThePassOnTheNext()
{
    JobList list;
    list.enqueue(job("lp", "cfA001h"));
    list.enqueue(job("lp", "cfA002h"));
    QVERIFY(list.beginPrinting(0));
    // A failed end keeps the job and returns the index after it: 1, then 2.
    QCOMPARE(list.endPrinting(false), 1);
    QCOMPARE(list.count(), 2);
    QVERIFY(list.beginPrinting(1));
    QCOMPARE(list.endPrinting(false), 2);
    // An index past the end starts nothing and leaves no job in print.
    QVERIFY(!list.beginPrinting(2));
    QCOMPARE(list.printingIndex(), -1);
}

void JobListTest::removeWhereNeverRemovesTheJobInPrint()
{
    JobList list;
    for (const char* name : {"cfA001h", "cfA002h", "cfA003h"})
        list.enqueue(job("lp", name));
    list.beginPrinting(1);
    QList<bool> seenInPrint;
    const std::vector<SpoolJob> removed =
        list.removeWhere([&seenInPrint](const SpoolJob&, bool inPrint) {
            seenInPrint.append(inPrint);
            return JobList::WalkStep{true, false};
        });
    QCOMPARE(seenInPrint, (QList<bool>{false, true, false}));
    QCOMPARE(removed.size(), size_t(2));
    QCOMPARE(controlFiles(list), QByteArrayList{"cfA002h"});
    // The job in print moves from index 1 to 0 once the first entry is gone.
    QCOMPARE(list.printingIndex(), 0);
    QCOMPARE(list.endPrinting(true), 0);
    QVERIFY(list.isEmpty());
}

void JobListTest::removeIdsSkipsTheJobInPrint()
{
    JobList list;
    list.enqueue(job("lp", "cfA001h"));
    list.enqueue(job("lp", "cfA002h"));
    const std::vector<JobEntry> entries = list.entries();
    list.beginPrinting(0);
    // Both ids are asked for, but only cfA002h comes back, because cfA001h is in print.
    const std::vector<SpoolJob> removed = list.removeIds({entries.at(0).id, entries.at(1).id});
    QCOMPARE(removed.size(), size_t(1));
    QCOMPARE(removed.front().controlFile, QByteArray("cfA002h"));
    QCOMPARE(controlFiles(list), QByteArrayList{"cfA001h"});
}

void JobListTest::removedJobReleasesItsControlFile()
{
    JobList list;
    list.enqueue(job("lp", "cfA001h"));
    QVERIFY(list.hasControlFile("lp", "cfA001h"));
    // The job also owns its data file name while it is queued.
    QVERIFY(list.ownsFile("lp", "dfA001h"));
    list.beginPrinting(0);
    list.endPrinting(true);
    QVERIFY(!list.hasControlFile("lp", "cfA001h"));
    QVERIFY(!list.ownsFile("lp", "dfA001h"));
    // Once printed, the control file name is free, so the same job can be queued again.
    QVERIFY(list.enqueue(job("lp", "cfA001h")));
}

// The worker prints from the front while the main thread appends and removes; every job
// ends up printed once, removed once or still queued, and the job in print is never taken
// away from the worker.
void JobListTest::workerAndMainThreadShareTheList()
{
    constexpr int Jobs = 4000;
    JobList list;
    std::vector<quint64> printed;
    std::atomic<bool> appending{true};
    std::thread worker([&] {
        // Where the next beginPrinting starts, taken from what endPrinting returned.
        qsizetype position = 0;
        for (;;) {
            const std::optional<JobEntry> entry = list.beginPrinting(position);
            if (!entry) {
                if (!appending)
                    break;
                std::this_thread::yield();
                // Starts again from the front, so jobs added behind the last position are still
                // reached.
                position = 0;
                continue;
            }
            // Every third job fails and stays.
            const bool ok = entry->job.jobNumber % 3 != 0;
            if (ok)
                printed.push_back(entry->id);
            position = list.endPrinting(ok);
        }
    });

    std::vector<quint64> removed;
    for (int i = 0; i < Jobs; ++i) {
        list.enqueue(job("lp", "cfA" + QByteArray::number(i) + "h", "root", i));
        // Every seventh append removes every other entry from a snapshot that may already be
        // stale; removeIds returns only the jobs it actually removed.
        if (i % 7 == 0) {
            const std::vector<JobEntry> entries = list.entries();
            QSet<quint64> ids;
            for (qsizetype at = 0; at < qsizetype(entries.size()); at += 2)
                ids.insert(entries[size_t(at)].id);
            for (const SpoolJob& gone : list.removeIds(ids))
                removed.push_back(quint64(gone.jobNumber));
        }
    }
    // Set after the last append; the worker stops the next time beginPrinting finds nothing.
    appending = false;
    worker.join();

    // Ids start at 1 in queue order, so id - 1 is the job number.
    std::set<int> seen;
    for (quint64 id : printed)
        QVERIFY(seen.insert(int(id - 1)).second);
    for (quint64 number : removed)
        QVERIFY(seen.insert(int(number)).second);
    for (const JobEntry& entry : list.entries())
        QVERIFY(seen.insert(entry.job.jobNumber).second);
    // Together the three sets account for all 4000 job numbers.
    QCOMPARE(int(seen.size()), Jobs);
    QCOMPARE(list.printingIndex(), -1);
}

QTEST_GUILESS_MAIN(JobListTest)
#include "tst_joblist.moc"
