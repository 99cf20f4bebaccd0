/*
 * Runs DespoolWorker end to end against a real CUPS scheduler started for the test, and checks
 * that a job sent to a '|' raw destination reaches a TCP listener byte for byte. initTestCase
 * opens the listener and starts the scheduler. It then creates one accepting and one rejecting raw
 * queue, both pointed at the listener, and points this process's CUPS library at the private
 * socket through CUPS_SERVER; where the scheduler cannot run, the whole test is skipped. Each case
 * writes one job into a fresh spool and runs a single worker pass. It then checks the worker's log
 * lines, the job list and the spool files, and uses cupsGetJobs2 to check what the scheduler
 * recorded.
 */
#include "JobBuilder.h"
#include "TestSupport.h"
#include "spool/DespoolWorker.h"
#include "spool/JobList.h"
#include "spool/PrintCommand.h"
#include "spool/SystemPrinters.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cups/cups.h>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn, so cupsd inherits this process's environment.
extern char** environ;

namespace {

// Upper bound in milliseconds for the scheduler to start answering, for a worker pass to finish
// and for the device to receive the data.
constexpr int SchedulerWaitMs = 30000;

// A CUPS scheduler of the test's own: its configuration, spool and socket live in a
// temporary folder, so the system's printers are never touched. Its programs are started
// with posix_spawn: a fork of this multi-threaded process (QProcess) would leave the
// thread sanitizer blind for the rest of the run.
class PrivateScheduler
{
public:
    // Stops cupsd only if it was spawned and not already reaped by waitUntilListening, which
    // resets m_cupsd to 0.
    ~PrivateScheduler()
    {
        if (m_cupsd > 0) {
            ::kill(m_cupsd, SIGTERM);
            ::waitpid(m_cupsd, nullptr, 0);
        }
    }

    // Empty when the scheduler runs, else why it does not.
    QString start()
    {
        // The checks run from cheapest to most costly, and each failure returns a reason;
        // initTestCase turns any reason into a skip instead of a failure.
        if (::geteuid() != 0)
            return "cupsd runs its backends as the user lp, which only root can set up";
        const passwd* lp = ::getpwnam("lp");
        if (!lp)
            return "there is no user lp for cupsd's backends";
        if (!QFileInfo(Cupsd).isExecutable())
            return "cupsd is not installed";
        // m_dir is checked here because makeFolders and writeConfiguration both write inside it.
        if (!m_dir.isValid() || !makeFolders(lp->pw_gid))
            return "cannot prepare the scheduler's folders";
        writeConfiguration();
        // -f keeps cupsd in the foreground, so m_cupsd is the scheduler itself and can be
        // signalled and waited for. -c and -s name the two configuration files written above.
        const QByteArrayList arguments{"-f", "-c", path("root/cupsd.conf"), "-s",
                                       path("root/cups-files.conf")};
        // posix_spawn takes a null-terminated char* array whose pointers refer into arguments, so
        // arguments must stay alive until the call returns.
        std::vector<char*> argv{const_cast<char*>(Cupsd)};
        for (const QByteArray& argument : arguments)
            argv.push_back(const_cast<char*>(argument.constData()));
        argv.push_back(nullptr);
        if (::posix_spawn(&m_cupsd, Cupsd, nullptr, nullptr, argv.data(), environ) != 0)
            return "cupsd did not start";
        return waitUntilListening();
    }

    QByteArray socket() const { return path("cups.sock"); }

    // Adds a raw queue whose device is the given socket:// address.
    bool addRawQueue(const QByteArray& name, const QByteArray& deviceUri, bool accepting)
    {
        // -m raw makes a queue without a driver, so documents reach the device as sent. -E enables
        // the queue and makes it accept jobs; without it the queue refuses them.
        QByteArrayList arguments{"-h", socket(), "-p", name, "-v", deviceUri, "-m", "raw"};
        if (accepting)
            arguments.append("-E");
        return PrintCommand::runPrintCommand("/usr/sbin/lpadmin", arguments) ==
               PrintCommand::RunResult::Succeeded;
    }

private:
    static constexpr const char* Cupsd = "/usr/sbin/cupsd";

