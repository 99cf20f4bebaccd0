// Replays what Debian's real LPD clients sent (recorded byte for byte) against the server:
// each unit is sent as the client sent it, the next one only after the reply the client
// waited for, and the connection is closed where the client closed it.
#include "ScriptedClient.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

// One recorded step of the client's stream: the bytes from start up to (not including) end of the
// client's .bin file, and the reply the client got for them, already unescaped. replay() picks how
// to send by the reply's size: one byte means the client waited for that byte, more than one means
// the server answered in full and closed, and none means the client went on without waiting.
struct Unit
{
    qsizetype start = 0;
    qsizetype end = 0;
    QByteArray reply;
};

// One job the server must queue for a print recording; data is all of the job's data files read in
// the job's order and joined, and dataFiles is how many files that order holds.
struct ExpectedJob
{
    QByteArray user;
    QByteArray title;
    QByteArray data;
    int dataFiles = 1;
};

// A print recording fills jobs and leaves reply empty; a listing or removal recording has no jobs
// and the whole reply, and replay() tells the two kinds apart by whether reply is empty.
struct Expected
{
    std::vector<ExpectedJob> jobs;
    // For listings and removals: the whole reply.
    QByteArray reply;
};

// Holds one folder per client program, each with one folder per recording, next to an inputs
// folder with the files the clients printed.
QString recordings()
{
    return TestSupport::fixturesDir() + QStringLiteral("/lpd-clients");
}

// The expected job data is read from the same input files the clients were given to print.
QByteArray input(const char* name)
{
    return TestSupport::readFile(recordings() + QStringLiteral("/inputs/") +
                                 QString::fromUtf8(name));
}

// The recordings write bytes as \xNN, \n, \r, \t and \\.
QByteArray unescaped(const QByteArray& text)
{
    // Each backslash and the character after it become one byte: x takes the next two characters
    // as hex, so a\x0Ab gives the three bytes a, 10 and b; n, r and t give their control bytes;
    // any other character, such as a second backslash, stands for itself. A backslash at the very
    // end is kept as it is, and hex digits that fail to parse give a zero byte.
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != '\\' || i + 1 >= text.size()) {
            bytes += text.at(i);
            continue;
        }
        const char kind = text.at(++i);
        if (kind == 'x') {
            bytes += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            bytes += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
        }
    }
    return bytes;
}

std::vector<Unit> readUnits(const QString& path)
{
    std::vector<Unit> units;
    // The first line is a heading and is skipped; each later row has the start offset, end offset
    // and escaped reply in fields 0, 1 and 4. Rows with fewer than five fields, such as the empty
    // piece after the last newline, are dropped.
    const QByteArrayList lines = TestSupport::readFile(path).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayList fields = lines.at(i).split('\t');
        if (fields.size() < 5)
            continue;
        units.push_back(
            {fields.at(0).toLongLong(), fields.at(1).toLongLong(), unescaped(fields.at(4))});
    }
    return units;
}

// These lines must match the server's listing byte for byte, blanks included, because listing
// replies are compared whole; RootLine and JimLine describe the two jobs queueListedJobs puts in.
const QByteArray Heading =
    "User            Job File                                           Size\n";
const QByteArray RootLine =
    "root            001 report.txt                                   1234 bytes\n";
const QByteArray JimLine =
    "jim             123 notes                                          56 bytes\n";

