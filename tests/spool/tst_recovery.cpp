/*
 * Tests recoverSpooledJobs, which scans the spool folders and queues jobs left there. Each test
 * builds control files (cf...), data files (df...) and lock files (.lck) in a fresh temporary
 * spool. It then calls recover with printer lines and a system printer list, and checks the log
 * lines, the queued jobs in order and which files remain. The cases cover complete jobs, transfers
 * cut off while a lock file remained, control files missing their data and folders named only by
 * system printers. They also cover files claimed by live connections and repeated recoveries over
 * the same files.
 */
#include "TestSupport.h"
#include "spool/JobList.h"
#include "spool/Recovery.h"
#include "spool/SpoolClaims.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class RecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void jobWithDataIsQueued();
    void cutTransferIsRemoved_data();
    void cutTransferIsRemoved();
    void cutTransferSparesAQueuedJobsFile();
    void controlFileWithoutDataIsRemoved_data();
    void controlFileWithoutDataIsRemoved();
    void onlyLockFilesQueueNothing();
    void missingFolderGivesOnlyTheScanningLine();
    void printersInListOrderDisabledIncluded();
    void anyJobClassLetterIsFound();
    void twiceOverTheSameFilesQueuesEachJobOnce();
    void queuedJobIsLeftAsItIs();
    void liveConnectionsFilesAreUntouched();
    void unreadableControlFileDoesNotEndTheRecovery();
    void systemPrinterFoldersAreRecovered();
    void systemPrintersAskedOnlyForUnlistedFolders_data();
    void systemPrintersAskedOnlyForUnlistedFolders();
    void severalDataFilesMakeOneJob();

private:
    void write(const QString& relative, const QByteArray& bytes = {});
    bool exists(const QString& relative) const;
    void recover(const QStringList& printers, const QByteArrayList& systemPrinters = {});
    QByteArrayList queued() const;

    // Counts calls of the systemPrinters callback, so tests can check when the list is asked for.
    int m_systemPrinterAsks = 0;

    std::unique_ptr<QTemporaryDir> m_dir;
    JobList m_jobs;
    // Files claimed here belong to connections still receiving them, and recovery must leave them
    // alone.
    SpoolClaims m_claims;
    QByteArrayList m_log;
};

void RecoveryTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The job list and claims outlive each test case, so both are emptied here.
    m_jobs.removeWhere([](const SpoolJob&, bool) { return JobList::WalkStep{true, false}; });
    m_claims = SpoolClaims();
    m_log.clear();
    m_systemPrinterAsks = 0;
}

void RecoveryTest::write(const QString& relative, const QByteArray& bytes)
{
    TestSupport::writeFile(m_dir->filePath(relative), bytes);
}

bool RecoveryTest::exists(const QString& relative) const
{
    return QFileInfo::exists(m_dir->filePath(relative));
}

void RecoveryTest::recover(const QStringList& printers, const QByteArrayList& systemPrinters)
{
    RecoveryInput input;
    input.printerLines = printers;
    // Counts each call and hands back the given list, which is empty by default.
    input.systemPrinters = [this, systemPrinters] {
        ++m_systemPrinterAsks;
        return systemPrinters;
    };
    input.spoolDir = QFile::encodeName(m_dir->path());
    input.jobs = &m_jobs;
    input.claims = &m_claims;
    input.log = [this](const QByteArray& line) { m_log.append(line); };
    recoverSpooledJobs(input);
}

QByteArrayList RecoveryTest::queued() const
{
    QByteArrayList names;
    // Each job reads as printer folder, slash, control file, in queue order.
    for (const JobEntry& entry : m_jobs.entries())
        names.append(entry.job.printer + '/' + entry.job.controlFile);
    return names;
}

void RecoveryTest::jobWithDataIsQueued()
{
    // In the control file, P gives the user, N the title and l the data file. The job's size is
    // the 4 bytes of dfA001h.
    write("lp/cfA001h", "Pjim\nNreport\nldfA001h\n");
    write("lp/dfA001h", "data");
    recover({"lp /bin/true"});
    QCOMPARE(m_log, (QByteArrayList{"Scanning for old jobs for printer lp", "found cfA001h"}));
    QCOMPARE(queued(), QByteArrayList{"lp/cfA001h"});
    const SpoolJob job = m_jobs.entries().front().job;
    QCOMPARE(JobList::jobKey(job), QByteArray("lp jim 1"));
    QCOMPARE(job.title, QByteArray("report"));
    QCOMPARE(job.size, qint64(4));
    QVERIFY(exists("lp/cfA001h"));
    QVERIFY(exists("lp/dfA001h"));
}

