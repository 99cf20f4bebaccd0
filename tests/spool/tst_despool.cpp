/*
 * Runs DespoolWorker against a fresh temporary spool tree and a recording print script, then
 * checks what each print command received, what was logged, and what stays in the JobList and the
 * printer folder. init copies record-print.sh into a folder whose name holds a blank and points
 * PELLMAR_RECORD at a record folder; calls() reads back the script's count file and its call-N
 * folders. startPass gives the worker an Environment whose callbacks read m_printers and
 * m_systemPrinters at call time and append log lines under m_logLock, because the worker logs from
 * its own thread. runPass waits for the finished signal, and a ManualClock drives JobList's waits,
 * so retry timing is tested without sleeping.
 */
#include "JobBuilder.h"
#include "TestSupport.h"
#include "core/Clock.h"
#include "spool/ControlFile.h"
#include "spool/DespoolWorker.h"
#include "spool/JobList.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

namespace {

// What one call of the recording print command saw.
struct Call
{
    // Arguments the script received, in order, after calls() splits its args file on NUL bytes.
    QByteArrayList args;
    // Folder the command ran in, as the script recorded it.
    QString cwd;
    // Contents the script saved for this call; stays empty when the call folder has no file entry,
    // as with arguments that are bare names.
    std::optional<QByteArray> file;
};

// Local 8-bit file-name form, the form the Environment, the log lines and the spool names all use.
QByteArray bytes(const QString& text)
{
    return QFile::encodeName(text);
}

} // namespace

class DespoolTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void commandLine_data();
    void commandLine();
    void unquotedCommandPath();
    void failedCommandKeepsTheJob_data();
    void failedCommandKeepsTheJob();
    void disabledPrinterIsSilent_data();
    void disabledPrinterIsSilent();
    void firstEnabledEntryIsUsed_data();
    void firstEnabledEntryIsUsed();
    void printerWithoutEntry();
    void severalDataFilesRunOncePerFile();
    void failureOnALaterDataFileKeepsTheJob();
    void jobsPrintInListOrder();
    void rawToLocalPort_data();
    void rawToLocalPort();
    void rawToMissingLocalPortFails();
    void rawWithoutDataFails();
    void rawCopiesSeveralDataFilesInOrder();
    void failedPrinterWaitsWhileOthersPrint();
    void cancelledCommandEndsItsGroupAndHoldsItsJob();
    void interruptedCommandKeepsItsJobAsItWas();
    void commandThatIgnoresTerminationIsKilled();

private:
    QString spoolDir() const { return m_dir->filePath("spool"); }
    QString printerDir() const { return m_dir->filePath("spool/lp"); }
    QString binDir() const { return m_dir->filePath("my bin"); }
    // Quoted because binDir() ends in "my bin": without the quotes the entry line would split the
    // path at the blank. recordPath() stays unquoted because log lines show the path without
    // quotes.
    QByteArray recordCommand() const { return '"' + bytes(binDir()) + "/record-print.sh\""; }
    QByteArray recordPath() const { return bytes(binDir()) + "/record-print.sh"; }

    // Writes the control and data files under spoolDir() and enqueues the job; the job number
    // defaults to 1, which shows up in keys such as "lp root 1".
    SpoolJob writeJob(const QByteArray& printer, const QByteArray& controlFile,
                      const QByteArrayList& dataFiles, qint32 number = 1);
    void runPass();
    // Starts a pass on the worker thread; m_finished sees its end.
    void startPass();
    QByteArrayList log();
    QList<Call> calls() const;
    bool spoolHas(const QByteArray& name) const;

    // Replaced in init, so every test starts with an empty spool, an empty record folder and a new
    // copy of the script.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Optional so init can build a new list; the worker's Environment keeps a raw pointer into it,
    // so the list must outlive the worker.
    std::optional<JobList> m_jobs;
    ManualClock m_clock;
    std::optional<DespoolWorker> m_worker;
    std::unique_ptr<QSignalSpy> m_finished;
    // Printer entry lines handed to the worker each pass, each one a name, blanks and a print
    // specification; tests may change them between passes.
    QStringList m_printers;
    QByteArrayList m_systemPrinters;
    // Guards m_log: the worker's log callback appends from the worker thread while the test reads
    // log() on the main thread.
    std::mutex m_logLock;
    QByteArrayList m_log;
    // The worker sets this through a pointer when it changes the job list; tests expect it set
    // after a successful print and left false after a failure.
    std::atomic<bool> m_jobsChanged{false};
};

void DespoolTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(printerDir()));
    QVERIFY(QDir().mkpath(binDir()));
    QVERIFY(QDir().mkpath(m_dir->filePath("record")));
    const QString script = binDir() + "/record-print.sh";
    // PELLMAR_TEST_DATA is a string macro, so the literal path is joined at compile time.
    QVERIFY(QFile::copy(QStringLiteral(PELLMAR_TEST_DATA "/spool/record-print.sh"), script));
    // The owner needs the execute bit so the worker can start the script as a command.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther));
    // Tells the script which folder to write its count file and call-N folders into.
    qputenv("PELLMAR_RECORD", bytes(m_dir->filePath("record")));
    // The environment outlives a single test function, so a failure trigger set by
    // failureOnALaterDataFileKeepsTheJob would otherwise make later tests fail too.
    qunsetenv("PELLMAR_RECORD_FAIL_ON");
    // The spy goes first because it watches the worker, and the worker goes before the list is
    // replaced because its Environment points into m_jobs.
    m_finished.reset();
    m_worker.reset();
    m_jobs.emplace();
    // The lambda reads m_clock at call time, so m_clock.advance() moves the list's notion of now
    // for every later pass.
    m_jobs->setClock([this] { return m_clock.nowMs(); });
    m_printers.clear();
    m_systemPrinters.clear();
    m_log.clear();
    m_jobsChanged = false;
}

SpoolJob DespoolTest::writeJob(const QByteArray& printer, const QByteArray& controlFile,
                               const QByteArrayList& dataFiles, qint32 number)
{
    // Named by hand, so names the control file's rules refuse reach the worker too.
    const SpoolJob job =
        JobBuilder(printer, number).names(controlFile, dataFiles).writeTo(spoolDir());
    m_jobs->enqueue(job);
    return job;
}

void DespoolTest::runPass()
{
    startPass();
    QVERIFY(m_finished->wait(60000));
}

void DespoolTest::startPass()
{
    DespoolWorker::Environment environment;
    // A pointer into the optional: it stays valid only until init or another startPass replaces
    // the list.
    environment.jobs = &*m_jobs;
    // Both lambdas read the members when called, so an entry changed between passes is what the
    // next pass sees.
    environment.printerEntries = [this] { return m_printers; };
    environment.systemPrinterNames = [this] { return m_systemPrinters; };
    environment.spoolDir = bytes(spoolDir());
    // Runs on the worker thread, so the append takes m_logLock.
    environment.log = [this](const QByteArray& line) {
        std::lock_guard lock(m_logLock);
        m_log.append(line);
    };
    environment.jobsChanged = &m_jobsChanged;
    // The old spy and worker go before the new worker is built, so only one worker exists at a
    // time and the spy counts only this pass's finished signal.
    m_finished.reset();
    m_worker.reset();
    m_worker.emplace(std::move(environment));
    // The spy is connected before start(), so a pass that ends at once still has its finished
    // signal counted.
    m_finished = std::make_unique<QSignalSpy>(&*m_worker, &DespoolWorker::finished);
    m_worker->start();
}

QByteArrayList DespoolTest::log()
{
    std::lock_guard lock(m_logLock);
    // Returns a copy, so the caller can compare it without holding the lock while the worker logs.
    return m_log;
}

QList<Call> DespoolTest::calls() const
{
    QList<Call> result;
    const QString record = m_dir->filePath("record");
    // With no calls recorded the count reads as 0, so the loop never runs and the list is empty.
    const int count = TestSupport::readFile(record + "/count").trimmed().toInt();
    for (int i = 1; i <= count; ++i) {
        const QString call = record + "/call-" + QString::number(i);
        // Each argument ends in a NUL byte, so splitting leaves one empty tail element:
        // "-x\0dfA001h\0" gives {"-x", "dfA001h", ""} and removeLast drops the empty one.
        QByteArrayList args = TestSupport::readFile(call + "/args").split('\0');
        args.removeLast();
        std::optional<QByteArray> file;
        if (QFileInfo::exists(call + "/file"))
            file = TestSupport::readFile(call + "/file");
        result.append(
            {args, QString::fromUtf8(TestSupport::readFile(call + "/cwd").trimmed()), file});
    }
    return result;
}

bool DespoolTest::spoolHas(const QByteArray& name) const
{
    // Only the name is given; the check looks in the lp printer folder under the spool folder.
    return QFileInfo::exists(printerDir() + '/' + QFile::decodeName(name));
}