// What the server must make of each recording. Every recording has an entry.
std::map<QString, Expected> expectations()
{
    const QByteArray hello = input("hello.txt");
    const QByteArray blob = input("blob.bin");
    const QByteArray second = input("second.txt");
    const QByteArray cupsTitle = "B__ro_ a_b__c _q___ long title that goes on and on for more "
                                 "than eighty characters to see cuts";
    std::map<QString, Expected> table;
    // Each print entry lists its jobs in the order the server's job list returns them, followed by
    // an empty reply.
    table["cups-lpd-backend/binary"] = {{{"alice", "blob_bin", blob}}, {}};
    // The job has a single data file, so its contents must hold the text twice.
    table["cups-lpd-backend/copies-2"] = {{{"alice", "two copies", hello + hello}}, {}};
    table["cups-lpd-backend/order-data-control"] = {{{"alice", "data first", hello}}, {}};
    table["cups-lpd-backend/orig-host-ipv6"] = {{{"alice", "ipv6 origin", hello}}, {}};
    table["cups-lpd-backend/text"] = {{{"alice", "My Title", hello}}, {}};
    table["cups-lpd-backend/title-default"] = {{{"alice", cupsTitle, hello}}, {}};
    table["lprng-lpr/binary"] = {{{"root", "blob.bin", blob}}, {}};
    table["lprng-lpr/conf-send_data_first"] = {{{"root", "hello.txt", hello}}, {}};
    table["lprng-lpr/queue-upper"] = {{{"root", "hello.txt", hello}}, {}};
    table["lprng-lpr/stdin-k"] = {{{"root", "(STDIN)", hello}}, {}};
    table["lprng-lpr/stdin-k-binary"] = {{{"root", "(STDIN)", blob}}, {}};
    table["lprng-lpr/text"] = {{{"root", "hello.txt", hello}}, {}};
    // One job whose two data files are joined in order, whereas rlpr/two-files below yields two
    // jobs of one file each.
    table["lprng-lpr/two-files"] = {{{"root", "second.txt", hello + second, 2}}, {}};
    table["rlpr/binary"] = {{{"root", "blob.bin", blob}}, {}};
    table["rlpr/send-data-first"] = {{{"root", "hello.txt", hello}}, {}};
    table["rlpr/text"] = {{{"root", "hello.txt", hello}}, {}};
    table["rlpr/two-files"] = {{{"root", "hello.txt", hello}, {"root", "second.txt", second}}, {}};

    // The queue holds root's job 1 and jim's job 123 while these run.
    const QByteArray longHead = "long queue for printer lp\n" + Heading;
    const QByteArray shortHead = "short queue for printer lp\n" + Heading;
    // lpq-user asks for root's jobs only, so only RootLine follows the heading.
    table["lprng-lpq/lpq-l"] = {{}, longHead + RootLine + JimLine};
    table["lprng-lpq/lpq-s"] = {{}, shortHead + RootLine + JimLine};
    table["lprng-lpq/lpq-user"] = {{}, longHead + RootLine};
    table["rlpq/rlpq-l"] = {{}, longHead + RootLine + JimLine};
    table["rlpq/rlpq-short"] = {{}, shortHead + RootLine + JimLine};
    // Removal replies: removing by user or with no argument dequeues root's job 1; the job-number
    // requests get only the line shown.
    table["lprng-lprm/lprm-job"] = {{}, "Dequeue:\njim 123\n"};
    table["lprng-lprm/lprm-noarg"] = {{}, "Dequeue:\nroot 1 dequeued.\n"};
    table["lprng-lprm/lprm-user"] = {{}, "Dequeue:\nroot 1 dequeued.\n"};
    table["rlprm/rlprm-job"] = {{}, "Dequeue:\njim 123\n"};
    table["rlprm/rlprm-noarg"] = {{}, "Dequeue:\nroot 1 dequeued.\n"};
    return table;
}

// Listing and removal recordings need jobs in the queue so that their replies have content; the
// numbers, users, titles and sizes here are the ones RootLine and JimLine show.
void queueListedJobs(TestServer& server)
{
    server.queueJob(JobBuilder("lp", 1).host("other").user("root").title("report.txt").size(1234));
    server.queueJob(JobBuilder("lp", 123).host("other").user("jim").title("notes").size(56));
}

// Sends each unit, waits for the reply the client waited for, closes where it closed.
bool replay(TestServer& server, const QString& folder, QByteArray* replies)
{
    // Only the first recorded connection, conn-001, of each recording is replayed.
    const QString base = folder + QStringLiteral("/conn-001");
    const QByteArray stream = TestSupport::readFile(base + QStringLiteral(".client.bin"));
    ScriptedClient client;
    if (!client.connectTo(server.port()))
        return false;
    for (const Unit& unit : readUnits(base + QStringLiteral(".units.tsv"))) {
        // The unit's bytes are cut out of the whole stream by its offsets; end minus start is the
        // length.
        const QByteArray bytes = stream.mid(unit.start, unit.end - unit.start);
        // exchange is used where the client waited for a one-byte reply and send where it did not;
        // a longer reply means the server answers and closes, so the replay waits for that close
        // before the next unit.
        const bool oneByte = unit.reply.size() == 1;
        if (oneByte && !client.exchange(bytes))
            return false;
        if (!oneByte)
            client.send(bytes);
        if (unit.reply.size() > 1 && !client.waitForServerClose())
            return false;
    }
    // The replies are taken only after the client closes, and the result also depends on every
    // server session having closed.
    client.close();
    *replies = client.received();
    return server.waitForClosedSessions();
}

} // namespace

