/*
 * Checks adding a print job by hand from a chosen file. Each test builds its own Server from
 * UiTestSupport and checks startUp. It then gives the desktop the paths the open dialog should
 * return and calls MainWindow::addJobFromFile. Finally it reads back the control and data files in
 * the printer's spool folder, the core's job list and the rows of "jobsList". The helpers in the
 * anonymous namespace read files, write source files into the server's temporary folder and build
 * byte patterns.
 */
#include "UiTestSupport.h"

#include <QListWidget>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace UiTest;

class ManualJobTest : public QObject
{
    Q_OBJECT

private slots:
    void firstJobsAreZeroThenOne();
    void takesTheFreeNumberBetween();
    void thousandthJobHasFourDigits();
    void passesDataFileOfAQueuedJob();
    void copiesWhole_data();
    void copiesWhole();
    void statePrefixIsNotPartOfTheFolder();
    void nothingWithoutSelectionOrFile();
    void failureLeavesNothing_data();
    void failureLeavesNothing();
};

namespace {

// Returns "<missing>" rather than an empty array when the file cannot be opened, so a missing file
// never matches an expected empty content such as the 0-byte copy.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes bytes to name inside dir and returns that path even when the open failed, so the caller
// always gets a path to hand on.
QString writeSource(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Text of every row of the main window's "jobsList" in row order, compared with strings of the
// form "printer user number", such as "lp default 0".
QStringList shownJobs(MainWindow& form)
{
    auto* list = child<QListWidget>(&form, "jobsList");
    QStringList keys;
    for (int row = 0; row < list->count(); ++row)
        keys.append(list->item(row)->text());
    return keys;
}

// Last line of the core's log, or an empty string when nothing has been logged.
QString lastLogLine(ServerCore& core)
{
    return core.log().lines().empty() ? QString() : QString::fromUtf8(core.log().lines().back());
}

// Byte i is i*7 + i/251 cut to a char: 0, 7, 14 for the first three, and 1758 mod 256 = 222 at
// byte 251. The added i/251 term means the content does not repeat every 256 bytes, so a misplaced
// chunk shows.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

} // namespace

// On an empty spool the first two manual jobs get 000 and 001, and the "lp" folder, absent before,
// is made by the first job.
void ManualJobTest::firstJobsAreZeroThenOne()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    const QString folder = server.core->spoolDir() + "/lp";
    QVERIFY(!QFileInfo::exists(folder));
    // One answer for each addJobFromFile call, taken in order: the first job gets "%!PS first",
    // the second "second".
    server.desktop.openAnswers = {writeSource(server.dir, "a.ps", "%!PS first"),
                                  writeSource(server.dir, "b.ps", "second")};
    server.form->addJobFromFile();
    server.form->addJobFromFile();

    // Four lines, each ended by CR LF: the H and P lines, then U and l lines that both name the
    // data file.
    QCOMPARE(readAll(folder + "/cfA000localhost"),
             QByteArray("Hlocahost\r\nPdefault\r\nUdfA000localhost\r\nldfA000localhost\r\n"));
    QCOMPARE(readAll(folder + "/dfA000localhost"), QByteArray("%!PS first"));
    QCOMPARE(readAll(folder + "/cfA001localhost"),
             QByteArray("Hlocahost\r\nPdefault\r\nUdfA001localhost\r\nldfA001localhost\r\n"));
    QCOMPARE(readAll(folder + "/dfA001localhost"), QByteArray("second"));
    QCOMPARE(shownJobs(*server.form), QStringList({"lp default 0", "lp default 1"}));

    const std::vector<JobEntry> entries = server.core->jobs().entries();
    QCOMPARE(entries.size(), size_t(2));
    const SpoolJob& first = entries.front().job;
    QCOMPARE(first.controlFile, QByteArray("cfA000localhost"));
    QCOMPARE(first.dataFile, QByteArray("dfA000localhost"));
    QCOMPARE(first.dataFiles, QByteArrayList{"dfA000localhost"});
    QCOMPARE(first.printer, QByteArray("lp"));
    QCOMPARE(first.user, QByteArray("default"));
    QCOMPARE(first.title, QByteArray());
    QCOMPARE(first.jobNumber, 0);
    // 10 is the byte count of "%!PS first".
    QCOMPARE(first.size, qint64(10));
    // A queued job switches the core's driver timer on; failureLeavesNothing checks that it stays
    // off when no job is added.
    QVERIFY(server.core->driverTimer().isOn());
}