// In the arguments, %p becomes the printer folder, %d the data file and %c the control file;
// "shown" is how the arguments appear in the log. The rows with shell characters in the name
// expect those characters to arrive as literal text inside one argument.
void DespoolTest::commandLine_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<QByteArray>("dataFile");
    // "@P" stands for the printer folder.
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<QByteArray>("shown");

    // "%p/%d" becomes one argument, the full path of the data file, e.g. "<printer
    // folder>/dfA001h".
    QTest::addRow("path of the data file")
        << QByteArray("-x %p/%d") << QByteArray("dfA001h") << QByteArrayList{"-x", "@P/dfA001h"}
        << QByteArray("-x @P/dfA001h");
    QTest::addRow("names") << QByteArray("%d %c") << QByteArray("dfA001h")
                           << QByteArrayList{"dfA001h", "cfA001h"} << QByteArray("dfA001h cfA001h");
    // The double quotes make "a title" one argument, and they stay in the logged form.
    QTest::addRow("quoted argument")
        << QByteArray("-t \"a title\" %p/%d") << QByteArray("dfA001h")
        << QByteArrayList{"-t", "a title", "@P/dfA001h"} << QByteArray("-t \"a title\" @P/dfA001h");
    // A blank inside a substituted name does not split the argument into two.
    QTest::addRow("blanks in the name")
        << QByteArray("%p/%d") << QByteArray("df my file") << QByteArrayList{"@P/df my file"}
        << QByteArray("@P/df my file");
    // The semicolon, $( ), backquotes and double quotes in these names reach the command as text;
    // commandLine then checks that no "pwned" file appeared anywhere.
    QTest::addRow("semicolon in the name")
        << QByteArray("%p/%d") << QByteArray("dfx; touch pwned")
        << QByteArrayList{"@P/dfx; touch pwned"} << QByteArray("@P/dfx; touch pwned");
    QTest::addRow("command substitution in the name")
        << QByteArray("%p/%d") << QByteArray("df$(touch pwned)")
        << QByteArrayList{"@P/df$(touch pwned)"} << QByteArray("@P/df$(touch pwned)");
    QTest::addRow("backquotes in the name")
        << QByteArray("%p/%d") << QByteArray("df`touch pwned`")
        << QByteArrayList{"@P/df`touch pwned`"} << QByteArray("@P/df`touch pwned`");
    QTest::addRow("double quotes in the name")
        << QByteArray("%p/%d") << QByteArray("df\" \"pwned") << QByteArrayList{"@P/df\" \"pwned"}
        << QByteArray("@P/df\" \"pwned");
    // The placeholder sits inside double quotes, and the single quote in the name still passes
    // through as one character.
    QTest::addRow("single quote in the name")
        << QByteArray("\"%p/%d\"") << QByteArray("dfit's") << QByteArrayList{"@P/dfit's"}
        << QByteArray("\"@P/dfit's\"");
    // A substituted name is not scanned again: the "%d%c%p" inside "df%d%c%p" stays as typed.
    QTest::addRow("placeholders in the name")
        << QByteArray("%p/%d") << QByteArray("df%d%c%p") << QByteArrayList{"@P/df%d%c%p"}
        << QByteArray("@P/df%d%c%p");
}

void DespoolTest::commandLine()
{
    QFETCH(QByteArray, arguments);
    QFETCH(QByteArray, dataFile);
    QFETCH(QByteArrayList, expected);
    QFETCH(QByteArray, shown);
    const QByteArray folder = bytes(printerDir());
    // Only at run time is the real printer folder known, so "@P" in the expected arguments and the
    // logged form is replaced here.
    for (QByteArray& argument : expected)
        argument.replace("@P", folder);
    shown.replace("@P", folder);

    // The entry line is the printer name, a blank, then the quoted script path and the row's
    // arguments.
    m_printers = {"lp " + QString::fromUtf8(recordCommand() + ' ' + arguments)};
    writeJob("lp", "cfA001h", {dataFile});
    runPass();

    const QList<Call> made = calls();
    QCOMPARE(made.size(), 1);
    QCOMPARE(made.front().args, expected);
    // The command runs in the folder that holds it; both sides use the canonical path, so a
    // symlinked temporary folder still compares equal.
    QCOMPARE(made.front().cwd, QFileInfo(binDir()).canonicalFilePath());
    // Only a row whose last argument is the data file's full path lets the script save that file,
    // whose builder content is "data of " plus its name.
    if (expected.last().startsWith(folder))
        QCOMPARE(made.front().file, std::optional<QByteArray>("data of " + dataFile));
    // The log shows the unquoted script path followed by the arguments as they were written, after
    // substitution.
    const QByteArray line = recordPath() + ' ' + shown;
    QCOMPARE(log(), (QByteArrayList{"Starting " + line, "Successful: " + line}));
    // A successful print removes the job from the list, flags jobsChanged and deletes both spool
    // files.
    QVERIFY(m_jobs->isEmpty());
    QVERIFY(m_jobsChanged);
    QVERIFY(!spoolHas("cfA001h"));
    QVERIFY(!spoolHas(dataFile));
    // Nothing the names hold was run anywhere.
    for (const QString& folderName : {binDir(), printerDir(), QDir::currentPath()})
        QVERIFY(!QFileInfo::exists(folderName + "/pwned"));
}

// Checks an entry split by a tab and by several blanks, with a command path that has no quotes and
// no blank in it.
void DespoolTest::unquotedCommandPath()
{
    const QString plainBin = m_dir->filePath("bin");
    QVERIFY(QDir().mkpath(plainBin));
    QVERIFY(QFile::copy(binDir() + "/record-print.sh", plainBin + "/pr"));
    m_printers = {"lp\t" + plainBin + "/pr   -x %d"};
    writeJob("lp", "cfA001h", {"dfA001h"});
    runPass();
    QCOMPARE(calls().size(), 1);
    QCOMPARE(calls().front().args, (QByteArrayList{"-x", "dfA001h"}));
    QCOMPARE(calls().front().cwd, QFileInfo(plainBin).canonicalFilePath());
    // The logged line joins the command and its arguments with single blanks, whatever whitespace
    // the entry used.
    QCOMPARE(log().front(), "Starting " + bytes(plainBin) + "/pr -x dfA001h");
}

