// Queue listing and job removal: the exact bytes a client receives, the files left on disk.
#include "ScriptedClient.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "core/QueueCommands.h"

#include <QDeadlineTimer>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The column heading that follows every queue heading, even when no job matches.
const QByteArray Heading =
    "User            Job File                                           Size\n";
// root's job 1 and jim's job 17, as the listing shows them.
const QByteArray RootLine =
    "root            001 report.txt                                   1234 bytes\n";
const QByteArray JimLine =
    "jim             017 notes                                          56 bytes\n";

// Every test job comes from host "client", which is why the spool names checked later end in
// "client".
JobBuilder makeJob(const QByteArray& printer, const QByteArray& user, int number,
                   const QByteArray& title, qint64 size)
{
    return JobBuilder(printer, number).host("client").user(user).title(title).size(size);
}

// Job 1 is queued before job 17. The removal rows depend on that order, since root with no list
// removes the first job.
void queueRootAndJim(TestServer& server)
{
    server.queueJob(makeJob("lp", "root", 1, "report.txt", 1234));
    server.queueJob(makeJob("lp", "jim", 17, "notes", 56));
}

// Opens one connection, sends the line and returns everything received up to the server's close. A
// failed connect or a missing close returns a marker text instead, which no expected reply equals.
QByteArray ask(TestServer& server, const QByteArray& line)
{
    ScriptedClient client;
    if (!client.connectTo(server.port()))
        return "no connection";
    client.send(line);
    if (!client.waitForServerClose())
        return "not closed";
    return client.received();
}

// Job numbers in the order the server's job list holds them.
QList<int> queuedNumbers(TestServer& server)
{
    QList<int> numbers;
    for (const JobEntry& entry : server.core().jobs().entries())
        numbers.append(entry.job.jobNumber);
    return numbers;
}

} // namespace

class QueueCommandsTest final : public QObject
{
    Q_OBJECT

private slots:
    void shortened_data();
    void shortened();
    void listingLine_data();
    void listingLine();

    void listing_data();
    void listing();
    void listingRefused_data();
    void listingRefused();
    void listingOfOtherPrinterOnly();

    void removal_data();
    void removal();
    void removalRefused_data();
    void removalRefused();
    void removalLeavesJobInPrint_data();
    void removalLeavesJobInPrint();
    void removedJobIsNoLongerListed();
    void longListingReachesASlowReader();
};

// Longer text keeps its head and tail around "...". With m = 15 the 12 kept characters split 6 and
// 6; with m = 38 the 35 split 17 and 18, so the odd one goes to the tail.
void QueueCommandsTest::shortened_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("m");
    QTest::addColumn<QByteArray>("result");
    QTest::addRow("20 characters into 15")
        << QByteArray("abcdefghijklmnopqrst") << 15 << QByteArray("abcdef...opqrst");
    QTest::addRow("15 characters stay")
        << QByteArray("abcdefghijklmno") << 15 << QByteArray("abcdefghijklmno");
    // One character over is enough to shorten: 16 into 15 drops four middle characters to make
    // room for the three dots.
    QTest::addRow("16 characters into 15")
        << QByteArray("abcdefghijklmnop") << 15 << QByteArray("abcdef...klmnop");
    QTest::addRow("40 characters into 38")
        << QByteArray("0123456789abcdefghijklmnopqrstuvwxyzAB") + "CD" << 38
        << QByteArray("0123456789abcdefg...mnopqrstuvwxyzABCD");
    QTest::addRow("empty") << QByteArray() << 15 << QByteArray();
}

void QueueCommandsTest::shortened()
{
    QFETCH(QByteArray, text);
    QFETCH(int, m);
    QFETCH(QByteArray, result);
    QCOMPARE(QueueCommands::shortened(text, m), result);
    QVERIFY(result.size() <= m);
}