    // Gives paths in the local 8-bit encoding, as used by system calls and the configuration text.
    QByteArray path(const QString& relative) const
    {
        return QFile::encodeName(m_dir.filePath(relative));
    }

    QString waitUntilListening()
    {
        // Polls until cupsd's socket accepts a connection. Each attempt waits up to one second,
        // with 100 ms pauses between attempts, and polling stops early if cupsd has exited.
        QDeadlineTimer deadline(SchedulerWaitMs);
        while (!deadline.hasExpired()) {
            // An exited cupsd is marked with 0, so the destructor does not signal or wait for a
            // process that is gone.
            if (::waitpid(m_cupsd, nullptr, WNOHANG) == m_cupsd) {
                m_cupsd = 0;
                break;
            }
            QLocalSocket probe;
            probe.connectToServer(QFile::decodeName(socket()));
            if (probe.waitForConnected(1000))
                return {};
            QThread::msleep(100);
        }
        // The last 2000 bytes of the error log go into the reason, so a skipped run shows what
        // cupsd reported.
        return "cupsd did not answer: " +
               QString::fromUtf8(TestSupport::readFile(path("log/error_log")).right(2000));
    }

    bool makeFolders(gid_t lpGroup)
    {
        // The backends run as lp and read the job's document from the spool folder.
        const QList<std::pair<QString, mode_t>> folders{{"root", 0755},  {"state", 0775},
                                                        {"cache", 0775}, {"spool", 0710},
                                                        {"tmp", 01770},  {"log", 0755}};
        // The temporary folder is opened up to 0755 first, because backends running as lp must be
        // able to reach the folders inside it.
        bool ok = ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0;
        // Each folder is owned by root with group lp. The && chain stops at the first failing
        // mkpath, chown or chmod and makes the result false.
        for (const auto& [name, mode] : folders) {
            ok = ok && QDir().mkpath(m_dir.filePath(name)) &&
                 ::chown(path(name).constData(), 0, lpGroup) == 0 &&
                 ::chmod(path(name).constData(), mode) == 0;
        }
        return ok;
    }

    // Every state, cache, spool, log and temp path is moved into the temporary folder, while
    // programs and data come from the system's CUPS installation. FileDevice No keeps file: device
    // URIs disabled.
    void writeConfiguration() const
    {
        const QByteArray dir = QFile::encodeName(m_dir.path());
        TestSupport::writeFile(m_dir.filePath("root/cups-files.conf"),
                               "User lp\nGroup lp\nSystemGroup root\n"
                               "ServerRoot " +
                                   dir + "/root\nStateDir " + dir +
                                   "/state\n"
                                   "CacheDir " +
                                   dir + "/cache\nRequestRoot " + dir +
                                   "/spool\n"
                                   "TempDir " +
                                   dir +
                                   "/tmp\nServerBin /usr/lib/cups\n"
                                   "DataDir /usr/share/cups\n"
                                   "AccessLog " +
                                   dir +
                                   "/log/access_log\n"
                                   "ErrorLog " +
                                   dir +
                                   "/log/error_log\n"
                                   "PageLog " +
                                   dir +
                                   "/log/page_log\n"
                                   "Printcap " +
                                   dir + "/printcap\nFileDevice No\n");
        // Anyone on the private socket may do anything: no authentication to set up.
        TestSupport::writeFile(m_dir.filePath("root/cupsd.conf"),
                               "LogLevel info\nListen " + dir +
                                   "/cups.sock\n"
                                   "Browsing No\nWebInterface No\nDefaultAuthType None\n"
                                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                   "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                   "  </Limit>\n</Policy>\n");
    }

    QTemporaryDir m_dir;
    // 0 means there is no running scheduler to stop.
    pid_t m_cupsd = 0;
};

} // namespace

class RawCupsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rawJobReachesTheDeviceUnchanged();
    void systemPrinterWithoutEntryPrintsRaw();
    void unknownDestinationFails();
    void queueThatRejectsJobsFails();

private:
    QString printerDir(const QString& printer) const { return m_dir->filePath("spool/" + printer); }
    void writeJob(const QByteArray& printer, const QByteArray& data);
    void runPass();
    QByteArrayList log();
    // Title and format are copied out because the cups_job_t array is freed before lastJob
    // returns.
    struct JobSeen
    {
        QByteArray title;
        QByteArray format;
    };
    // The newest job the scheduler holds for the queue, done ones included.
    std::optional<JobSeen> lastJob(const char* queue) const;