// Each row is a way the print command can fail, together with the exact log lines it must produce.
void DespoolTest::failedCommandKeepsTheJob_data()
{
    QTest::addColumn<QString>("printer");
    // "@D" stands for the test's folder.
    QTest::addColumn<QByteArrayList>("expected");

    // A non-zero exit logs Starting, then Failed, then the exit code as the reason.
    QTest::addRow("non-zero exit")
        << "lp /bin/false %d"
        << QByteArrayList{"Starting /bin/false dfA001h", "Failed: /bin/false dfA001h",
                          "Reason: exit code 1"};
    // What the command wrote to stderr is logged line by line after the reason.
    QTest::addRow("exit code and what it said")
        << "lp /bin/sh -c \"echo 'printer is off' >&2; exit 3\""
        << QByteArrayList{"Starting /bin/sh -c \"echo 'printer is off' >&2; exit 3\"",
                          "Failed: /bin/sh -c \"echo 'printer is off' >&2; exit 3\"",
                          "Reason: exit code 3", "Print command said: printer is off"};
    // $$ is the shell's own process id, so the shell kills itself with KILL and the reason names
    // signal 9; with no %d, all three lines show the whole command.
    QTest::addRow("killed by a signal")
        << "lp /bin/sh -c \"kill -KILL $$\""
        << QByteArrayList{"Starting /bin/sh -c \"kill -KILL $$\"",
                          "Failed: /bin/sh -c \"kill -KILL $$\"", "Reason: signal 9"};
    // The file exists but has no execute bit, so the command cannot start; Starting is still
    // logged, and the reason is the system's error text.
    QTest::addRow("cannot be started")
        << "lp @D/not-executable %d"
        << QByteArrayList{"Starting @D/not-executable dfA001h", "Failed: @D/not-executable dfA001h",
                          "Reason: Permission denied"};
    // Seven stderr lines come out, and only the last five are kept, line3 to line6 and the bell
    // line; BEL and TAB are shown as \x07 and \x09, and the trailing \r\n does not show.
    QTest::addRow("more than five lines, control characters")
        << "lp /bin/sh -c \"for i in 1 2 3 4 5 6; do echo line$i >&2; done; printf 'bell\\007 "
           "tab\\t\\r\\n' >&2; exit 1\""
        << QByteArrayList{"Starting /bin/sh -c \"for i in 1 2 3 4 5 6; do echo line$i >&2; done; "
                          "printf 'bell\\007 tab\\t\\r\\n' >&2; exit 1\"",
                          "Failed: /bin/sh -c \"for i in 1 2 3 4 5 6; do echo line$i >&2; done; "
                          "printf 'bell\\007 tab\\t\\r\\n' >&2; exit 1\"",
                          "Reason: exit code 1",
                          "Print command said: line3",
                          "Print command said: line4",
                          "Print command said: line5",
                          "Print command said: line6",
                          "Print command said: bell\\x07 tab\\x09"};
    // The output is "first" followed by a 3000-byte line of x; what is logged is a single line of
    // 2048 x, so "first" and the rest of the x line are gone.
    QTest::addRow("more than 2 KiB")
        << "lp /bin/sh -c \"echo first >&2; head -c 3000 /dev/zero | tr '\\0' x >&2; exit 1\""
        << QByteArrayList{
               "Starting /bin/sh -c \"echo first >&2; head -c 3000 /dev/zero | tr '\\0' x "
               ">&2; exit 1\"",
               "Failed: /bin/sh -c \"echo first >&2; head -c 3000 /dev/zero | tr '\\0' x "
               ">&2; exit 1\"",
               "Reason: exit code 1", "Print command said: " + QByteArray(2048, 'x')};
    // A missing file, a folder, or an entry with no specification logs one "Command not found"
    // line and nothing else; the last row's two blanks stand for an empty command and empty
    // arguments.
    QTest::addRow("no such file") << "lp @D/missing %d"
                                  << QByteArrayList{"Command not found: @D/missing dfA001h"};
    QTest::addRow("a folder") << "lp @D %d" << QByteArrayList{"Command not found: @D dfA001h"};
    QTest::addRow("no print specification") << "lp" << QByteArrayList{"Command not found:  "};
}