// Users are padded to 16 columns and numbers to three digits. A user over 15 characters is
// shortened to 15 like any text, and titles to 38. Numbers or sizes wider than their fields make
// the line longer instead of being cut.
void QueueCommandsTest::listingLine_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("line");

    QTest::addRow("root's job 1") << QByteArray("root") << 1 << QByteArray("report.txt")
                                  << qint64(1234) << RootLine;
    QTest::addRow("long user")
        << QByteArray("abcdefghijklmnopqrst") << 17 << QByteArray("t") << qint64(0)
        << QByteArray("abcdef...opqrst 017 t                                               0 "
                      "bytes\n");
    QTest::addRow("four-digit number and long title")
        << QByteArray("jim") << 1234 << QByteArray("0123456789abcdefghijklmnopqrstuvwxyzABCD")
        << qint64(5)
        << QByteArray("jim             1234 0123456789abcdefg...mnopqrstuvwxyzABCD "
                      "         5 bytes\n");
    QTest::addRow("size beyond 4 GiB")
        << QByteArray("root") << 2 << QByteArray("big") << qint64(5'000'000'000)
        << QByteArray("root            002 big                                    5000000000 "
                      "bytes\n");
    // Eleven digits are printed whole, which moves " bytes" to the right.
    QTest::addRow("size wider than its column")
        << QByteArray("root") << 3 << QByteArray("huge") << qint64(12'345'678'901)
        << QByteArray("root            003 huge                                   12345678901 "
                      "bytes\n");
}

void QueueCommandsTest::listingLine()
{
    QFETCH(QByteArray, user);
    QFETCH(int, number);
    QFETCH(QByteArray, title);
    QFETCH(qint64, size);
    QFETCH(QByteArray, line);
    QCOMPARE(QueueCommands::listingLine(makeJob("lp", user, number, title, size).job()), line);
}

// Words after the queue name filter the listing. A number matches the job number (017 equals 17),
// any other word matches a user name with letter case kept, and several filters add up. The queue
// name itself is matched without letter case.
void QueueCommandsTest::listing_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray shortHead = "short queue for printer lp\n" + Heading;
    QTest::addRow("short, no filter") << QByteArray("\x03lp\n") << shortHead + RootLine + JimLine;
    QTest::addRow("long, no filter")
        << QByteArray("\x04lp\n") << "long queue for printer lp\n" + Heading + RootLine + JimLine;
    QTest::addRow("number 17") << QByteArray("\x03lp 17\n") << shortHead + JimLine;
    QTest::addRow("number with leading zeros") << QByteArray("\x03lp 017\n") << shortHead + JimLine;
    QTest::addRow("user jim") << QByteArray("\x03lp jim\n") << shortHead + JimLine;
    QTest::addRow("user Jim") << QByteArray("\x03lp Jim\n") << shortHead;
    QTest::addRow("root and 17") << QByteArray("\x03lp root 17\n")
                                 << shortHead + RootLine + JimLine;
    // 12x is neither a number nor a user, so nothing matches, but the headings are still sent.
    QTest::addRow("12x matches nothing") << QByteArray("\x03lp 12x\n") << shortHead;
    // The trailing space gives one empty filter, which matches no job. After jim, the same empty
    // filter leaves jim's match in place.
    QTest::addRow("empty filter matches nothing") << QByteArray("\x03lp \n") << shortHead;
    QTest::addRow("empty filter after jim") << QByteArray("\x03lp jim \n") << shortHead + JimLine;
    QTest::addRow("queue in another letter case")
        << QByteArray("\x03LP\n") << shortHead + RootLine + JimLine;
}

// A listing leaves both jobs queued and logs success once.
void QueueCommandsTest::listing()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);

    TestServer server;
    queueRootAndJim(server);
    QCOMPARE(ask(server, command), reply);
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.logCount("List lp successful."), 1);
    QCOMPARE(queuedNumbers(server), (QList<int>{1, 17}));
}

// The "|" and "+" flags still allow listing. An unknown or missing queue name gets byte 1 and an
// error naming the queue; in the last row that name is empty, hence the two spaces.
void QueueCommandsTest::listingRefused_data()
{
    QTest::addColumn<QStringList>("printers");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("logLine");

    const QByteArray empty = "short queue for printer lp\n" + Heading;
    QTest::addRow("spooling disabled is listed")
        << QStringList{"|lp /bin/true"} << QByteArray("\x03lp\n") << empty
        << QByteArray("List lp successful.");
    QTest::addRow("both disabled is listed")
        << QStringList{"+lp /bin/true"} << QByteArray("\x03lp\n") << empty
        << QByteArray("List lp successful.");
    QTest::addRow("unknown queue")
        << QStringList{"lp /bin/true"} << QByteArray("\x03xx\n") << QByteArray(1, '\1')
        << QByteArray("ERROR: List xx - no such printer.");
    QTest::addRow("no queue") << QStringList{"lp /bin/true"} << QByteArray("\x04\n")
                              << QByteArray(1, '\1')
                              << QByteArray("ERROR: List  - no such printer.");
}

void QueueCommandsTest::listingRefused()
{
    QFETCH(QStringList, printers);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, logLine);

    TestServer::Options options;
    options.printers = printers;
    TestServer server(options);
    QCOMPARE(ask(server, command), reply);
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.logCount(logLine), 1);
}

