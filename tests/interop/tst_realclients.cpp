// Real LPD clients from Debian against the server: CUPS's lpd backend (any port) and rlpr,
// rlpq, rlprm (port 515 only). Checks what they report, what is queued and what stays in the
// spool folder.
#include "TestServer.h"
#include "TestSupport.h"
#include "core/QueueCommands.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString Backend = QStringLiteral("/usr/lib/cups/backend/lpd");
constexpr int ClientMs = 60000;

QString inputsDir()
{
    return TestSupport::fixturesDir() + QStringLiteral("/lpd-clients/inputs");
}

QString inputPath(const QString& name)
{
    return inputsDir() + '/' + name;
}

struct Run
{
    int exitCode = -1;
    QByteArray output;
};

// Runs a client in the folder of the printed files (rlpr makes the title of the name it is
// given), while the server on this thread keeps serving.
Run runClient(const QString& program, const QStringList& arguments,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(inputsDir());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run run;
    if (!process.waitForStarted(ClientMs))
        return run;
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; },
                         ClientMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.output = process.readAll();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The user the r-clients name in their control files.
QByteArray userName()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry ? QByteArray(entry->pw_name) : QByteArray("root");
}

QByteArray jobData(TestServer& server, const SpoolJob& job)
{
    QByteArray data;
    for (const QByteArray& name : job.dataFiles)
        data += TestSupport::readFile(QFile::decodeName(server.jobPath(job.printer, name)));
    return data;
}

QByteArrayList jobFiles(const std::vector<JobEntry>& jobs)
{
    QByteArrayList files;
    for (const JobEntry& entry : jobs)
        files << entry.job.controlFile << entry.job.dataFiles;
    std::sort(files.begin(), files.end());
    return files;
}

// The r-clients come from one of only eleven privileged ports by default, each of which waits
// a minute after its connection; the server asks for none.
const QString NoBind = QStringLiteral("--no-bind");

// rlpr, rlpq and rlprm know no other port than 515.
std::unique_ptr<TestServer> serverOn515()
{
    TestServer::Options options;
    options.port = QStringLiteral("515");
    return std::make_unique<TestServer>(options);
}

} // namespace

class RealClientsTest final : public QObject
{
    Q_OBJECT

private slots:
    void cupsBackend_data();
    void cupsBackend();
    void rlpr_data();
    void rlpr();
    void rlpqAndRlprm();
};

void RealClientsTest::cupsBackend_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("query");

    for (const char* file : {"hello.txt", "blob.bin"}) {
        for (const char* query : {"?order=control,data", "?order=data,control", "?mode=stream",
                                  "?mode=stream&order=data,control"})
            QTest::addRow("%s %s", file, query)
                << QString::fromLatin1(file) << QString::fromLatin1(query);
    }
}

void RealClientsTest::cupsBackend()
{
    QFETCH(QString, file);
    QFETCH(QString, query);
    if (!QFile::exists(Backend))
        QSKIP("CUPS's lpd backend is not installed (Debian package cups)");

    TestServer server;
    QVERIFY(server.started());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEVICE_URI"),
                       QStringLiteral("lpd://127.0.0.1:%1/lp%2").arg(server.port()).arg(query));
    const Run run =
        runClient(Backend, {"42", "alice", "Backend Title", "1", "", inputPath(file)}, environment);
    QVERIFY2(run.exitCode == 0, run.output.constData());
    QVERIFY(server.waitForClosedSessions());

    const std::vector<JobEntry> jobs = server.core().jobs().entries();
    QCOMPARE(jobs.size(), size_t(1));
    QCOMPARE(jobs[0].job.user, QByteArray("alice"));
    QCOMPARE(jobs[0].job.title, QByteArray("Backend Title"));
    QCOMPARE(jobData(server, jobs[0].job), TestSupport::readFile(inputPath(file)));
    QCOMPARE(server.spoolFiles("lp"), jobFiles(jobs));
}