void DespoolTest::failedCommandKeepsTheJob()
{
    QFETCH(QString, printer);
    QFETCH(QByteArrayList, expected);
    // Written without the execute bit, for the "cannot be started" row; the other rows ignore it.
    TestSupport::writeFile(m_dir->filePath("not-executable"), "#!/bin/sh\nexit 0\n");
    printer.replace("@D", m_dir->path());
    for (QByteArray& line : expected)
        line.replace("@D", bytes(m_dir->path()));

    m_printers = {printer};
    writeJob("lp", "cfA001h", {"dfA001h"});
    runPass();
    QCOMPARE(log(), expected);
    // After a failure the job stays and is not in print, jobsChanged stays false, and both spool
    // files remain.
    QCOMPARE(m_jobs->count(), 1);
    QCOMPARE(m_jobs->printingIndex(), -1);
    QVERIFY(!m_jobsChanged);
    QVERIFY(spoolHas("cfA001h"));
    QVERIFY(spoolHas("dfA001h"));

    // The printer waits before it tries again, and the try is logged again.
    m_clock.advance(JobList::FirstWaitMs - 1);
    runPass();
    QCOMPARE(log(), expected);
    m_clock.advance(1);
    runPass();
    QCOMPARE(log(), expected + expected);
}

void DespoolTest::disabledPrinterIsSilent_data()
{
    QTest::addColumn<QString>("printer");
    // "-" in front of the name disables printing; "+" disables both spooling and printing.
    QTest::addRow("printing disabled") << "-lp ";
    QTest::addRow("both disabled") << "+lp ";
}

void DespoolTest::disabledPrinterIsSilent()
{
    QFETCH(QString, printer);
    m_printers = {printer + QString::fromUtf8(recordCommand()) + " %d"};
    writeJob("lp", "cfA001h", {"dfA001h"});
    runPass();
    // A disabled printer logs nothing, runs nothing, and keeps the job and its files.
    QVERIFY(log().isEmpty());
    QVERIFY(calls().isEmpty());
    QCOMPARE(m_jobs->count(), 1);
    QVERIFY(spoolHas("dfA001h"));
}

void DespoolTest::firstEnabledEntryIsUsed_data()
{
    // "@R" stands for the recording command.
    QTest::addColumn<QStringList>("printers");
    // "@R" is replaced by the quoted script path in firstEnabledEntryIsUsed, and the script gets
    // the single argument "lp".
    const QString record = "@R";
    QTest::addRow("other printer first") << QStringList{"lp2 /bin/false", "lp " + record + " lp"};
    QTest::addRow("disabled entry first")
        << QStringList{"-lp /bin/false", "+lp /bin/false", "lp " + record + " lp", "lp /bin/false"};
    // A "|" in front only disables spooling, so this entry still prints, even though a later plain
    // entry also matches.
    QTest::addRow("spooling disabled still prints")
        << QStringList{"-lp /bin/false", "|lp " + record + " lp", "lp /bin/false"};
    // "LP", "lpx" and "l" do not match "lp": the name must be equal, case included.
    QTest::addRow("name compared exactly")
        << QStringList{"LP /bin/false", "lpx /bin/false", "l /bin/false", "lp " + record + " lp"};
}

void DespoolTest::firstEnabledEntryIsUsed()
{
    QFETCH(QStringList, printers);
    printers.replaceInStrings("@R", QString::fromUtf8(recordCommand()));
    m_printers = printers;
    writeJob("lp", "cfA001h", {"dfA001h"});
    runPass();
    QCOMPARE(calls().size(), 1);
    // The argument "lp" proves the recording entry ran, not one of the /bin/false entries.
    QCOMPARE(calls().front().args, QByteArrayList{"lp"});
    QVERIFY(m_jobs->isEmpty());
}

void DespoolTest::printerWithoutEntry()
{
    // lp has no entry at all, lp3 has only a disabled one, and "LP" does not match; the system
    // printer list holds only "office".
    m_printers = {"lp2 /bin/true", "-lp3 /bin/true", "LP /bin/true"};
    m_systemPrinters = {"office"};
    writeJob("lp", "cfA001h", {"dfA001h"});
    writeJob("lp3", "cfA002h", {"dfA002h"});
    runPass();
    runPass();
    // Each pass logs one error for lp, so two passes give two lines; lp3 stays silent because its
    // entry is disabled, and both jobs stay.
    QCOMPARE(log(), (QByteArrayList{"ERROR: Jobfile-Printer lp not found.",
                                    "ERROR: Jobfile-Printer lp not found."}));
    QCOMPARE(m_jobs->count(), 2);
}