// Only lq's job is listed, although lp holds two. Both queues have printing off, so no job leaves
// the list.
void QueueCommandsTest::listingOfOtherPrinterOnly()
{
    TestServer::Options options;
    options.printers = {"-lp /bin/true", "-lq /bin/true"};
    TestServer server(options);
    queueRootAndJim(server);
    server.queueJob(makeJob("lq", "ann", 5, "other", 9));
    QCOMPARE(ask(server, "\x03lq\n"),
             "short queue for printer lq\n" + Heading +
                 "ann             005 other                                           9 bytes\n");
}

// The first word after the queue is the user asking; the rest select jobs. Root may remove jim's
// job, but jim may not remove root's. A job selected by user is answered "user number dequeued.",
// one selected by number "user number", and a job the asker may not remove gets no line.
void QueueCommandsTest::removal_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<int>>("left");

    QTest::addRow("root, no list: the first job")
        << QByteArray("\x05lp root\n") << QByteArray("Dequeue:\nroot 1 dequeued.\n")
        << QList<int>{17};
    // Without a list only the first job is considered. It is root's, so jim removes nothing.
    QTest::addRow("jim, no list: the first job is root's")
        << QByteArray("\x05lp jim\n") << QByteArray("Dequeue:\n") << QList<int>{1, 17};
    QTest::addRow("jim, number 17")
        << QByteArray("\x05lp jim 17\n") << QByteArray("Dequeue:\njim 17\n") << QList<int>{1};
    QTest::addRow("jim, user jim") << QByteArray("\x05lp jim jim\n")
                                   << QByteArray("Dequeue:\njim 17 dequeued.\n") << QList<int>{1};
    QTest::addRow("jim, user root")
        << QByteArray("\x05lp jim root\n") << QByteArray("Dequeue:\n") << QList<int>{1, 17};
    QTest::addRow("jim, number 1 of root")
        << QByteArray("\x05lp jim 1\n") << QByteArray("Dequeue:\n") << QList<int>{1, 17};
    // Here user names match without letter case, unlike the listing's user filter.
    QTest::addRow("root, user JIM in another case")
        << QByteArray("\x05lp root JIM\n") << QByteArray("Dequeue:\njim 17 dequeued.\n")
        << QList<int>{1};
    // 001 selects job 1 and 17x selects job 17, so both are removed.
    QTest::addRow("root, numbers 001 and 17x")
        << QByteArray("\x05lp root 001 17x\n") << QByteArray("Dequeue:\nroot 1\njim 17\n")
        << QList<int>{};
    QTest::addRow("root, users and numbers")
        << QByteArray("\x05lp root root 17\n") << QByteArray("Dequeue:\nroot 1 dequeued.\njim 17\n")
        << QList<int>{};
    QTest::addRow("queue only") << QByteArray("\x05lp\n") << QByteArray("Dequeue:\n")
                                << QList<int>{1, 17};
    // A trailing space adds an empty entry that matches nothing, and the first-job rule no longer
    // applies.
    QTest::addRow("empty list entry")
        << QByteArray("\x05lp root \n") << QByteArray("Dequeue:\n") << QList<int>{1, 17};
    QTest::addRow("queue in another letter case")
        << QByteArray("\x05LP root jim\n") << QByteArray("Dequeue:\njim 17 dequeued.\n")
        << QList<int>{1};
}

// Checks the reply, one success line in the log and the jobs left in order. It also checks that
// the spool folder holds exactly one cf and one df file per remaining job.
void QueueCommandsTest::removal()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, left);

    TestServer server;
    queueRootAndJim(server);
    QCOMPARE(ask(server, command), reply);
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.logCount("Dequeue lp successful."), 1);
    QCOMPARE(queuedNumbers(server), left);
    QByteArrayList files;
    for (int number : left) {
        const QByteArray digits = QByteArray::number(number).rightJustified(3, '0');
        files << "cfA" + digits + "client"
              << "dfA" + digits + "client";
    }
    std::sort(files.begin(), files.end());
    QCOMPARE(server.spoolFiles("lp"), files);
}

// Unlike listing, a queue with the "|" flag refuses removal as no such printer.
void QueueCommandsTest::removalRefused_data()
{
    QTest::addColumn<QStringList>("printers");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("logLine");
    QTest::addRow("spooling disabled")
        << QStringList{"|lp /bin/true"} << QByteArray("\x05lp root\n")
        << QByteArray("ERROR: Dequeue lp - no such printer.");
    QTest::addRow("unknown queue") << QStringList{"-lp /bin/true"} << QByteArray("\x05xx root\n")
                                   << QByteArray("ERROR: Dequeue xx - no such printer.");
    QTest::addRow("no operands") << QStringList{"-lp /bin/true"} << QByteArray("\x05\n")
                                 << QByteArray("ERROR: Dequeue  - no such printer.");
}

