/*
 * Drives one worker pass the way the server runs it and checks what the main thread sees while it
 * runs. init gives each test its own folder, a recording print script, settings with printing
 * logged, and a ServerCore that is already listening with the printers lp and off. runPass then
 * ticks the driver and waits for the worker. onLine hooks an action to one log line so the test
 * can change the job list or the printers mid-pass. callArguments and logLines then read back what
 * was printed and logged.
 */
#include "JobBuilder.h"
#include "TestCore.h"
#include "TestSupport.h"
#include "core/ServerCore.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// The worker as the server runs it: started by the driver, its log lines handed to the
// main thread, the main thread changing the job list and the printers during the pass.
class WorkerHandOverTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void linesReachTheLogInOrderOnTheMainThread();
    void jobQueuedDuringThePassPrintsInIt();
    void earlierJobRemovedDuringThePass();
    void printerChangedDuringThePass();

private:
    QString printerDir() const { return m_dir->filePath("spool/lp"); }
    QByteArray record() const { return QFile::encodeName(m_dir->filePath("record-print.sh")); }
    SpoolJob writeJob(const QByteArray& printer, const QByteArray& name);
    QByteArrayList callArguments() const;
    QByteArrayList logLines() const;
    // Calls action on the main thread when the worker hands over the line.
    void onLine(const QByteArray& line, const std::function<void()>& action);
    void runPass();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerCore> m_core;
};

void WorkerHandOverTest::init()
{
    // init runs before each test function, so every test starts with an empty record folder and
    // spool and a fresh core.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QFile::copy(QStringLiteral(PELLMAR_TEST_DATA "/spool/record-print.sh"),
                        m_dir->filePath("record-print.sh")));
    QVERIFY(QDir().mkpath(m_dir->filePath("record")));
    qputenv("PELLMAR_RECORD", QFile::encodeName(m_dir->filePath("record")));
    // Cleared so each test starts without it set, whatever the environment of the run held.
    qunsetenv("PELLMAR_RECORD_FAIL_ON");
    // Logging 4: the Printing lines of the driver and of the worker's end.
    ServerSettings settings;
    settings.spoolDir = m_dir->filePath("spool");
    // Port "0" lets the system pick the port.
    settings.port = QStringLiteral("0");
    settings.logging.printing = true;
    TestSupport::writeSettingsFile(m_dir->path(), settings);
    m_core = std::make_unique<ServerCore>(m_dir->path(), TestCore::seams());
    m_core->loadSettings();
    // Listening already, so the driver's tick has only the worker to start.
    QVERIFY(m_core->openListener(nullptr));
    // The script gets the data file name in place of %d, so a printed job reads back as "dfA001h"
    // from callArguments.
    m_core->setPrinters({"lp " + QString::fromUtf8(record()) + " %d", "-off /bin/true"});
}

SpoolJob WorkerHandOverTest::writeJob(const QByteArray& printer, const QByteArray& name)
{
    return JobBuilder(printer, 1)
        .names("cf" + name, {"df" + name})
        .data("data")
        .writeTo(m_dir->filePath("spool"));
}

QByteArrayList WorkerHandOverTest::callArguments() const
{
    QByteArrayList arguments;
    const QString folder = m_dir->filePath("record");
    // With a count of 0 the loop does not run and the list is empty.
    const int count = TestSupport::readFile(folder + "/count").trimmed().toInt();
    for (int i = 1; i <= count; ++i)
        arguments.append(TestSupport::readFile(folder + "/call-" + QString::number(i) + "/args")
                             .replace('\0', ' ')
                             .trimmed());
    return arguments;
}

QByteArrayList WorkerHandOverTest::logLines() const
{
    return {m_core->log().lines().begin(), m_core->log().lines().end()};
}

void WorkerHandOverTest::onLine(const QByteArray& line, const std::function<void()>& action)
{
    // m_core is the context, so the connection lasts until init replaces the core. The lambda
    // keeps its own copies of line and action because the caller passes temporaries.
    connect(&m_core->log(), &OperatorLog::lineAppended, m_core.get(),
            [line, action](const QByteArray& appended) {
                if (appended == line)
                    action();
            });
}