void DespoolTest::severalDataFilesRunOncePerFile()
{
    // A hand-written control file: each N line names a file and each f line prints one;
    // dfA858localhost is listed twice but is run once, ahead of dfB858localhost.
    const QByteArray control = "Hlocalhost\nProot\nNhello.txt\nfdfA858localhost\nNsecond.txt\n"
                               "fdfB858localhost\nfdfA858localhost\n";
    TestSupport::writeFile(printerDir() + "/cfA858localhost", control);
    TestSupport::writeFile(printerDir() + "/dfA858localhost", "first");
    TestSupport::writeFile(printerDir() + "/dfB858localhost", "second");
    // readControlFile parses the control file from the lp folder under the spool folder into a
    // SpoolJob.
    m_jobs->enqueue(readControlFile(bytes(spoolDir()), "lp", "cfA858localhost"));
    m_printers = {"lp " + QString::fromUtf8(recordCommand()) + " %c %p/%d"};
    runPass();

    const QList<Call> made = calls();
    QCOMPARE(made.size(), 2);
    const QByteArray folder = bytes(printerDir());
    QCOMPARE(made.at(0).args, (QByteArrayList{"cfA858localhost", folder + "/dfA858localhost"}));
    QCOMPARE(made.at(0).file, std::optional<QByteArray>("first"));
    QCOMPARE(made.at(1).args, (QByteArrayList{"cfA858localhost", folder + "/dfB858localhost"}));
    QCOMPARE(made.at(1).file, std::optional<QByteArray>("second"));
    const QByteArray first = recordPath() + " cfA858localhost " + folder + "/dfA858localhost";
    const QByteArray second = recordPath() + " cfA858localhost " + folder + "/dfB858localhost";
    QCOMPARE(log(), (QByteArrayList{"Starting " + first, "Successful: " + first,
                                    "Starting " + second, "Successful: " + second}));
    QVERIFY(m_jobs->isEmpty());
    // After success the control file and both data files are gone from the printer folder.
    QCOMPARE(QDir(printerDir()).entryList(QDir::Files), QStringList());
}

void DespoolTest::failureOnALaterDataFileKeepsTheJob()
{
    // The script fails when its argument is dfB001h, so the first data file prints and the second
    // fails.
    qputenv("PELLMAR_RECORD_FAIL_ON", "dfB001h");
    m_printers = {"lp " + QString::fromUtf8(recordCommand()) + " %d"};
    writeJob("lp", "cfA001h", {"dfA001h", "dfB001h"});
    runPass();
    QCOMPARE(calls().size(), 2);
    QCOMPARE(log().mid(log().size() - 2),
             (QByteArrayList{"Failed: " + recordPath() + " dfB001h", "Reason: exit code 1"}));
    // A failure on any data file keeps the whole job and all its files, including dfA001h, which
    // has already been printed.
    QCOMPARE(m_jobs->count(), 1);
    for (const char* name : {"cfA001h", "dfA001h", "dfB001h"})
        QVERIFY2(spoolHas(name), name);
}

void DespoolTest::jobsPrintInListOrder()
{
    m_printers = {"lp " + QString::fromUtf8(recordCommand()) + " %d", "-off /bin/true"};
    // The list order is lp 3, off 1, lp 1, nowhere 2, lp 2, not job-number order.
    writeJob("lp", "cfA003h", {"dfA003h"}, 3);
    writeJob("off", "cfA001h", {"dfA001h"}, 1);
    writeJob("lp", "cfA001h", {"dfA001h"}, 1);
    writeJob("nowhere", "cfA002h", {"dfA002h"}, 2);
    writeJob("lp", "cfA002h", {"dfA002h"}, 2);
    runPass();
    QList<QByteArrayList> args;
    for (const Call& call : calls())
        args.append(call.args);
    // lp jobs print in list order; "off" is disabled and "nowhere" has no entry, so both stay
    // queued.
    QCOMPARE(args, (QList<QByteArrayList>{{"dfA003h"}, {"dfA001h"}, {"dfA002h"}}));
    QByteArrayList left;
    for (const JobEntry& entry : m_jobs->entries())
        left.append(entry.job.printer);
    QCOMPARE(left, (QByteArrayList{"off", "nowhere"}));
}

void DespoolTest::rawToLocalPort_data()
{
    QTest::addColumn<int>("size");
    // Sizes from empty up to several multiples of 1024, with values on both sides of 1024.
    for (int size : {0, 1, 1023, 1024, 1025, 2048, 5000})
        QTest::addRow("%d bytes", size) << size;
}

void DespoolTest::rawToLocalPort()
{
    QFETCH(int, size);
    // A regular file stands for the device: it must be written over, never truncated.
    const QString device = m_dir->filePath("lp0");
    // A regular file filled with 8192 '#' stands in for the device, so any bytes not written over
    // stay visible.
    TestSupport::writeFile(device, QByteArray(8192, '#'));
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 256);
    writeJob("lp", "cfA001h", {"dfA001h"});
    TestSupport::writeFile(printerDir() + "/dfA001h", data);
    // "|local port <path>" sends the data file's bytes to the device path instead of running a
    // command.
    m_printers = {"lp |local port " + device};
    runPass();

    // The logged target ends in a blank, because the empty argument part is still joined on.
    const QByteArray target = "|local port " + bytes(device) + ' ';
    QCOMPARE(log(), (QByteArrayList{"Printing to " + target, "Successful: " + target}));
    // The data sits at the start and the remaining '#' bytes are intact; with size 0 the device
    // keeps all 8192 '#'.
    QCOMPARE(TestSupport::readFile(device), data + QByteArray(8192 - size, '#'));
    QVERIFY(m_jobs->isEmpty());
    QVERIFY(!spoolHas("cfA001h"));
    QVERIFY(!spoolHas("dfA001h"));
}