void RealClientsTest::rlpr_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("files");

    QTest::addRow("text") << QStringList{} << QStringList{"hello.txt"};
    QTest::addRow("binary") << QStringList{} << QStringList{"blob.bin"};
    QTest::addRow("data first") << QStringList{"--send-data-first"} << QStringList{"blob.bin"};
    QTest::addRow("two files, two jobs") << QStringList{} << QStringList{"hello.txt", "zeros.bin"};
}

void RealClientsTest::rlpr()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, files);
    if (QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty())
        QSKIP("rlpr is not installed (Debian package rlpr)");
    const std::unique_ptr<TestServer> server = serverOn515();
    if (!server->started())
        QSKIP("cannot listen on port 515, which rlpr needs (run as root with the port free)");

    QStringList arguments = options;
    arguments << NoBind << QStringLiteral("-Plp@127.0.0.1");
    arguments << files;
    const Run run = runClient(QStringLiteral("rlpr"), arguments);
    QVERIFY2(run.exitCode == 0, run.output.constData());
    QVERIFY(run.output.contains(QByteArray::number(files.size()) + " file"));
    QVERIFY(server->waitForClosedSessions());

    const std::vector<JobEntry> jobs = server->core().jobs().entries();
    QCOMPARE(jobs.size(), size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        QCOMPARE(jobs[size_t(i)].job.user, userName());
        QCOMPARE(jobs[size_t(i)].job.title, files.at(i).toUtf8());
        QCOMPARE(jobData(*server, jobs[size_t(i)].job),
                 TestSupport::readFile(inputPath(files.at(i))));
    }
    QCOMPARE(server->spoolFiles("lp"), jobFiles(jobs));
}

void RealClientsTest::rlpqAndRlprm()
{
    if (QStandardPaths::findExecutable(QStringLiteral("rlpq")).isEmpty())
        QSKIP("rlpq is not installed (Debian package rlpr)");
    const std::unique_ptr<TestServer> server = serverOn515();
    if (!server->started())
        QSKIP("cannot listen on port 515, which rlpq needs (run as root with the port free)");

    const QString printer = QStringLiteral("-Plp@127.0.0.1");
    const QStringList inputs{"hello.txt", "blob.bin", "zeros.bin"};
    for (const QString& file : inputs) {
        const Run sent = runClient(QStringLiteral("rlpr"), {NoBind, printer, file});
        QVERIFY2(sent.exitCode == 0, sent.output.constData());
    }
    QVERIFY(server->waitForClosedSessions(3));
    std::vector<JobEntry> jobs = server->core().jobs().entries();
    QCOMPARE(jobs.size(), size_t(3));

    const QByteArray heading =
        "User            Job File                                           Size\n";
    for (const bool longForm : {false, true}) {
        QStringList arguments{NoBind, printer};
        if (longForm)
            arguments.prepend(QStringLiteral("-l"));
        const Run run = runClient(QStringLiteral("rlpq"), arguments);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains((longForm ? "long" : "short") +
                                     QByteArray(" queue for printer lp\n") + heading),
                 run.output.constData());
        for (const JobEntry& entry : jobs)
            QVERIFY(run.output.contains(QueueCommands::listingLine(entry.job)));
    }

    // By number: the second job goes (with any other job that drew the same number), its
    // files with it.
    const SpoolJob second = jobs[1].job;
    std::vector<JobEntry> left;
    for (const JobEntry& entry : jobs) {
        if (entry.job.jobNumber != second.jobNumber)
            left.push_back(entry);
    }
    Run run =
        runClient(QStringLiteral("rlprm"), {NoBind, printer, QString::number(second.jobNumber)});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(server->waitForClosedSessions(6));
    QCOMPARE(server->core().jobs().count(), qsizetype(left.size()));
    QCOMPARE(server->spoolFiles("lp"), jobFiles(left));

    // By user: the jobs are those of the user who runs rlprm.
    run = runClient(QStringLiteral("rlprm"), {NoBind, printer, QString::fromLocal8Bit(userName())});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(server->waitForClosedSessions(7));
    QCOMPARE(server->core().jobs().count(), 0);
    QVERIFY(server->spoolFiles("lp").isEmpty());
}

QTEST_GUILESS_MAIN(RealClientsTest)
#include "tst_realclients.moc"