void RecoveryTest::cutTransferIsRemoved_data()
{
    QTest::addColumn<QByteArray>("content");
    // Every row has a lock file and a partial dfA003h. Only rows whose control file names dfA003h
    // lose that file.
    QTest::addRow("data file there") << QByteArray("Proot\nldfA003h\n");
    QTest::addRow("data file missing") << QByteArray("Proot\nldfA003h\nldfB003h\n");
    QTest::addRow("names no data file") << QByteArray("Proot\n");
}

// The connection was killed while it received the job: the lock file is still there.
void RecoveryTest::cutTransferIsRemoved()
{
    QFETCH(QByteArray, content);
    write("lp/cfA003h", content);
    write("lp/cfA003h.lck");
    write("lp/dfA003h", "only part of the da");
    recover({"lp /bin/true"});
    // A lock file marks a transfer that never finished. The control file and the data files it
    // names are removed first, then the lock file.
    QCOMPARE(m_log, (QByteArrayList{"Scanning for old jobs for printer lp", "found cfA003h",
                                    "Incomplete job removed for printer lp: cfA003h",
                                    "Lockfile removed for printer lp: cfA003h.lck"}));
    QVERIFY(m_jobs.isEmpty());
    QCOMPARE(QDir(m_dir->filePath("lp")).entryList(QDir::Files),
             content.contains("dfA003h") ? QStringList() : QStringList{"dfA003h"});
}

void RecoveryTest::cutTransferSparesAQueuedJobsFile()
{
    write("lp/cfA001h", "ldfA001h\n");
    write("lp/dfA001h", "1");
    recover({"lp /bin/true"});
    // A control file that names another job's data file.
    write("lp/cfA009h", "ldfA001h\n");
    write("lp/cfA009h.lck");
    recover({"lp /bin/true"});
    QVERIFY(!exists("lp/cfA009h"));
    QVERIFY(exists("lp/dfA001h"));
    QCOMPARE(queued(), QByteArrayList{"lp/cfA001h"});
}

void RecoveryTest::controlFileWithoutDataIsRemoved_data()
{
    QTest::addColumn<QByteArray>("content");
    // At least one data file must be named and every named one must exist. dfB002h is kept in
    // every row because only the control file is removed.
    QTest::addRow("data file missing") << QByteArray("Proot\nldfA002h\n");
    QTest::addRow("names no data file") << QByteArray("Proot\nNtitle\n");
    QTest::addRow("one of two data files missing") << QByteArray("Proot\nldfA002h\nldfB002h\n");
}

void RecoveryTest::controlFileWithoutDataIsRemoved()
{
    QFETCH(QByteArray, content);
    write("lp/cfA002h", content);
    write("lp/dfB002h", "second half");
    recover({"lp /bin/true"});
    QCOMPARE(m_log, (QByteArrayList{"Scanning for old jobs for printer lp", "found cfA002h",
                                    "c-File without d-File removed for printer lp: cfA002h"}));
    QVERIFY(m_jobs.isEmpty());
    QVERIFY(!exists("lp/cfA002h"));
    QVERIFY(exists("lp/dfB002h"));
}

void RecoveryTest::onlyLockFilesQueueNothing()
{
    // Lock files without control files, and a data file without a control file, are neither queued
    // nor removed.
    write("lp/cfA001h.lck");
    write("lp/cfA002h.lck");
    write("lp/dfA003h", "orphan");
    recover({"lp /bin/true"});
    QCOMPARE(m_log, QByteArrayList{"Scanning for old jobs for printer lp"});
    QVERIFY(m_jobs.isEmpty());
    QVERIFY(exists("lp/cfA001h.lck"));
    QVERIFY(exists("lp/dfA003h"));
}

void RecoveryTest::missingFolderGivesOnlyTheScanningLine()
{
    // With no lp folder, the scan logs its heading line and nothing else, not even an error.
    recover({"lp /bin/true"});
    QCOMPARE(m_log, QByteArrayList{"Scanning for old jobs for printer lp"});
    QVERIFY(m_jobs.isEmpty());
}