void ManualJobTest::takesTheFreeNumberBetween()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    const QString folder = server.core->spoolDir() + "/lp";
    QVERIFY(QDir().mkpath(folder));
    // Only control files count: a data file or lock file of number 1 is no obstacle.
    for (const char* name :
         {"cfA000localhost", "cfA002localhost", "dfA001localhost", "cfA001localhost.lck"})
        QFile(folder + "/" + name).open(QIODevice::WriteOnly);
    // Numbers 000 and 002 have control files, so 001 is the lowest free one, and the empty
    // dfA001localhost made above is overwritten with the chosen bytes.
    server.desktop.openAnswers = {writeSource(server.dir, "job.raw", "raw")};
    server.form->addJobFromFile();
    QCOMPARE(readAll(folder + "/dfA001localhost"), QByteArray("raw"));
    QVERIFY(QFileInfo::exists(folder + "/cfA001localhost"));
    QCOMPARE(shownJobs(*server.form), QStringList{"lp default 1"});
}

void ManualJobTest::thousandthJobHasFourDigits()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    const QString folder = server.core->spoolDir() + "/lp";
    QVERIFY(QDir().mkpath(folder));
    // Every three-digit number from 000 to 999 gets an empty control file, so the next free number
    // is 1000, written with four digits and no padding.
    for (int number = 0; number < 1000; ++number)
        QFile(folder + QStringLiteral("/cfA%1localhost").arg(number, 3, 10, QLatin1Char('0')))
            .open(QIODevice::WriteOnly);
    server.desktop.openAnswers = {writeSource(server.dir, "job.raw", "x")};
    server.form->addJobFromFile();
    QCOMPARE(readAll(folder + "/cfA1000localhost"),
             QByteArray("Hlocahost\r\nPdefault\r\nUdfA1000localhost\r\nldfA1000localhost\r\n"));
    QCOMPARE(shownJobs(*server.form), QStringList{"lp default 1000"});
}

// A number is also taken when a queued job already names its data file. The client's data must
// stay untouched and the manual job moves on to 001.
void ManualJobTest::passesDataFileOfAQueuedJob()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    const QString folder = server.core->spoolDir() + "/lp";
    QVERIFY(QDir().mkpath(folder));
    // A client's job whose data file has the name the first manual job would take.
    SpoolJob queued;
    queued.printer = "lp";
    queued.controlFile = "cfA123client";
    queued.dataFile = "dfA000localhost";
    queued.dataFiles = {queued.dataFile};
    // No cfA000localhost exists on disk, so this entry in the core's job list is what marks 000 as
    // used.
    server.core->jobsForTest().append(queued);
    QFile data(folder + "/dfA000localhost");
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write("client data");
    data.close();

    server.desktop.openAnswers = {writeSource(server.dir, "job.raw", "manual")};
    server.form->addJobFromFile();
    QCOMPARE(readAll(folder + "/dfA000localhost"), QByteArray("client data"));
    QCOMPARE(readAll(folder + "/dfA001localhost"), QByteArray("manual"));
}

// Sizes of zero, one byte, either side of 1024 and a larger one; each must be copied byte for
// byte.
void ManualJobTest::copiesWhole_data()
{
    QTest::addColumn<int>("size");
    for (int size : {0, 1, 1023, 1024, 1025, 5000})
        QTest::addRow("%d bytes", size) << size;
}

void ManualJobTest::copiesWhole()
{
    QFETCH(int, size);
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    server.desktop.openAnswers = {writeSource(server.dir, "job.pcl", pattern(size))};
    server.form->addJobFromFile();
    QCOMPARE(readAll(server.core->spoolDir() + "/lp/dfA000localhost"), pattern(size));
    // The recorded job size equals the source length, 0 included.
    QCOMPARE(server.core->jobs().entries().front().job.size, qint64(size));
}

// A leading "+" on the printer's settings line is left out of both the spool folder name and the
// shown job.
void ManualJobTest::statePrefixIsNotPartOfTheFolder()
{
    Server server(settingsFor({"+lp |local port /dev/null"}));
    QVERIFY(server.form->startUp());
    server.desktop.openAnswers = {writeSource(server.dir, "job.pdf", "pdf")};
    server.form->addJobFromFile();
    QCOMPARE(readAll(server.core->spoolDir() + "/lp/dfA000localhost"), QByteArray("pdf"));
    QCOMPARE(shownJobs(*server.form), QStringList{"lp default 0"});
}