class ReplayTest final : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

// Walks the client folders sorted by name and the recordings inside them; only folders holding
// conn-001.units.tsv become rows, named client/recording, which is the same key the expectations
// table uses.
void ReplayTest::replay_data()
{
    QTest::addColumn<QString>("folder");
    const std::map<QString, Expected> table = expectations();
    const QDir root(recordings());
    int count = 0;
    for (const QString& client : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir clientDir(root.filePath(client));
        for (const QString& name : clientDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!QFile::exists(clientDir.filePath(name + QStringLiteral("/conn-001.units.tsv"))))
                continue;
            QTest::newRow(qPrintable(client + '/' + name)) << client + '/' + name;
            ++count;
        }
    }
    // Every recording is replayed, and every expectation names a recording.
    QCOMPARE(count, int(table.size()));
}

// Sets up a server whose lp printer copies data files into a temporary folder, replays one
// recording, then checks either the whole listing or removal reply, or the queued jobs, the
// spool's contents and the printed copies.
void ReplayTest::replay()
{
    QFETCH(QString, folder);
    const std::map<QString, Expected> table = expectations();
    QVERIFY2(table.count(folder) == 1, "no expectation for this recording");
    const Expected& expected = table.at(folder);

    // Jobs print by copying each data file into a folder of their own.
    QTemporaryDir printed;
    TestServer::Options options;
    options.printers = {QStringLiteral("lp /bin/cp %p/%d ") + printed.path()};
    TestServer server(options);
    // A non-empty expected reply marks a listing or removal recording, and only those get the two
    // queued jobs first.
    const bool queueCommand = !expected.reply.isEmpty();
    if (queueCommand)
        queueListedJobs(server);
    QByteArray replies;
    QVERIFY(::replay(server, recordings() + '/' + folder, &replies));

    if (queueCommand) {
        QCOMPARE(replies, expected.reply);
        return;
    }
    // For print recordings every reply byte must be a zero acknowledgement; an empty reply passes
    // this check too.
    QVERIFY(replies.count('\0') == replies.size());
    const std::vector<JobEntry> jobs = server.core().jobs().entries();
    QCOMPARE(jobs.size(), expected.jobs.size());
    QByteArrayList kept;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const SpoolJob& job = jobs[i].job;
        QCOMPARE(job.printer, QByteArray("lp"));
        QCOMPARE(job.user, expected.jobs[i].user);
        QCOMPARE(job.title, expected.jobs[i].title);
        QCOMPARE(job.dataFiles.size(), expected.jobs[i].dataFiles);
        QByteArray data;
        for (const QByteArray& name : job.dataFiles)
            data += TestSupport::readFile(QFile::decodeName(server.jobPath("lp", name)));
        QCOMPARE(data, expected.jobs[i].data);
        // The job's recorded size must equal the total length of its data files as read back from
        // the spool.
        QCOMPARE(job.size, qint64(data.size()));
        // The names of every control and data file the jobs own are gathered here, so the spool
        // comparison below finds any extra file.
        kept << job.controlFile << job.dataFiles;
    }
    // Nothing but the queued jobs' files is left: no lock file, no stray file.
    std::sort(kept.begin(), kept.end());
    QCOMPARE(server.spoolFiles("lp"), kept);

    // Printed, every data file of every job, and then nothing is left in the spool.
    server.core().driverTick();
    server.core().waitForWorker();
    QCOMPARE(server.core().jobs().count(), 0);
    QVERIFY(server.spoolFiles("lp").isEmpty());
    // The copies are looked up by data file name in the printed folder, since the printer command
    // copies each file under its own name.
    for (size_t i = 0; i < jobs.size(); ++i) {
        QByteArray data;
        for (const QByteArray& name : jobs[i].job.dataFiles)
            data += TestSupport::readFile(printed.filePath(QFile::decodeName(name)));
        QCOMPARE(data, expected.jobs[i].data);
    }
}

QTEST_GUILESS_MAIN(ReplayTest)
#include "tst_replay.moc"