void DespoolTest::rawToMissingLocalPortFails()
{
    const QString device = m_dir->filePath("no-such-device");
    writeJob("lp", "cfA001h", {"dfA001h"});
    m_printers = {"lp |local port " + device};
    runPass();
    QCOMPARE(log(), (QByteArrayList{"Printing to |local port " + bytes(device) + ' ',
                                    "Failed: local port " + bytes(device),
                                    "Reason: No such file or directory"}));
    // A missing device is not created; the failure reason is the system's error text for opening
    // it.
    QVERIFY(!QFileInfo::exists(device));
    QCOMPARE(m_jobs->count(), 1);
    QVERIFY(spoolHas("dfA001h"));
}

void DespoolTest::rawWithoutDataFails()
{
    const QString device = m_dir->filePath("lp0");
    TestSupport::writeFile(device, "untouched");
    writeJob("lp", "cfA001h", {"dfA001h", "dfB001h"});
    // The second data file is removed after the job was queued, so the job names a file that no
    // longer exists.
    QVERIFY(QFile::remove(printerDir() + "/dfB001h"));
    m_printers = {"lp |local port " + device};
    runPass();
    QCOMPARE(log().mid(log().size() - 2), (QByteArrayList{"Failed: local port " + bytes(device),
                                                          "Reason: No such file or directory"}));
    // The device still reads "untouched", so not even the first data file's bytes were written
    // before the failure.
    QCOMPARE(TestSupport::readFile(device), QByteArray("untouched"));
    QCOMPARE(m_jobs->count(), 1);
    QVERIFY(spoolHas("cfA001h"));
    QVERIFY(spoolHas("dfA001h"));
}

void DespoolTest::rawCopiesSeveralDataFilesInOrder()
{
    const QString device = m_dir->filePath("lp0");
    // Starts empty, so what follows is exactly what the pass wrote.
    TestSupport::writeFile(device, {});
    writeJob("lp", "cfA001h", {"dfB001h", "dfA001h"});
    m_printers = {"lp |local port " + device};
    runPass();
    // The data files go out in the job's order, dfB001h before dfA001h, not in name order.
    QCOMPARE(TestSupport::readFile(device), QByteArray("data of dfB001hdata of dfA001h"));
    QVERIFY(m_jobs->isEmpty());
}

void DespoolTest::failedPrinterWaitsWhileOthersPrint()
{
    // lp fails every time and ok records its calls; the jobs on the two printers alternate in the
    // list.
    m_printers = {"lp /bin/false %d", "ok " + QString::fromUtf8(recordCommand()) + " %d"};
    writeJob("lp", "cfA001h", {"dfA001h"}, 1);
    writeJob("ok", "cfA002h", {"dfA002h"}, 2);
    writeJob("lp", "cfA003h", {"dfA003h"}, 3);
    writeJob("ok", "cfA004h", {"dfA004h"}, 4);
    runPass();

    QList<QByteArrayList> args;
    for (const Call& call : calls())
        args.append(call.args);
    // After lp's first failure the ok jobs still print, and the second lp job is not tried in this
    // pass, not even logged.
    QCOMPARE(args, (QList<QByteArrayList>{{"dfA002h"}, {"dfA004h"}}));
    QCOMPARE(log().count("Starting /bin/false dfA001h"), 1);
    QVERIFY(!log().join('\n').contains("dfA003h"));
    std::vector<JobEntry> left = m_jobs->entries();
    QCOMPARE(left.size(), size_t(2));
    const qint64 nextTry = m_clock.nowMs() + JobList::FirstWaitMs;
    // The whole printer waits: the failed job is Waiting with one attempt, and lp's next job stays
    // Queued with the same next try time.
    QCOMPARE(left[0].state(), JobState::Waiting);
    QCOMPARE(left[0].attempts, 1);
    QCOMPARE(left[0].lastReason, QByteArray("exit code 1"));
    QCOMPARE(left[0].nextTryMs, nextTry);
    QCOMPARE(left[1].state(), JobState::Queued);
    QCOMPARE(left[1].nextTryMs, nextTry);
    QCOMPARE(m_jobs->nextDueMs(), std::optional<qint64>(nextTry));

    // Once the wait is over the printer's jobs print in their order.
    m_printers[0] = "lp " + QString::fromUtf8(recordCommand()) + " %d";
    m_clock.advance(JobList::FirstWaitMs);
    runPass();
    args.clear();
    for (const Call& call : calls())
        args.append(call.args);
    QCOMPARE(args, (QList<QByteArrayList>{{"dfA002h"}, {"dfA004h"}, {"dfA001h"}, {"dfA003h"}}));
    QVERIFY(m_jobs->isEmpty());
}