void WorkerHandOverTest::runPass()
{
    // Exactly one worker must run after the tick and none after the wait, so every check that
    // follows sees a finished pass.
    m_core->driverTick();
    QCOMPARE(m_core->runningWorkers(), 1);
    m_core->waitForWorker();
    QCOMPARE(m_core->runningWorkers(), 0);
}

void WorkerHandOverTest::linesReachTheLogInOrderOnTheMainThread()
{
    m_core->jobsForTest().enqueue(writeJob("lp", "A001h"));
    // No printer "nowhere" is set up, which gives the ERROR line and leaves this job in the list.
    m_core->jobsForTest().enqueue(writeJob("nowhere", "A002h"));
    QList<QThread*> threads;
    // Records the thread that delivers each line, so the test can check that all five come on the
    // test's own thread.
    connect(&m_core->log(), &OperatorLog::lineAppended, this,
            [&threads] { threads.append(QThread::currentThread()); });
    QSignalSpy jobsChanged(m_core.get(), &ServerCore::jobsChanged);
    runPass();

    const QByteArray line = record() + " dfA001h";
    QCOMPARE(logLines(),
             (QByteArrayList{"Timer1: forked job, 1 jobs running", "Starting " + line,
                             "Successful: " + line, "ERROR: Jobfile-Printer nowhere not found.",
                             "Job terminated, 0 jobs still running"}));
    QCOMPARE(threads.size(), 5);
    for (QThread* thread : threads)
        QCOMPARE(thread, QThread::currentThread());
    // The view hears of each job's start and end of print at once, and of the pass's end.
    QCOMPARE(jobsChanged.count(), 5);
    // The one job left is the "nowhere" job; the lp job went once it printed.
    QCOMPARE(m_core->jobs().count(), 1);
}

void WorkerHandOverTest::jobQueuedDuringThePassPrintsInIt()
{
    m_core->jobsForTest().enqueue(writeJob("lp", "A001h"));
    // Queued only when the first job starts printing, yet the same pass must print it and empty
    // the printer folder.
    onLine("Starting " + record() + " dfA001h",
           [this] { m_core->jobsForTest().enqueue(writeJob("lp", "A002h")); });
    runPass();
    QCOMPARE(callArguments(), (QByteArrayList{"dfA001h", "dfA002h"}));
    QVERIFY(m_core->jobs().isEmpty());
    QCOMPARE(QDir(printerDir()).entryList(QDir::Files), QStringList());
}

void WorkerHandOverTest::earlierJobRemovedDuringThePass()
{
    m_core->jobsForTest().enqueue(writeJob("off", "A001h"));
    m_core->jobsForTest().enqueue(writeJob("lp", "A002h"));
    m_core->jobsForTest().enqueue(writeJob("lp", "A003h"));
    const quint64 disabledJob = m_core->jobs().entries().front().id;
    // Starts at -2 so that any value the action reads, 0 included, shows that the action ran.
    qsizetype printingIndex = -2;
    onLine("Starting " + record() + " dfA002h", [&] {
        // Removing the first entry while dfA002h prints moves that job from index 1 to index 0.
        // The expected printingIndex of 0 shows the worker kept to the job itself.
        m_core->dequeue({disabledJob});
        printingIndex = m_core->jobs().printingIndex();
    });
    runPass();
    // The worker stayed on its job: it removed the one it printed and went on with the next.
    QCOMPARE(printingIndex, 0);
    QCOMPARE(callArguments(), (QByteArrayList{"dfA002h", "dfA003h"}));
    QVERIFY(m_core->jobs().isEmpty());
    QVERIFY(!QFileInfo::exists(m_dir->filePath("spool/off/cfA001h")));
}

void WorkerHandOverTest::printerChangedDuringThePass()
{
    m_core->jobsForTest().enqueue(writeJob("lp", "A001h"));
    m_core->jobsForTest().enqueue(writeJob("lp", "A002h"));
    onLine("Starting " + record() + " dfA001h",
           [this] { m_core->setPrinters({"lp " + QString::fromUtf8(record()) + " changed %d"}); });
    runPass();
    QCOMPARE(callArguments(), (QByteArrayList{"dfA001h", "changed dfA002h"}));
}

QTEST_GUILESS_MAIN(WorkerHandOverTest)
#include "tst_workerhandover.moc"