void RecoveryTest::printersInListOrderDisabledIncluded()
{
    write("lp/cfA001h", "ldfA001h\n");
    write("lp/dfA001h", "1");
    write("lp2/cfA002h", "ldfA002h\n");
    write("lp2/dfA002h", "2");
    write("lp3/cfA003h", "ldfA003h\n");
    write("lp3/dfA003h", "3");
    // Folders are scanned in printer-line order. A leading '-' or '+' and a TAB separator still
    // yield the printer's name, and a '-' line is scanned too.
    recover({"lp2\t/bin/true", "-lp /bin/true", "+lp3 |local port /dev/null"});
    QCOMPARE(m_log, (QByteArrayList{"Scanning for old jobs for printer lp2", "found cfA002h",
                                    "Scanning for old jobs for printer lp", "found cfA001h",
                                    "Scanning for old jobs for printer lp3", "found cfA003h"}));
    QCOMPARE(queued(), (QByteArrayList{"lp2/cfA002h", "lp/cfA001h", "lp3/cfA003h"}));
}

void RecoveryTest::anyJobClassLetterIsFound()
{
    // Any letter after cf counts, lower case included, and the queue follows the sorted names.
    // cf1001h, with a digit, and notcfA001h are skipped.
    write("lp/cfB079vm", "Proot\nfdfB079vm\n");
    write("lp/dfB079vm", "b");
    write("lp/cfz001h", "Proot\nfdfz001h\n");
    write("lp/dfz001h", "z");
    write("lp/cfA001h", "Proot\nfdfA001h\n");
    write("lp/dfA001h", "a");
    write("lp/cf1001h", "Proot\nfdfA001h\n");
    write("lp/notcfA001h", "Proot\nfdfA001h\n");
    recover({"lp /bin/true"});
    QCOMPARE(queued(), (QByteArrayList{"lp/cfA001h", "lp/cfB079vm", "lp/cfz001h"}));
    QVERIFY(exists("lp/cf1001h"));
}

void RecoveryTest::twiceOverTheSameFilesQueuesEachJobOnce()
{
    write("lp/cfA001h", "ldfA001h\n");
    write("lp/dfA001h", "1");
    write("lp/cfA002h", "ldfA002h\n");
    write("lp/dfA002h", "2");
    // The second run logs each job again but keeps the queued entries and their ids instead of
    // adding duplicates.
    recover({"lp /bin/true"});
    const std::vector<JobEntry> first = m_jobs.entries();
    m_log.clear();
    recover({"lp /bin/true"});
    QCOMPARE(m_log, (QByteArrayList{"Scanning for old jobs for printer lp", "found cfA001h",
                                    "found cfA002h"}));
    const std::vector<JobEntry> second = m_jobs.entries();
    QCOMPARE(second.size(), size_t(2));
    QCOMPARE(second.at(0).id, first.at(0).id);
    QCOMPARE(second.at(1).id, first.at(1).id);
}

void RecoveryTest::queuedJobIsLeftAsItIs()
{
    write("lp/cfA001h", "ldfA001h\n");
    write("lp/dfA001h", "1");
    recover({"lp /bin/true"});
    // The job's data went while it was in print; the recovery must not take its control
    // file from under the worker.
    QVERIFY(QFile::remove(m_dir->filePath("lp/dfA001h")));
    m_log.clear();
    // Since cfA001h is already queued, its missing data file does not get its control file
    // removed.
    recover({"lp /bin/true"});
    QCOMPARE(m_log, (QByteArrayList{"Scanning for old jobs for printer lp", "found cfA001h"}));
    QVERIFY(exists("lp/cfA001h"));
    QCOMPARE(queued(), QByteArrayList{"lp/cfA001h"});
}