    // Held by pointer so it is built only in initTestCase; its destructor stops cupsd when the
    // test object goes.
    std::unique_ptr<PrivateScheduler> m_scheduler;
    // Acts as the printer: both raw queues send to its port, and whatever arrives is appended to
    // m_received.
    QTcpServer m_device;
    QByteArray m_received;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Optional so that init can rebuild the list in place with emplace.
    std::optional<JobList> m_jobs;
    QStringList m_printers;
    // m_log is only touched under m_logLock, by the log callback and by log(), which returns a
    // copy.
    std::mutex m_logLock;
    QByteArrayList m_log;
};

void RawCupsTest::initTestCase()
{
    // Port 0 lets the system choose a free port, which then goes into the device URI below.
    QVERIFY(m_device.listen(QHostAddress::LocalHost, 0));
    connect(&m_device, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection; each socket deletes itself once the sending backend
        // disconnects.
        while (QTcpSocket* socket = m_device.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket] { m_received += socket->readAll(); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    m_scheduler = std::make_unique<PrivateScheduler>();
    const QString why = m_scheduler->start();
    if (!why.isEmpty())
        QSKIP(qPrintable("No private CUPS scheduler here: " + why));
    const QByteArray device = "socket://127.0.0.1:" + QByteArray::number(m_device.serverPort());
    QVERIFY(m_scheduler->addRawQueue("rawq", device, true));
    QVERIFY(m_scheduler->addRawQueue("rejq", device, false));
    // From here on, the CUPS library in this process, cupsGetJobs2 included, talks to the private
    // scheduler. SystemPrinters is refreshed after the variable is set.
    qputenv("CUPS_SERVER", m_scheduler->socket());
    SystemPrinters::refresh();
}

void RawCupsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A fresh list each time: a printer that failed in one case must not wait in the next.
    m_jobs.emplace();
    m_received.clear();
    m_log.clear();
}

void RawCupsTest::writeJob(const QByteArray& printer, const QByteArray& data)
{
    // Each job has control file cfA001h and one data file, dfA001h, written under the spool folder
    // and queued in the list.
    m_jobs->enqueue(JobBuilder(printer, 1)
                        .names("cfA001h", {"dfA001h"})
                        .data(data)
                        .writeTo(m_dir->filePath("spool")));
}

void RawCupsTest::runPass()
{
    // The worker gets printer lines from m_printers and system printer names from SystemPrinters,
    // so each test sets m_printers before calling runPass.
    DespoolWorker::Environment environment;
    environment.jobs = &*m_jobs;
    environment.printerEntries = [this] { return m_printers; };
    environment.systemPrinterNames = [] { return SystemPrinters::names(); };
    environment.spoolDir = QFile::encodeName(m_dir->filePath("spool"));
    environment.log = [this](const QByteArray& line) {
        std::lock_guard lock(m_logLock);
        m_log.append(line);
    };
    DespoolWorker worker(std::move(environment));
    QSignalSpy finished(&worker, &DespoolWorker::finished);
    worker.start();
    QVERIFY(finished.wait(SchedulerWaitMs));
}

QByteArrayList RawCupsTest::log()
{
    std::lock_guard lock(m_logLock);
    return m_log;
}

std::optional<RawCupsTest::JobSeen> RawCupsTest::lastJob(const char* queue) const
{
    cups_job_t* jobs = nullptr;
    // CUPS_WHICHJOBS_ALL includes completed jobs, so a job that has already printed is still
    // found. The highest id is taken as the newest.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    const cups_job_t* last = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!last || jobs[i].id > last->id)
            last = &jobs[i];
    }
    std::optional<JobSeen> seen;
    if (last)
        seen = JobSeen{last->title, last->format};
    cupsFreeJobs(count, jobs);
    return seen;
}