// No answer is queued for the first call: the open dialog is shown once and no job is added.
void ManualJobTest::nothingWithoutSelectionOrFile()
{
    Server server(settingsFor({"lp cat %d"}));
    QVERIFY(server.form->startUp());
    server.form->addJobFromFile();
    QCOMPARE(server.desktop.openFolders.size(), 1);
    QVERIFY(server.core->jobs().isEmpty());

    // With no printer selected, the second call opens no dialog at all (openFolders stays at 1),
    // even though a file answer is ready.
    child<QListWidget>(server.form.get(), "printersList")->clearSelection();
    server.desktop.openAnswers = {writeSource(server.dir, "job.ps", "x")};
    server.form->addJobFromFile();
    QCOMPARE(server.desktop.openFolders.size(), 1);
    QVERIFY(server.core->jobs().isEmpty());
}

// Each row names the fault for failureLeavesNothing to set up and the log line expected last; "%1"
// in the source row becomes the chosen file's path.
void ManualJobTest::failureLeavesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::addRow("folder cannot be made") << "folder"
                                           << "ERROR: Cannot open directory for lp.";
    QTest::addRow("data file cannot be made") << "data"
                                              << "ERROR: Cannot open dfA000localhost for lp.";
    QTest::addRow("chosen file cannot be read") << "source"
                                                << "ERROR: Cannot open %1 for lp.";
    QTest::addRow("short write") << "write"
                                 << "ERROR: Error writing dfA000localhost for lp.";
    QTest::addRow("control file cannot be made") << "control"
                                                 << "ERROR: Cannot write cfA000localhost for lp.";
}

// Whatever step fails, the job is dropped whole. An error line is logged, no job is listed or
// shown, the driver timer stays off, and neither dfA000localhost nor cfA000localhost is left as a
// plain file.
void ManualJobTest::failureLeavesNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    // outer holds what lies outside the server's folder: the plain file for the folder fault and
    // the absent link target for the control fault.
    QTemporaryDir outer;
    QString spoolDir;
    if (fault == "folder") {
        // The spool folder would have to be made inside a plain file.
        writeSource(outer, "file", "not a folder");
        spoolDir = outer.filePath("file/spool");
    }
    Server server(settingsFor({"lp cat %d"}, spoolDir));
    QVERIFY(server.form->startUp());
    const QString folder = server.core->spoolDir() + "/lp";
    QString source = writeSource(server.dir, "job.ps", pattern(4096));
    // A directory already sits at the data file's name, so it cannot be opened as a file.
    if (fault == "data")
        QVERIFY(QDir().mkpath(folder + "/dfA000localhost"));
    // The chosen path names a file that was never written.
    if (fault == "source")
        source = server.dir.filePath("gone.ps");
    if (fault == "control") {
        QVERIFY(QDir().mkpath(folder));
        // A dangling link at the control file's name points into a folder that does not exist. The
        // control file cannot be made there, while the spool folder itself is fine.
        QVERIFY(QFile::link(outer.filePath("missing/target"), folder + "/cfA000localhost"));
    }
    server.desktop.openAnswers = {source};

    rlimit old{};
    // The file size limit drops to 2048 bytes while the 4096-byte source is copied. SIGXFSZ is
    // ignored, so passing the limit makes the write fail instead of killing the test process.
    if (fault == "write") {
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 2048;
        std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    server.form->addJobFromFile();
    // The old limit is restored right away, so the checks and later rows can write files freely.
    if (fault == "write")
        ::setrlimit(RLIMIT_FSIZE, &old);

    QCOMPARE(lastLogLine(*server.core), line.arg(source));
    QVERIFY(server.core->jobs().isEmpty());
    QVERIFY(shownJobs(*server.form).isEmpty());
    QVERIFY(!server.core->driverTimer().isOn());
    // isFile rather than exists, because in the data case a directory stays at that name.
    QVERIFY(!QFileInfo(folder + "/dfA000localhost").isFile());
    QVERIFY(!QFileInfo(folder + "/cfA000localhost").isFile());
}

QTEST_MAIN(ManualJobTest)
#include "tst_manualjob.moc"