void RecoveryTest::liveConnectionsFilesAreUntouched()
{
    // A connection writes this control file...
    write("lp/cfA001h", "ldfA001h\n");
    write("lp/cfA001h.lck");
    QVERIFY(m_claims.claim("lp", "cfA001h"));
    // ...and this job's data file; its control file is complete.
    write("lp/cfA002h", "ldfA002h\n");
    write("lp/cfA002h.lck");
    write("lp/dfA002h", "partial");
    // Claiming only the data file is enough to keep its job's control file and lock file
    // untouched.
    QVERIFY(m_claims.claim("lp", "dfA002h"));
    // Not a live job: recovered as usual.
    write("lp/cfA003h", "ldfA003h\n");
    write("lp/dfA003h", "3");
    // Neither claimed job even shows up as found in the log.
    recover({"lp /bin/true"});
    QCOMPARE(m_log, (QByteArrayList{"Scanning for old jobs for printer lp", "found cfA003h"}));
    QCOMPARE(queued(), QByteArrayList{"lp/cfA003h"});
    for (const char* file :
         {"lp/cfA001h", "lp/cfA001h.lck", "lp/cfA002h", "lp/cfA002h.lck", "lp/dfA002h"})
        QVERIFY2(exists(file), file);
}

void RecoveryTest::unreadableControlFileDoesNotEndTheRecovery()
{
    // A folder under a control file's name opens but cannot be read.
    QVERIFY(QDir().mkpath(m_dir->filePath("lp/cfA001h")));
    write("lp/dfA001h", "1");
    write("lp/cfA002h", "ldfA002h\n");
    write("lp/dfA002h", "2");
    recover({"lp /bin/true"});
    // The read failure is logged and the scan goes on; the unreadable entry and its data file are
    // both kept.
    QCOMPARE(m_log,
             (QByteArrayList{"Scanning for old jobs for printer lp", "found cfA001h",
                             "Cannot read control file for printer lp: cfA001h", "found cfA002h"}));
    QCOMPARE(queued(), QByteArrayList{"lp/cfA002h"});
    QVERIFY(exists("lp/cfA001h"));
    QVERIFY(exists("lp/dfA001h"));
}

void RecoveryTest::systemPrinterFoldersAreRecovered()
{
    write("office/cfA001h", "ldfA001h\n");
    write("office/dfA001h", "1");
    // office has no printer line but is a system printer with a folder, so it is scanned after the
    // lines' printers. laser has no folder and gets no log line.
    recover({"lp /bin/true"}, {"office", "laser"});
    QCOMPARE(m_log, (QByteArrayList{"Scanning for old jobs for printer lp",
                                    "Scanning for old jobs for printer office", "found cfA001h"}));
    QCOMPARE(queued(), QByteArrayList{"office/cfA001h"});
}

void RecoveryTest::systemPrintersAskedOnlyForUnlistedFolders_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("asks");
    QTest::addRow("empty spool") << QStringList{} << 0;
    QTest::addRow("printer lines' folders") << QStringList{"lp/cfA001h", "laser/x"} << 0;
    // laser's folder is named by the line 'laser |laser', so only a folder like office or a loose
    // file at the top makes the list worth asking for.
    QTest::addRow("a folder no line names") << QStringList{"lp/cfA001h", "office/x"} << 1;
    QTest::addRow("a file at the top") << QStringList{"stray"} << 1;
}

// Asking for the system printers loads the CUPS library: a spool with nothing but the
// printer lines' folders cannot hold a system printer's jobs.
void RecoveryTest::systemPrintersAskedOnlyForUnlistedFolders()
{
    QFETCH(QStringList, entries);
    QFETCH(int, asks);
    for (const QString& entry : entries)
        write(entry);
    recover({"lp /bin/true", "laser |laser"}, {"office"});
    QCOMPARE(m_systemPrinterAsks, asks);
}

void RecoveryTest::severalDataFilesMakeOneJob()
{
    // f lines name the data files, N lines their titles and U lines the files to unlink. The two
    // distinct data files form one job, with a size of 5 + 6 = 11 bytes.
    write("lp/cfA858localhost", "Proot\nNhello.txt\nfdfA858localhost\nNsecond.txt\n"
                                "fdfB858localhost\nUdfA858localhost\nUdfB858localhost\n");
    write("lp/dfA858localhost", "hello");
    write("lp/dfB858localhost", "second");
    recover({"lp /bin/true"});
    QCOMPARE(queued(), QByteArrayList{"lp/cfA858localhost"});
    const SpoolJob job = m_jobs.entries().front().job;
    QCOMPARE(job.dataFiles, (QByteArrayList{"dfA858localhost", "dfB858localhost"}));
    QCOMPARE(job.size, qint64(11));
}

QTEST_GUILESS_MAIN(RecoveryTest)
#include "tst_recovery.moc"