void RawCupsTest::rawJobReachesTheDeviceUnchanged()
{
    QByteArray data;
    // The data is 3000 bytes cycling through the values 0 to 250, then NUL, CR LF, ESC and 0xFF.
    // Any filter or line-ending conversion on the way would change what arrives.
    for (int i = 0; i < 3000; ++i)
        data.append(char(i % 251));
    data.append("\0\r\n\x1b\xff", 5);
    // The printer line sends lp's jobs to the private scheduler's raw queue rawq.
    m_printers = {"lp |rawq"};
    writeJob("lp", data);
    runPass();

    QCOMPARE(log(), (QByteArrayList{"Printing to |rawq ", "Successful: |rawq "}));
    QVERIFY(m_jobs->isEmpty());
    QVERIFY(!QFileInfo::exists(printerDir("lp") + "/dfA001h"));
    // The log and job list are final once the pass ends, but the device receives its data through
    // the scheduler's backend later, so this waits.
    QTRY_COMPARE_WITH_TIMEOUT(m_received, data, SchedulerWaitMs);
    const std::optional<JobSeen> job = lastJob("rawq");
    QVERIFY(job);
    // The scheduler records the title the worker submitted and the raw format, which means CUPS
    // did no conversion.
    QCOMPARE(job->title, QByteArray("test doc"));
    QCOMPARE(job->format, QByteArray(CUPS_FORMAT_RAW));
}

void RawCupsTest::systemPrinterWithoutEntryPrintsRaw()
{
    // The job sits in folder rawq, which no printer line names. Since rawq is a system printer,
    // the worker prints to it as '|rawq'.
    m_printers = {"lp /bin/true"};
    writeJob("rawq", "to the system printer");
    runPass();
    QCOMPARE(log(), (QByteArrayList{"Printing to |rawq ", "Successful: |rawq "}));
    QVERIFY(m_jobs->isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_received, QByteArray("to the system printer"), SchedulerWaitMs);
}

void RawCupsTest::unknownDestinationFails()
{
    // nosuchq exists nowhere, so the submission fails, and the job and its data file stay queued
    // for a later pass.
    m_printers = {"lp |nosuchq"};
    writeJob("lp", "data");
    runPass();
    // The scheduler says why.
    QCOMPARE(log().mid(0, 2), (QByteArrayList{"Printing to |nosuchq ", "Failed: nosuchq"}));
    QCOMPARE(log().size(), 3);
    // The third line must carry a real reason from the scheduler, not an empty or generic one.
    QVERIFY2(log().at(2).startsWith("Reason: ") && log().at(2).size() > 8 &&
                 !log().at(2).contains("unknown error"),
             log().at(2).constData());
    QCOMPARE(m_jobs->count(), 1);
    QVERIFY(QFileInfo::exists(printerDir("lp") + "/dfA001h"));
}

void RawCupsTest::queueThatRejectsJobsFails()
{
    // rejq exists but was added without -E, so it refuses jobs and the submission fails just as it
    // does for an unknown queue.
    m_printers = {"lp |rejq"};
    writeJob("lp", "data");
    runPass();
    // The scheduler says why.
    QCOMPARE(log().mid(0, 2), (QByteArrayList{"Printing to |rejq ", "Failed: rejq"}));
    QCOMPARE(log().size(), 3);
    QVERIFY2(log().at(2).startsWith("Reason: ") && log().at(2).size() > 8 &&
                 !log().at(2).contains("unknown error"),
             log().at(2).constData());
    QCOMPARE(m_jobs->count(), 1);
    QVERIFY(QFileInfo::exists(printerDir("lp") + "/dfA001h"));
}

QTEST_GUILESS_MAIN(RawCupsTest)
#include "tst_rawcups.moc"