namespace {

// Alive and not merely waiting to be reaped.
bool processAlive(pid_t pid)
{
    // In /proc/<pid>/stat the state letter follows ") " after the command name, and lastIndexOf
    // finds the last ')' in case the name holds one: "1234 (sleep) S ..." gives 'S'. A process
    // that has ended leaves the text empty, so the result is false.
    const QByteArray stat = TestSupport::readFile("/proc/" + QString::number(pid) + "/stat");
    const qsizetype state = stat.lastIndexOf(')') + 2;
    return !stat.isEmpty() && state < stat.size() && stat.at(state) != 'Z';
}

} // namespace

void DespoolTest::cancelledCommandEndsItsGroupAndHoldsItsJob()
{
    const QString pidFile = m_dir->filePath("sleeper");
    // The shell starts sleep in the background, writes its pid to pidFile and waits for it, so the
    // sleeper is a child of the print command.
    const QString command = "lp /bin/sh -c \"sleep 60 & echo $! > " + pidFile + "; wait\"";
    m_printers = {command};
    writeJob("lp", "cfA001h", {"dfA001h"});
    startPass();
    // Polls until the shell has written the pid, so the sleeper is known to be running before the
    // cancel.
    QTRY_VERIFY(!TestSupport::readFile(pidFile).trimmed().isEmpty());
    const pid_t sleeper = pid_t(TestSupport::readFile(pidFile).trimmed().toInt());
    QVERIFY(processAlive(sleeper));
    // cancelCommand returns non-zero here, while the command is running.
    QVERIFY(m_worker->cancelCommand() != 0);
    QVERIFY(m_finished->wait(60000));

    // Whatever the command started went with it.
    QTRY_VERIFY(!processAlive(sleeper));
    // Drops "lp " from the entry, leaving the command as it is logged.
    const QByteArray shown = command.mid(3).toUtf8();
    QCOMPARE(log(), (QByteArrayList{"Starting " + shown, "Failed: " + shown, "Reason: signal 15"}));
    // A cancelled job is Held and has no due time, so nothing wakes a pass for it.
    QCOMPARE(m_jobs->entries().front().state(), JobState::Held);
    QVERIFY(!m_jobs->nextDueMs());
    QVERIFY(spoolHas("cfA001h"));

    // Held: no pass touches it until the operator retries it.
    runPass();
    // Still three lines: the pass did not try the held job.
    QCOMPARE(log().size(), 3);
    QVERIFY(m_jobs->retry({m_jobs->entries().front().id}));
    QCOMPARE(m_jobs->entries().front().state(), JobState::Queued);
    QCOMPARE(m_jobs->nextDueMs(), std::optional<qint64>(m_clock.nowMs()));
}

void DespoolTest::interruptedCommandKeepsItsJobAsItWas()
{
    m_printers = {"lp /bin/sleep 60"};
    writeJob("lp", "cfA001h", {"dfA001h"});
    startPass();
    // Retried until interruptCommand returns non-zero, which happens once /bin/sleep is running.
    QTRY_VERIFY(m_worker->interruptCommand() != 0);
    QVERIFY(m_finished->wait(60000));
    // The log names the job by its key, printer, user and number, rather than by a reason.
    QCOMPARE(log(), (QByteArrayList{"Starting /bin/sleep 60", "Print interrupted: lp root 1"}));
    const JobEntry entry = m_jobs->entries().front();
    // An interrupt is not counted as a failure: the job stays Queued, with no attempts and due at
    // once.
    QCOMPARE(entry.state(), JobState::Queued);
    QCOMPARE(entry.attempts, 0);
    QCOMPARE(m_jobs->nextDueMs(), std::optional<qint64>(m_clock.nowMs()));
    QVERIFY(spoolHas("dfA001h"));
}

void DespoolTest::commandThatIgnoresTerminationIsKilled()
{
    const QString readyFile = m_dir->filePath("ready");
    // The shell ignores TERM and creates readyFile only after the trap is set, so the interrupt
    // cannot arrive before the trap.
    m_printers = {"lp /bin/sh -c \"trap '' TERM; touch " + readyFile + "; sleep 60\""};
    writeJob("lp", "cfA001h", {"dfA001h"});
    startPass();
    QTRY_VERIFY(QFileInfo::exists(readyFile));
    const quint64 run = m_worker->interruptCommand();
    QVERIFY(run != 0);
    // The interrupt alone does not end the pass within 200 ms, since the command ignores TERM.
    QVERIFY(!m_finished->wait(200));
    // killCommand takes the value interruptCommand returned, and after it the pass ends with the
    // usual interrupt log line.
    m_worker->killCommand(run);
    QVERIFY(m_finished->wait(60000));
    QCOMPARE(log().last(), QByteArray("Print interrupted: lp root 1"));
}

QTEST_GUILESS_MAIN(DespoolTest)
#include "tst_despool.moc"