// A refused removal answers only byte 1 and leaves both jobs and all four spool files, two per
// job, in place.
void QueueCommandsTest::removalRefused()
{
    QFETCH(QStringList, printers);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, logLine);

    TestServer::Options options;
    options.printers = printers;
    TestServer server(options);
    queueRootAndJim(server);
    QCOMPARE(ask(server, command), QByteArray(1, '\1'));
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.logCount(logLine), 1);
    QCOMPARE(queuedNumbers(server), (QList<int>{1, 17}));
    QCOMPARE(server.spoolFiles("lp").size(), 4);
}

// Root's job 1 is being printed in these rows. The first-job rule then removes nothing, "root root
// jim" removes only jim's job, and naming job 1 gives no line.
void QueueCommandsTest::removalLeavesJobInPrint_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<int>>("left");
    QTest::addRow("no list") << QByteArray("\x05lp root\n") << QByteArray("Dequeue:\n")
                             << QList<int>{1, 17};
    QTest::addRow("both users") << QByteArray("\x05lp root root jim\n")
                                << QByteArray("Dequeue:\njim 17 dequeued.\n") << QList<int>{1};
    QTest::addRow("its number") << QByteArray("\x05lp root 1\n") << QByteArray("Dequeue:\n")
                                << QList<int>{1, 17};
}

void QueueCommandsTest::removalLeavesJobInPrint()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, left);

    TestServer server;
    queueRootAndJim(server);
    // Marks the first entry of the list, root's job 1, as printing.
    QVERIFY(server.core().jobsForTest().beginPrinting(0));
    QCOMPARE(ask(server, command), reply);
    QCOMPARE(queuedNumbers(server), left);
    QVERIFY(server.spoolFiles("lp").contains("cfA001client"));
    QVERIFY(server.spoolFiles("lp").contains("dfA001client"));
}

void QueueCommandsTest::removedJobIsNoLongerListed()
{
    TestServer server;
    queueRootAndJim(server);
    QCOMPARE(ask(server, "\x05lp jim 17\n"), QByteArray("Dequeue:\njim 17\n"));
    QCOMPARE(ask(server, "\x04lp\n"), "long queue for printer lp\n" + Heading + RootLine);
}

// A listing larger than any socket buffer (the system's most is 4 MiB), read only after the
// connection has closed and its object is gone: every byte still arrives, then the close.
void QueueCommandsTest::longListingReachesASlowReader()
{
    // Turns on the logging that writes the "Destroy Connection Object" lines counted below.
    TestServer::Options options;
    options.logging.connecting = true;
    TestServer server(options);
    // 80000 jobs appended straight to the list, each sized by its own number.
    for (int number = 1; number <= 80000; ++number)
        server.core().jobsForTest().append(makeJob("lp", "jim", number, "notes", number).job());
    // A normal read of the long listing gives the expected bytes. At over 5 MiB it cannot fit a 4
    // MiB socket buffer.
    const QByteArray expected = ask(server, "\x04lp\n");
    QVERIFY(expected.size() > 5 * 1024 * 1024);

    // A raw socket, so the receive buffer can be set to 4096 bytes before connecting and the
    // listing cannot be taken in as fast as it is written.
    const int reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::send(reader, "\x04lp\n", 4, 0), ssize_t(4));
    // Both connections, the earlier ask and this one, must count as closed on the server's side
    // before any byte is read.
    QVERIFY(server.waitForClosedSessions(2));
    // One second later a driver tick removes the closed connection objects, and two Destroy lines
    // show both are gone.
    server.clock().advance(1000);
    server.core().driverTick();
    QCOMPARE(server.logCount("Destroy Connection Object"), 2);
    // The buffer is enlarged only now, after the objects are gone.
    const int large = 4 * 1024 * 1024;
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &large, sizeof large);

    QByteArray received;
    char buffer[65536];
    QDeadlineTimer deadline(ScriptedClient::WaitMs);
    for (;;) {
        const ssize_t got = ::recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
        // A return of 0 is the server's close. EAGAIN only means no data yet; any other error, or
        // the deadline, ends the read.
        if (got == 0 || (got < 0 && errno != EAGAIN) || deadline.hasExpired())
            break;
        // With nothing to read, events are processed for up to 10 ms before the next try, so the
        // loop does not spin.
        if (got > 0)
            received.append(buffer, got);
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ::close(reader);
    // Sizes are compared first, so a short read reports two counts rather than a multi-megabyte
    // byte comparison.
    QCOMPARE(received.size(), expected.size());
    QCOMPARE(received, expected);
}

QTEST_GUILESS_MAIN(QueueCommandsTest)
#include "tst_queuecommands.moc"
