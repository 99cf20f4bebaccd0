// The LPD connection over loopback: what the client receives, what lands in the spool folder,
// what the job list and the operator log show.
#include "ScriptedClient.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "core/SocketCount.h"

#include <QDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>

namespace {

// Builds a subcommand line: code byte, byte count as text, a blank, the name, and a newline. For
// example, code 3 with "10" and "dfA001client" gives \x0310 dfA001client followed by a newline.
QByteArray subcommand(char code, const QByteArray& count, const QByteArray& name)
{
    return QByteArray(1, code) + count + ' ' + name + '\n';
}

// Builds a control file with host line H set to client, a P line for the user, a J line for the
// title and one l line for each data file. With no data files it has no l line.
QByteArray controlText(const QByteArray& user, const QByteArray& title,
                       const QByteArrayList& dataFiles)
{
    QByteArray text = "Hclient\nP" + user + "\nJ" + title + '\n';
    for (const QByteArray& data : dataFiles)
        text += "l" + data + '\n';
    return text;
}

// Sends one file by its subcommand, its bytes and the closing zero; true when both steps
// were acknowledged.
bool sendFile(ScriptedClient& client, char code, const QByteArray& name, const QByteArray& bytes)
{
    const qsizetype before = client.received().size();
    if (!client.exchange(subcommand(code, QByteArray::number(bytes.size()), name)))
        return false;
    if (!client.exchange(bytes + '\0'))
        return false;
    // Counting from before the subcommand, exactly two zero bytes must have arrived. A 1 from
    // either step makes this false.
    return client.received().mid(before) == QByteArray(2, '\0');
}

// Connects and opens a receive-job for the queue; true when the server acknowledged it.
bool openReceiveJob(ScriptedClient& client, const TestServer& server,
                    const QByteArray& queue = "lp")
{
    // The command's reply must be the only byte received so far, and it must be a zero.
    return client.connectTo(server.port()) && client.exchange('\x02' + queue + '\n') &&
           client.received() == QByteArray(1, '\0');
}

// Turns on only the receivedData switch, which adds the Got Byte and Timer-Reset lines the tests
// wait for.
LogSwitches receivedDataOn()
{
    LogSwitches switches;
    switches.receivedData = true;
    return switches;
}

// Gives the index of the first line that reports a remote's close, or -1. It is used to check that
// the close is logged after a command's outcome.
qsizetype indexOfClosed(const QByteArrayList& lines)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith("Remote ") && lines.at(i).endsWith(" (was) closed."))
            return i;
    }
    return -1;
}

// One file as the client sends it: its subcommand code, name and bytes.
struct SentFile
{
    char code = 0;
    QByteArray name;
    QByteArray bytes;
};

// What the job list shows of a queued job.
struct QueuedJob
{
    QByteArray user;
    QByteArray title;
    QByteArrayList dataFiles;
    qint64 size = 0;
};

// Reads a job file of the lp queue by its name, as raw bytes.
QByteArray readSpoolFile(TestServer& server, const QByteArray& name)
{
    return TestSupport::readFile(QFile::decodeName(server.jobPath("lp", name)));
}

} // namespace

class ProtocolTest final : public QObject
{
    Q_OBJECT

private slots:
    void receiveJobQueueNames_data();
    void receiveJobQueueNames();
    void printCommand_data();
    void printCommand();
    void unknownCommand_data();
    void unknownCommand();
    void lineLimit();
    void lineOf1024BytesIsALine();

    void normalJob_data();
    void normalJob();
    void queueNameInOtherCase();
    void closingByteBoundaries_data();
    void closingByteBoundaries();
    void bytesAfterTheClosingByteStayOutOfTheFile();
    void sizeInLog_data();
    void sizeInLog();
    void untilClientCloses_data();
    void untilClientCloses();
    void untilCloseIsNotEndedByAZeroByte();
    void clientClosesInCountedFile_data();
    void clientClosesInCountedFile();
    void lockFileGoesWithTheLastAcknowledgement_data();
    void lockFileGoesWithTheLastAcknowledgement();
    void clientSendsEverythingAndCloses();
    void writeErrorDeletesTheJobsFiles();
    void printerFolderMadeWhenMissing();
    void printerFolderThatCannotBeMade_data();
    void printerFolderThatCannotBeMade();

    void fileSubcommandRefusals_data();
    void fileSubcommandRefusals();
    void fileNamesAccepted_data();
    void fileNamesAccepted();
    void unknownSubcommand();
    void abortDeletesReceivedFiles();
    void oneFileSessions_data();
    void oneFileSessions();
    void refusesFileOfQueuedJob_data();
    void refusesFileOfQueuedJob();
    void refusesFileOfLiveConnection();
    void jobsWithTheSameKeyAreBothQueued();

    void jobsOfOneConnection_data();
    void jobsOfOneConnection();

    void hostCheck_data();
    void hostCheck();
    void refusedClientThatSentACommand();
    void connectionLimitCountsOpenSessionsOnly();
    void refusedClientFreesItsPlaceAtOnce();

    void receivedDataLogging_data();
    void receivedDataLogging();
    void destroyLogsSocketCount();
    void fileDataKeepsSessionAlive();
};

void ProtocolTest::receiveJobQueueNames_data()
{
    QTest::addColumn<QStringList>("printers");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("logLine");

    const QStringList plain{"lp /bin/true"};
    // Queue names are matched against the printer lines without regard to letter case. The log
    // echoes the name exactly as the client sent it.
    QTest::addRow("no prefix") << plain << QByteArray("\x02lp\n") << true
                               << QByteArray("Receive job for lp...");
    QTest::addRow("other case") << plain << QByteArray("\x02LP\n") << true
                                << QByteArray("Receive job for LP...");
    // A leading - on a printer line still lets jobs be received, and the name matched is the one
    // without the prefix.
    QTest::addRow("printing disabled") << QStringList{"-lp /bin/true"} << QByteArray("\x02lp\n")
                                       << true << QByteArray("Receive job for lp...");
    // A leading | or + closes the queue to receiving. Sending the prefix in the name does not
    // reach it either.
    QTest::addRow("spooling disabled")
        << QStringList{"|lp /bin/true"} << QByteArray("\x02lp\n") << false
        << QByteArray("ERROR: Receive Job for lp - no such printer.");
    QTest::addRow("both disabled")
        << QStringList{"+lp /bin/true"} << QByteArray("\x02lp\n") << false
        << QByteArray("ERROR: Receive Job for lp - no such printer.");
    QTest::addRow("prefix sent by the client")
        << QStringList{"|lp /bin/true"} << QByteArray("\x02|lp\n") << false
        << QByteArray("ERROR: Receive Job for |lp - no such printer.");
    QTest::addRow("unknown") << plain << QByteArray("\x02xx\n") << false
                             << QByteArray("ERROR: Receive Job for xx - no such printer.");
    // The name is not trimmed: lp followed by a blank is unknown, and the log shows both blanks.
    QTest::addRow("blank kept in the name")
        << plain << QByteArray("\x02lp \n") << false
        << QByteArray("ERROR: Receive Job for lp  - no such printer.");
    // Names containing a slash or made of two dots are refused even when a printer line declares
    // them.
    QTest::addRow("name that is no folder name")
        << QStringList{"a/b /bin/true"}
        << QByteArray("\x02"
                      "a/b\n")
        << false << QByteArray("ERROR: Receive Job for a/b - no such printer.");
    QTest::addRow("dot dot") << QStringList{".. /bin/true"} << QByteArray("\x02..\n") << false
                             << QByteArray("ERROR: Receive Job for .. - no such printer.");
}

void ProtocolTest::receiveJobQueueNames()
{
    QFETCH(QStringList, printers);
    QFETCH(QByteArray, line);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, logLine);

    TestServer::Options options;
    options.printers = printers;
    TestServer server(options);
    QVERIFY(server.started());
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.exchange(line));
    // The reply is 0 for an accepted receive-job and 1 for a refused one.
    QCOMPARE(client.received(), QByteArray(1, accepted ? '\0' : '\1'));
    QCOMPARE(server.logCount(logLine), 1);
    // An accepted receive-job leaves the session waiting for subcommands. A refused one ends with
    // the server closing the connection.
    if (accepted) {
        // Still waiting for subcommands: an abort is answered.
        QVERIFY(client.exchange("\x01\n"));
        QCOMPARE(client.received(), QByteArray(2, '\0'));
    } else {
        QVERIFY(client.waitForServerClose());
        QVERIFY(server.waitForClosedSessions());
    }
}

void ProtocolTest::printCommand_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("logLine");

    // Command \x01 is answered and logged and the connection is closed. A leading dash in the name
    // is dropped before the lookup, since the log then shows lp.
    QTest::addRow("known") << QByteArray("\x01lp\n") << QByteArray(1, '\0')
                           << QByteArray("Start lp successful (not implementerd).");
    QTest::addRow("leading dash") << QByteArray("\x01-lp\n") << QByteArray(1, '\0')
                                  << QByteArray("Start lp successful (not implementerd).");
    QTest::addRow("unknown") << QByteArray("\x01xx\n") << QByteArray(1, '\1')
                             << QByteArray("ERROR: Start xx - no such printer.");
}

void ProtocolTest::printCommand()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, logLine);

    TestServer server;
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    // Uses send rather than exchange because the server answers and then closes, and that close is
    // what the test waits for.
    client.send(line);
    QVERIFY(client.waitForServerClose());
    QCOMPARE(client.received(), reply);
    QVERIFY(server.waitForClosedSessions());
    const QByteArrayList lines = server.logLines();
    const qsizetype logged = lines.indexOf(logLine);
    QVERIFY(logged >= 0);
    // The close line must come after the outcome line in the log.
    QVERIFY(indexOfClosed(lines) > logged);
}

void ProtocolTest::unknownCommand_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    // Each row starts with a byte that is no known command. The log gives its decimal value, such
    // as 255 for \xff, whether or not a name follows.
    QTest::addRow("7") << QByteArray("\x07\n") << 7;
    QTest::addRow("0 before a name") << QByteArray("\0lp\n", 4) << 0;
    QTest::addRow("6") << QByteArray("\x06lp\n") << 6;
    QTest::addRow("255") << QByteArray("\xfflp\n") << 255;
}

void ProtocolTest::unknownCommand()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);

    TestServer server;
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    client.send(line);
    QVERIFY(client.waitForServerClose());
    QCOMPARE(client.received(), QByteArray(1, '\1'));
    QVERIFY(server.waitForClosedSessions());
    const QByteArrayList lines = server.logLines();
    const qsizetype at = lines.indexOf("ERROR: Unknown command: " + QByteArray::number(code));
    QVERIFY(at >= 0);
    // The refusal line is followed directly by a line pointing to RFC 1179.
    QCOMPARE(lines.value(at + 1), QByteArray("See RFC1179 for allowed commands in lpd protocol."));
}

// The refusal comes with the 1025th byte, before any line end.
void ProtocolTest::lineLimit()
{
    TestServer::Options options;
    options.logging = receivedDataOn();
    TestServer server(options);
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    // A command byte and 1023 letters make 1024 bytes with no line end, which is still allowed.
    // receivedData logs every byte, so 1024 Got Byte lines show that all of them arrived.
    client.send('\x02' + QByteArray(1023, 'a'));
    QVERIFY(server.waitForLogStartingWith("Got Byte ", 1024));
    QCOMPARE(server.logCount("ERROR: Command too long."), 0);
    // The 1025th byte is refused at once, without waiting for a newline.
    client.send("a");
    QVERIFY(client.waitForServerClose());
    QCOMPARE(client.received(), QByteArray(1, '\1'));
    QCOMPARE(server.logCount("ERROR: Command too long."), 1);
}

void ProtocolTest::lineOf1024BytesIsALine()
{
    TestServer server;
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    // A command byte and 1023 letters are 1024 bytes. The newline, as the 1025th byte, ends the
    // line instead of exceeding the limit, so the name is looked up and refused only as unknown.
    const QByteArray queue(1023, 'a');
    client.send('\x02' + queue + '\n');
    QVERIFY(client.waitForServerClose());
    QCOMPARE(client.received(), QByteArray(1, '\1'));
    QCOMPARE(server.logCount("ERROR: Receive Job for " + queue + " - no such printer."), 1);
    QCOMPARE(server.logCount("ERROR: Command too long."), 0);
}

void ProtocolTest::normalJob_data()
{
    QTest::addColumn<bool>("dataFirst");
    QTest::addRow("control first") << false;
    QTest::addRow("data first") << true;
}

void ProtocolTest::normalJob()
{
    QFETCH(bool, dataFirst);

    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    const QByteArray control = controlText("jim", "report", {"dfA042client"});
    const QByteArray data = "hello\r\nworld\n";
    // The order of control and data file changes nothing in the result.
    if (dataFirst)
        QVERIFY(sendFile(client, 3, "dfA042client", data));
    QVERIFY(sendFile(client, 2, "cfA042client", control));
    if (!dataFirst)
        QVERIFY(sendFile(client, 3, "dfA042client", data));
    client.close();
    QVERIFY(server.waitForClosedSessions());

    // Five zero replies: one for receive-job, then one for the subcommand and one for the bytes of
    // each of the two files.
    QCOMPARE(client.received(), QByteArray(5, '\0'));
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA042client", "dfA042client"}));
    QCOMPARE(readSpoolFile(server, "cfA042client"), control);
    QCOMPARE(readSpoolFile(server, "dfA042client"), data);
    const std::vector<JobEntry> jobs = server.core().jobs().entries();
    QCOMPARE(jobs.size(), size_t(1));
    QCOMPARE(jobs[0].job.controlFile, QByteArray("cfA042client"));
    QCOMPARE(jobs[0].job.printer, QByteArray("lp"));
    QCOMPARE(jobs[0].job.user, QByteArray("jim"));
    QCOMPARE(jobs[0].job.title, QByteArray("report"));
    // The job number 42 matches the digits after cfA in the control file name.
    QCOMPARE(jobs[0].job.jobNumber, 42);
    QCOMPARE(jobs[0].job.dataFiles, QByteArrayList{"dfA042client"});
    // The job size counts data files only: 13 bytes, and not the control file.
    QCOMPARE(jobs[0].job.size, qint64(data.size()));
    const QByteArray spool = server.spoolDir();
    QCOMPARE(server.logCount("Got file " + spool + "/lp/cfA042client with " +
                             QByteArray::number(control.size()) + " B for lp."),
             1);
    // hello, CR LF, world and LF add up to 13 bytes, so the size is given in bytes.
    QCOMPARE(server.logCount("Got file " + spool + "/lp/dfA042client with 13 B for lp."), 1);
}

// LP and lp are one queue: the configured name names the folder and the job.
void ProtocolTest::queueNameInOtherCase()
{
    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server, "LP"));
    QVERIFY(sendFile(client, 2, "cfA007client", controlText("ann", "t", {"dfA007client"})));
    QVERIFY(sendFile(client, 3, "dfA007client", "data"));
    client.close();
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA007client", "dfA007client"}));
    // No folder is created under the client's spelling LP.
    QVERIFY(!QFile::exists(QFile::decodeName(server.spoolDir() + "/LP")));
    QCOMPARE(server.core().jobs().entriesOf("lp").size(), size_t(1));
}

void ProtocolTest::closingByteBoundaries_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<bool>("warning");

    const QByteArray ten = "0123456789";
    QTest::addRow("data and closing byte in one piece")
        << QByteArrayList{ten + '\0'} << ten << false;
    QTest::addRow("closing byte in the next piece")
        << QByteArrayList{ten, QByteArray(1, '\0')} << ten << false;
    QTest::addRow("data in two pieces")
        << QByteArrayList{"01234", "56789" + QByteArray(1, '\0')} << ten << false;
    // With a count of 10, the tenth byte here is a zero and still belongs to the data. Only the
    // byte after it closes the file.
    const QByteArray endsInZero("012345678\0", 10);
    QTest::addRow("data ending in a zero byte, closing byte apart")
        << QByteArrayList{endsInZero, QByteArray(1, '\0')} << endsInZero << false;
    QTest::addRow("byte by byte")
        << QByteArrayList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", QByteArray(1, '\0')}
        << ten << false;
    // When the byte after the count is not zero, the file still ends there. That byte is kept in
    // the file and a warning is logged.
    QTest::addRow("closing byte is not zero") << QByteArrayList{ten + 'X'} << ten + 'X' << true;
}

// Each piece reaches the server as its own read; the file is complete only with the byte
// after the announced count, and the reply follows that byte.
void ProtocolTest::closingByteBoundaries()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, fileBytes);
    QFETCH(bool, warning);

    TestServer::Options options;
    options.logging = receivedDataOn();
    TestServer server(options);
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    // A count of 10 is announced, so the closing byte is the 11th one.
    QVERIFY(client.exchange(subcommand(3, "10", "dfA001client")));
    const QByteArray gotFile =
        "Got file " + server.spoolDir() + "/lp/dfA001client with 10 B for lp.";
    // Every piece but the last is sent alone and awaited through its Timer-Reset line, so each is
    // read separately. None of them completes the file.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        client.send(pieces.at(i));
        QVERIFY(server.waitForLogStartingWith("Timer-Reset, got data at ", i + 1));
        QCOMPARE(server.logCount(gotFile), 0);
    }
    QVERIFY(client.exchange(pieces.back()));
    // Three zero replies: receive-job, the subcommand, and the file once its closing byte came.
    QCOMPARE(client.received(), QByteArray(3, '\0'));
    QCOMPARE(server.logCount(gotFile), 1);
    QCOMPARE(server.logCount("WARNING: No closing #0 in file for lp."), warning ? 1 : 0);
    QCOMPARE(readSpoolFile(server, "dfA001client"), fileBytes);
}

// A client that sends its next subcommand right behind the closing byte.
void ProtocolTest::bytesAfterTheClosingByteStayOutOfTheFile()
{
    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(client.exchange(subcommand(3, "4", "dfA001client")));
    const QByteArray control = controlText("jim", "t", {"dfA001client"});
    // The data, its closing zero, the next subcommand and the whole control file all go in one
    // write. The server must split them at the closing byte and handle the rest as the next
    // subcommand.
    client.send("data" + QByteArray(1, '\0') +
                subcommand(2, QByteArray::number(control.size()), "cfA001client") + control + '\0');
    // Five replies: one for receive-job plus two for each of the two files.
    QVERIFY(client.waitForReplyBytes(5));
    QCOMPARE(client.received(), QByteArray(5, '\0'));
    QCOMPARE(readSpoolFile(server, "dfA001client"), QByteArray("data"));
    QCOMPARE(readSpoolFile(server, "cfA001client"), control);
}

void ProtocolTest::sizeInLog_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("shown");
    // From 10240 bytes up, sizes are shown in whole kB of 1024, so 20480 is 20 kB and 10240 is 10
    // kB. Below that, 10239 stays in bytes.
    QTest::addRow("20480") << 20480 << QByteArray(" with 20 kB for lp.");
    QTest::addRow("10239") << 10239 << QByteArray(" with 10239 B for lp.");
    QTest::addRow("10240") << 10240 << QByteArray(" with 10 kB for lp.");
}

void ProtocolTest::sizeInLog()
{
    QFETCH(int, size);
    QFETCH(QByteArray, shown);

    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(sendFile(client, 3, "dfA001client", QByteArray(size, 'x')));
    QCOMPARE(server.logCount("Got file " + server.spoolDir() + "/lp/dfA001client" + shown), 1);
}

void ProtocolTest::untilClientCloses_data()
{
    QTest::addColumn<QByteArray>("count");
    // 0, then 2147483648 (one past the largest int), and a number too large for 64 bits. All three
    // mean: read until the client closes.
    QTest::addRow("0") << QByteArray("0");
    QTest::addRow("2147483648") << QByteArray("2147483648");
    QTest::addRow("beyond 64 bits") << QByteArray("99999999999999999999999");
}

// Count 0, or a count that names no real size: every byte up to the client's close is data,
// zero bytes included, and the job is queued when the client closes.
void ProtocolTest::untilClientCloses()
{
    QFETCH(QByteArray, count);

    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(sendFile(client, 2, "cfA009client", controlText("root", "pipe", {"dfA009client"})));
    QVERIFY(client.exchange(subcommand(3, count, "dfA009client")));
    // The 27 bytes include zeros, high bytes and a CR LF. The first piece of 9 bytes ends in a
    // zero, which in a counted file could look like a closing byte.
    const QByteArray data("BIN\0\1\2\xfe\xff\0middle\r\n\x1b%-12345X\0", 27);
    client.send(data.left(9));
    client.send(data.mid(9));
    client.close();
    QVERIFY(server.waitForClosedSessions());
    // All 27 bytes, zeros included, form the file, and the size logged and queued is 27.
    QCOMPARE(readSpoolFile(server, "dfA009client"), data);
    QCOMPARE(
        server.logCount("Got file " + server.spoolDir() + "/lp/dfA009client with 27 B for lp."), 1);
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA009client", "dfA009client"}));
    const std::vector<JobEntry> jobs = server.core().jobs().entries();
    QCOMPARE(jobs.size(), size_t(1));
    QCOMPARE(jobs[0].job.size, qint64(27));
}

void ProtocolTest::untilCloseIsNotEndedByAZeroByte()
{
    TestServer::Options options;
    options.logging = receivedDataOn();
    TestServer server(options);
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(client.exchange(subcommand(3, "0", "dfA001client")));
    // The zero byte is data, not an end. No reply comes, so the bytes shaped like a subcommand
    // that follow are data too.
    client.send(QByteArray("ab\0", 3));
    QVERIFY(server.waitForLogStartingWith("Timer-Reset, got data at ", 1));
    client.send(QByteArray("\x02"
                           "10 cfA001client\n",
                           17));
    QVERIFY(server.waitForLogStartingWith("Timer-Reset, got data at ", 2));
    // Only the two replies from before the data have arrived: nothing was taken as a subcommand,
    // and no file is counted as complete.
    QCOMPARE(client.received(), QByteArray(2, '\0'));
    QCOMPARE(server.logCountStartingWith("Got file "), 0);
}

void ProtocolTest::clientClosesInCountedFile_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("queued");
    QTest::addColumn<QByteArrayList>("spoolFiles");
    // The whole announced count arrived and the client closed without the closing byte.
    QTest::addRow("after the whole count")
        << QByteArray("0123456789") << 1 << QByteArrayList{"cfA003client", "dfA003client"};
    // A transfer cut short queues nothing; the part written stays for the recovery, the
    // complete control file of the job goes.
    QTest::addRow("before the whole count")
        << QByteArray("01234") << 0 << QByteArrayList{"dfA003client"};
}

void ProtocolTest::clientClosesInCountedFile()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, queued);
    QFETCH(QByteArrayList, spoolFiles);

    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(sendFile(client, 2, "cfA003client", controlText("root", "t", {"dfA003client"})));
    QVERIFY(client.exchange(subcommand(3, "10", "dfA003client")));
    client.send(sent);
    client.close();
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.core().jobs().count(), queued);
    QCOMPARE(server.spoolFiles("lp"), spoolFiles);
    // In both cases the data file holds exactly the bytes that arrived.
    QCOMPARE(readSpoolFile(server, "dfA003client"), sent);
}

// The lock file marks a job still arriving: it stays until the job's last file is on disk
// and is gone by the time the client hears the last acknowledgement, whatever the order.
void ProtocolTest::lockFileGoesWithTheLastAcknowledgement_data()
{
    QTest::addColumn<bool>("controlFirst");
    QTest::addRow("control file first") << true;
    QTest::addRow("data file first") << false;
}

void ProtocolTest::lockFileGoesWithTheLastAcknowledgement()
{
    QFETCH(bool, controlFirst);
    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    // Two data files are named, so the job is complete only when all three files are in, whichever
    // comes last.
    const QByteArray control = controlText("root", "t", {"dfA005client", "dfB005client"});
    if (controlFirst) {
        QVERIFY(sendFile(client, 2, "cfA005client", control));
        // After the control file, its .lck file marks the job as still arriving.
        QVERIFY(server.spoolFiles("lp").contains("cfA005client.lck"));
    }
    QVERIFY(sendFile(client, 3, "dfA005client", "one"));
    if (controlFirst)
        QVERIFY(server.spoolFiles("lp").contains("cfA005client.lck"));
    QVERIFY(sendFile(client, 3, "dfB005client", "two"));
    if (!controlFirst)
        QVERIFY(sendFile(client, 2, "cfA005client", control));
    // Once every file is in, the lock file is gone.
    QCOMPARE(server.spoolFiles("lp"),
             (QByteArrayList{"cfA005client", "dfA005client", "dfB005client"}));
    // The job is queued only when the connection closes, not when its last file arrives.
    QCOMPARE(server.core().jobs().count(), 0);
    client.close();
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.core().jobs().count(), 1);
}

// Everything in one write and gone before the server has read a byte (LPRng's lpr -k).
void ProtocolTest::clientSendsEverythingAndCloses()
{
    TestServer server;
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    const QByteArray control = controlText("root", "(STDIN)", {"dfA270client"});
    // Receive-job, a counted control file, and a data file with count 0 that is read until the
    // close, all in one write. The zero inside the data is kept.
    client.send("\x02lp\n" + subcommand(2, QByteArray::number(control.size()), "cfA270client") +
                control + '\0' + subcommand(3, "0", "dfA270client") +
                QByteArray("piped\0data", 10));
    client.close();
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.core().jobs().count(), 1);
    QCOMPARE(readSpoolFile(server, "dfA270client"), QByteArray("piped\0data", 10));
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA270client", "dfA270client"}));
}

// A file that cannot be written (here: beyond the process's file size limit) is refused and
// deleted, the connection closed, and the job's complete control file goes with it.
void ProtocolTest::writeErrorDeletesTheJobsFiles()
{
    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(sendFile(client, 2, "cfA014client", controlText("root", "t", {"dfA014client"})));
    QVERIFY(client.exchange(subcommand(3, "100000", "dfA014client")));

    // The process's file size limit is lowered to 1000 bytes only while the data is sent, so the
    // server's write of 5000 bytes fails. SIGXFSZ is ignored, so the write returns an error
    // instead of the signal ending the process.
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 1000;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    client.send(QByteArray(5000, 'x'));
    // The old limit and signal handling are put back before any QVERIFY could return early and
    // leave them changed.
    const bool closed = client.waitForServerClose();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    QVERIFY(closed);
    // Four zero replies and then a 1: receive-job, the control subcommand and its file, the data
    // subcommand, then the failed write.
    QCOMPARE(client.received(), QByteArray("\0\0\0\0\1", 5));
    QCOMPARE(server.logCount("ERROR: Cannot write file for lp."), 1);
    QVERIFY(server.waitForClosedSessions());
    // The complete control file is deleted together with the failed data file.
    QVERIFY(server.spoolFiles("lp").isEmpty());
    QCOMPARE(server.core().jobs().count(), 0);
}

// The printer's folder is made when a job file finds it gone.
void ProtocolTest::printerFolderMadeWhenMissing()
{
    TestServer server;
    // The lp folder is removed after start-up, so the first job file must create it again.
    QVERIFY(QDir(QFile::decodeName(server.spoolDir() + "/lp")).removeRecursively());
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(sendFile(client, 2, "cfA043client", controlText("jim", "t", {"dfA043client"})));
    QVERIFY(sendFile(client, 3, "dfA043client", "data"));
    client.close();
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA043client", "dfA043client"}));
    QCOMPARE(server.core().jobs().count(), 1);
}

void ProtocolTest::printerFolderThatCannotBeMade_data()
{
    QTest::addColumn<char>("code");
    QTest::addColumn<QByteArray>("name");
    QTest::addRow("control file") << char(2) << QByteArray("cfA044client");
    QTest::addRow("data file") << char(3) << QByteArray("dfA044client");
}

// A plain file where the printer's folder belongs: the file is refused, nothing is written.
void ProtocolTest::printerFolderThatCannotBeMade()
{
    QFETCH(char, code);
    QFETCH(QByteArray, name);

    TestServer server;
    const QString folder = QFile::decodeName(server.spoolDir() + "/lp");
    QVERIFY(QDir(folder).removeRecursively());
    // A plain file at the folder's path makes creating the folder fail.
    TestSupport::writeFile(folder, "not a folder");
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(client.exchange(subcommand(code, "4", name)));
    // A zero for receive-job, then 1 for the file subcommand. The plain file is left untouched.
    QCOMPARE(client.received(), QByteArray("\0\1", 2));
    QCOMPARE(server.logCount("ERROR: Cannot open directory for lp."), 1);
    client.close();
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(TestSupport::readFile(folder), QByteArray("not a folder"));
    QCOMPARE(server.core().jobs().count(), 0);
}

void ProtocolTest::fileSubcommandRefusals_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("logLine");

    // The three log lines tell the checks apart: token count, file name, and byte count.
    const QByteArray count = "ERROR: Invalid parameter count in file command for lp.";
    const QByteArray name = "ERROR: Invalid file name for lp.";
    const QByteArray bytes = "ERROR: Invalid byte count in file command for lp.";
    // A trailing blank is refused as a wrong token count, though two blanks between count and name
    // are accepted.
    QTest::addRow("name only") << QByteArray("\x02"
                                             "cfA001h\n")
                               << count;
    QTest::addRow("trailing blank") << QByteArray("\x02"
                                                  "10 cfA001h \n")
                                    << count;
    QTest::addRow("three tokens") << QByteArray("\x02"
                                                "10 cfA001h x\n")
                                  << count;
    // A name needs at least six characters. cfA1h has five, while dfA1hx among the accepted names
    // has six.
    QTest::addRow("five characters") << QByteArray("\x02"
                                                   "10 cfA1h\n")
                                     << name;
    // Slash, backslash, double quote, question mark, asterisk and control characters are refused
    // anywhere in the name, as is a path made of dot-dot parts.
    QTest::addRow("slash") << QByteArray("\x02"
                                         "10 cfA001h/x\n")
                           << name;
    QTest::addRow("backslash") << QByteArray("\x02"
                                             "10 cfA001h\\x\n")
                               << name;
    QTest::addRow("double quote") << QByteArray("\x02"
                                                "10 cfA001h\"x\n")
                                  << name;
    QTest::addRow("question mark") << QByteArray("\x02"
                                                 "10 cfA001h?x\n")
                                   << name;
    QTest::addRow("asterisk") << QByteArray("\x03"
                                            "10 dfA001h*x\n")
                              << name;
    QTest::addRow("control character") << QByteArray("\x03"
                                                     "10 dfA001h\x01x\n")
                                       << name;
    QTest::addRow("dot dot path") << QByteArray("\x03"
                                                "10 ../../dfA001\n")
                                  << name;
    // The count must be plain decimal digits, with no sign and no letters after it.
    QTest::addRow("negative") << QByteArray("\x02"
                                            "-1 cfA001h\n")
                              << bytes;
    QTest::addRow("letters") << QByteArray("\x02"
                                           "12x cfA001h\n")
                             << bytes;
    QTest::addRow("plus sign") << QByteArray("\x03"
                                             "+12 dfA001h\n")
                               << bytes;
}

// A refused file subcommand leaves the connection open with no file: bytes sent anyway end
// it as a write error.
void ProtocolTest::fileSubcommandRefusals()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, logLine);

    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(client.exchange(line));
    QCOMPARE(client.received(), QByteArray("\0\1", 2));
    QCOMPARE(server.logCount(logLine), 1);
    // Bytes sent after a refused subcommand have no file to go into. They end the connection with
    // a third reply of 1.
    client.send("data");
    QVERIFY(client.waitForServerClose());
    QCOMPARE(client.received(), QByteArray("\0\1\1", 3));
    QCOMPARE(server.logCount("ERROR: Cannot write file for lp."), 1);
    QVERIFY(server.spoolFiles("lp").isEmpty());
    // The dot-dot row leaves nothing directly in the spool folder either.
    QVERIFY(!QFile::exists(QFile::decodeName(server.spoolDir() + "/dfA001")));
}

void ProtocolTest::fileNamesAccepted_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("name");
    QTest::addRow("two blanks") << QByteArray("\x02"
                                              "4  cfA001h\n")
                                << QByteArray("cfA001h");
    QTest::addRow("tab") << QByteArray("\x02"
                                       "4\tcfA001h\n")
                         << QByteArray("cfA001h");
    // Colons are allowed, since a file name can hold an IPv6 host.
    QTest::addRow("colons of an IPv6 host") << QByteArray("\x02"
                                                          "4 cfA223::1\n")
                                            << QByteArray("cfA223::1");
    QTest::addRow("six characters") << QByteArray("\x03"
                                                  "4 dfA1hx\n")
                                    << QByteArray("dfA1hx");
    // 2147483647, the largest int, is still a real count. One more means read until close.
    QTest::addRow("largest count") << QByteArray("\x03"
                                                 "2147483647 dfA001h\n")
                                   << QByteArray("dfA001h");
}

void ProtocolTest::fileNamesAccepted()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, name);

    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(client.exchange(line));
    QCOMPARE(client.received(), QByteArray(2, '\0'));
    QVERIFY(server.spoolFiles("lp").contains(name));
}

void ProtocolTest::unknownSubcommand()
{
    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    const qsizetype logged = server.logLines().size();
    // \x04 is no file subcommand. It is answered with 1, nothing is logged, and the session still
    // accepts files after it.
    QVERIFY(client.exchange("\x04lp\n"));
    QCOMPARE(server.logLines().size(), logged);
    QVERIFY(sendFile(client, 3, "dfA001client", "still open"));
    // Replies: 0 for receive-job, 1 for the unknown subcommand, then two zeros for the file.
    QCOMPARE(client.received(), QByteArray("\0\1\0\0", 4));
}

void ProtocolTest::abortDeletesReceivedFiles()
{
    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(sendFile(client, 2, "cfA005client", controlText("root", "t", {"dfA005client"})));
    // While only the control file is in, its .lck file stands beside it.
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA005client", "cfA005client.lck"}));
    QVERIFY(sendFile(client, 3, "dfA005client", "data"));
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA005client", "dfA005client"}));
    // \x01 aborts the job. It is answered with a zero, and every file received on this connection
    // is deleted.
    QVERIFY(client.exchange("\x01\n"));
    QCOMPARE(client.received(), QByteArray(6, '\0'));
    QVERIFY(server.spoolFiles("lp").isEmpty());
    QCOMPARE(server.logCount("Abort: \x01."), 1);

    // The same connection goes on with a new job.
    QVERIFY(sendFile(client, 2, "cfA006client", controlText("root", "t", {"dfA006client"})));
    QVERIFY(sendFile(client, 3, "dfA006client", "data"));
    client.close();
    QVERIFY(server.waitForClosedSessions());
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA006client", "dfA006client"}));
    QCOMPARE(server.core().jobs().count(), 1);
}

void ProtocolTest::oneFileSessions_data()
{
    QTest::addColumn<bool>("control");
    QTest::addRow("control file only") << true;
    QTest::addRow("data file only") << false;
}

void ProtocolTest::oneFileSessions()
{
    QFETCH(bool, control);

    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    if (control)
        QVERIFY(sendFile(client, 2, "cfA008client", controlText("root", "t", {"dfA008client"})));
    else
        QVERIFY(sendFile(client, 3, "dfA008client", "data"));
    // The file is on disk while the session lasts. On close, an incomplete job leaves nothing
    // behind and nothing is queued.
    QVERIFY(!server.spoolFiles("lp").isEmpty());
    client.close();
    QVERIFY(server.waitForClosedSessions());
    QVERIFY(server.spoolFiles("lp").isEmpty());
    QCOMPARE(server.core().jobs().count(), 0);
}

void ProtocolTest::refusesFileOfQueuedJob_data()
{
    QTest::addColumn<QByteArray>("queue");
    QTest::addColumn<char>("code");
    QTest::addColumn<QByteArray>("name");
    // The second connection asks for a file of a job that is already queued, in one row through
    // LP.
    QTest::addRow("its control file") << QByteArray("lp") << char(2) << QByteArray("cfA010client");
    QTest::addRow("its data file") << QByteArray("lp") << char(3) << QByteArray("dfA010client");
    QTest::addRow("its data file, queue in another letter case")
        << QByteArray("LP") << char(3) << QByteArray("dfA010client");
}

// A resent job never writes over the files of the job already queued under those names.
void ProtocolTest::refusesFileOfQueuedJob()
{
    QFETCH(QByteArray, queue);
    QFETCH(char, code);
    QFETCH(QByteArray, name);

    TestServer server;
    const QByteArray control = controlText("root", "first", {"dfA010client"});
    {
        ScriptedClient first;
        QVERIFY(openReceiveJob(first, server));
        QVERIFY(sendFile(first, 2, "cfA010client", control));
        QVERIFY(sendFile(first, 3, "dfA010client", "first data"));
        first.close();
        QVERIFY(server.waitForClosedSessions());
    }
    ScriptedClient second;
    QVERIFY(openReceiveJob(second, server, queue));
    QVERIFY(second.exchange(subcommand(code, "6", name)));
    QCOMPARE(second.received(), QByteArray("\0\1", 2));
    // The log names the configured queue lp, whatever case the client used.
    QCOMPARE(server.logCount("ERROR: Cannot open file for lp."), 1);
    second.close();
    QVERIFY(server.waitForClosedSessions(2));
    QCOMPARE(readSpoolFile(server, "cfA010client"), control);
    QCOMPARE(readSpoolFile(server, "dfA010client"), QByteArray("first data"));
    QCOMPARE(server.spoolFiles("lp"), (QByteArrayList{"cfA010client", "dfA010client"}));
    QCOMPARE(server.core().jobs().count(), 1);
}

void ProtocolTest::refusesFileOfLiveConnection()
{
    TestServer server;
    ScriptedClient first;
    QVERIFY(openReceiveJob(first, server));
    // The first connection holds dfA011client open, with 5 of its 10 bytes in.
    QVERIFY(first.exchange(subcommand(3, "10", "dfA011client")));
    first.send("01234");

    ScriptedClient second;
    QVERIFY(openReceiveJob(second, server));
    // A second connection that asks for the same name while the first is still writing it is
    // refused.
    QVERIFY(second.exchange(subcommand(3, "3", "dfA011client")));
    QCOMPARE(second.received(), QByteArray("\0\1", 2));
    second.close();
    QVERIFY(server.waitForClosedSessions(1));

    // The first transfer completes unharmed with the other five bytes and the closing zero.
    QVERIFY(first.exchange(QByteArray("56789\0", 6)));
    QCOMPARE(first.received(), QByteArray(3, '\0'));
    QCOMPARE(readSpoolFile(server, "dfA011client"), QByteArray("0123456789"));
    first.close();
    QVERIFY(server.waitForClosedSessions(2));

    // Released with the session: a new connection may use the name again.
    ScriptedClient third;
    QVERIFY(openReceiveJob(third, server));
    QVERIFY(sendFile(third, 3, "dfA011client", "abc"));
}

// The same user and job number from two hosts (or rlpr --windows twice): two jobs.
void ProtocolTest::jobsWithTheSameKeyAreBothQueued()
{
    TestServer server;
    // Same user and job number 005, different host in the names. Both jobs are queued even though
    // their keys are equal.
    for (const QByteArray host : {"hostone", "hosttwo"}) {
        ScriptedClient client;
        QVERIFY(openReceiveJob(client, server));
        QVERIFY(sendFile(client, 2, "cfA005" + host, controlText("jim", host, {"dfA005" + host})));
        QVERIFY(sendFile(client, 3, "dfA005" + host, host));
        client.close();
    }
    QVERIFY(server.waitForClosedSessions(2));
    const std::vector<JobEntry> jobs = server.core().jobs().entries();
    QCOMPARE(jobs.size(), size_t(2));
    QCOMPARE(jobs[0].key, jobs[1].key);
    QByteArrayList titles{jobs[0].job.title, jobs[1].job.title};
    // The titles are sorted because the order of the two entries is not checked.
    std::sort(titles.begin(), titles.end());
    QCOMPARE(titles, (QByteArrayList{"hostone", "hosttwo"}));
}

void ProtocolTest::jobsOfOneConnection_data()
{
    // Expected sizes are the sums of each job's data bytes. "first" is 5 and "second!" is 7; "one"
    // plus "three" is 8; "page one" is 8.
    QTest::addColumn<QList<SentFile>>("files");
    QTest::addColumn<QList<QueuedJob>>("jobs");
    QTest::addColumn<QByteArrayList>("spoolFiles");

    // rlpr with two files: two whole jobs after one receive-job command.
    QTest::addRow("two jobs")
        << QList<SentFile>{{2, "cfA079vm", controlText("root", "hello.txt", {"dfA079vm"})},
                           {3, "dfA079vm", "first"},
                           {2, "cfB079vm", controlText("root", "second.txt", {"dfB079vm"})},
                           {3, "dfB079vm", "second!"}}
        << QList<QueuedJob>{{"root", "hello.txt", {"dfA079vm"}, 5},
                            {"root", "second.txt", {"dfB079vm"}, 7}}
        << QByteArrayList{"cfA079vm", "cfB079vm", "dfA079vm", "dfB079vm"};
    // LPRng with two files: one control file names both.
    QTest::addRow("two data files in one job")
        << QList<SentFile>{{2, "cfA858localhost",
                            controlText("root", "two", {"dfA858localhost", "dfB858localhost"})},
                           {3, "dfA858localhost", "one"},
                           {3, "dfB858localhost", "three"}}
        << QList<QueuedJob>{{"root", "two", {"dfA858localhost", "dfB858localhost"}, 8}}
        << QByteArrayList{"cfA858localhost", "dfA858localhost", "dfB858localhost"};
    // A control file that names no data file takes the data files that came without one.
    QTest::addRow("control file naming no data file")
        << QList<SentFile>{{3, "dfA012client", "page one"},
                           {2, "cfA012client", controlText("ann", "no print line", {})}}
        << QList<QueuedJob>{{"ann", "no print line", {"dfA012client"}, 8}}
        << QByteArrayList{"cfA012client", "dfA012client"};
}

void ProtocolTest::jobsOfOneConnection()
{
    QFETCH(QList<SentFile>, files);
    QFETCH(QList<QueuedJob>, jobs);
    QFETCH(QByteArrayList, spoolFiles);

    TestServer server;
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    for (const SentFile& file : files)
        QVERIFY(sendFile(client, file.code, file.name, file.bytes));
    client.close();
    QVERIFY(server.waitForClosedSessions());

    const std::vector<JobEntry> entries = server.core().jobs().entries();
    QCOMPARE(entries.size(), size_t(jobs.size()));
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const SpoolJob& job = entries[size_t(i)].job;
        QCOMPARE(job.user, jobs[i].user);
        QCOMPARE(job.title, jobs[i].title);
        QCOMPARE(job.dataFiles, jobs[i].dataFiles);
        // dataFile is the last of the job's data files.
        QCOMPARE(job.dataFile, jobs[i].dataFiles.back());
        QCOMPARE(job.size, jobs[i].size);
    }
    QCOMPARE(server.spoolFiles("lp"), spoolFiles);
}

void ProtocolTest::hostCheck_data()
{
    QTest::addColumn<QStringList>("allowedHosts");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("admitted");

    QTest::addRow("exact address") << QStringList{"127.0.0.1"} << "127.0.0.1" << true;
    QTest::addRow("prefix with final dot") << QStringList{"127.0.0."} << "127.0.0.200" << true;
    QTest::addRow("prefix without final dot admits longer addresses")
        << QStringList{"127.0.0.1"} << "127.0.0.15" << true;
    QTest::addRow("other address") << QStringList{"127.0.0.1"} << "127.0.0.2" << false;
    QTest::addRow("second entry") << QStringList{"10.0.0.", "127.0.0.3"} << "127.0.0.3" << true;
    QTest::addRow("empty entry admits nobody") << QStringList{""} << "127.0.0.1" << false;
    QTest::addRow("no entries") << QStringList{} << "127.0.0.1" << false;
}

void ProtocolTest::hostCheck()
{
    QFETCH(QStringList, allowedHosts);
    QFETCH(QString, from);
    QFETCH(bool, admitted);

    TestServer::Options options;
    options.allowedHosts = allowedHosts;
    TestServer server(options);
    ScriptedClient client;
    // The client connects from the given loopback address, so that is the address the server
    // checks.
    QVERIFY(client.connectTo(server.port(), QHostAddress(from)));
    const QByteArray address = from.toLatin1();
    if (admitted) {
        QVERIFY(client.exchange("\x02lp\n"));
        QCOMPARE(client.received(), QByteArray(1, '\0'));
        const QByteArrayList remote = server.logLinesContaining("Remote " + address);
        QCOMPARE(remote.size(), 1);
        QVERIFY(remote.front().endsWith(" connected"));
        return;
    }
    QVERIFY(client.waitForServerClose());
    // A refused host gets a line of text instead of a protocol byte, and then the close.
    QCOMPARE(client.received(), QByteArray("No permission!\n"));
    QVERIFY(server.waitForClosedSessions());
    const QByteArrayList lines = server.logLines();
    const qsizetype refused = lines.indexOf("Remote " + address + " no permission.");
    QVERIFY(refused >= 0);
    QVERIFY(lines.indexOf("Remote " + address + " (was) closed.") > refused);
    // No connection line is kept for a refused client.
    QVERIFY(server.core().connectionLines().isEmpty());
}

// Its command is never read, and the refusal still reaches it whole.
void ProtocolTest::refusedClientThatSentACommand()
{
    TestServer::Options options;
    options.allowedHosts = {"10.0.0."};
    TestServer server(options);
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    client.send("\x02lp\n");
    QVERIFY(client.waitForServerClose());
    QCOMPARE(client.received(), QByteArray("No permission!\n"));
    QCOMPARE(server.logCount("Receive job for lp..."), 0);
}

void ProtocolTest::connectionLimitCountsOpenSessionsOnly()
{
    TestServer::Options options;
    // At most two sessions at a time.
    options.maxConn = 2;
    TestServer server(options);
    const quint16 port = server.port();
    ScriptedClient first;
    QVERIFY(first.connectTo(port));
    QVERIFY(first.exchange("\x02lp\n"));
    first.close();
    QVERIFY(server.waitForClosedSessions());
    // The closed first session no longer counts toward the limit.
    QCOMPARE(server.core().sessionCount(), 0);

    // The closed session no longer counts.
    ScriptedClient second;
    QVERIFY(second.connectTo(port));
    QVERIFY(second.exchange("\x02lp\n"));
    QCOMPARE(server.logCount("Connection limit reached - throttled"), 0);
    ScriptedClient third;
    QVERIFY(third.connectTo(port));
    QVERIFY(third.exchange("\x02lp\n"));
    // The third client is accepted and reaches the limit of two. Accepting stops there, and the
    // throttle is logged.
    QCOMPARE(third.received(), QByteArray(1, '\0'));
    QCOMPARE(server.logCount("Connection limit reached - throttled"), 1);
    QVERIFY(!server.core().isAccepting());

    // A fourth waits in the listen queue until one of them closes.
    ScriptedClient fourth;
    QVERIFY(fourth.connectTo(port));
    fourth.send("\x02lp\n");
    // Three receive-jobs are logged. The fourth's bytes are still unread.
    QCOMPARE(server.logCount("Receive job for lp..."), 3);
    second.close();
    QVERIFY(fourth.waitForReplyBytes(1));
    QCOMPARE(fourth.received(), QByteArray(1, '\0'));
    // When second closes, accepting resumes and the fourth is taken. Reaching two sessions again
    // throttles a second time.
    QCOMPARE(server.logCount("Listening again."), 1);
    QCOMPARE(server.logCount("Connection limit reached - throttled"), 2);
}

void ProtocolTest::refusedClientFreesItsPlaceAtOnce()
{
    TestServer::Options options;
    options.maxConn = 1;
    options.allowedHosts = {"10.0.0."};
    TestServer server(options);
    ScriptedClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.waitForServerClose());
    QCOMPARE(client.received(), QByteArray("No permission!\n"));
    QVERIFY(server.waitForClosedSessions());
    // The refused connection alone fills the limit of one, and its close reopens accepting at
    // once.
    QCOMPARE(server.logCount("Connection limit reached - throttled"), 1);
    QCOMPARE(server.logCount("Listening again."), 1);
    QVERIFY(server.core().isAccepting());
    QCOMPARE(server.core().sessionCount(), 0);
}

void ProtocolTest::receivedDataLogging_data()
{
    QTest::addColumn<bool>("on");
    QTest::addRow("off") << false;
    QTest::addRow("on") << true;
}

void ProtocolTest::receivedDataLogging()
{
    QFETCH(bool, on);
    TestServer::Options options;
    options.logging.receivedData = on;
    TestServer server(options);
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(sendFile(client, 3, "dfA001client", QByteArray(3000, 'x')));
    const QByteArrayList lines = server.logLines();
    // With receivedData on, each command byte is logged in decimal before the command runs: 2, l,
    // p and newline, then the command number and the receive-job line.
    const QByteArrayList expected{"Got Byte 2",
                                  "Got Byte 108",
                                  "Got Byte 112",
                                  "Got Byte 10",
                                  "Timer-Reset, command 2.",
                                  "Receive job for lp..."};
    const qsizetype at = lines.indexOf("Got Byte 2");
    if (!on) {
        QCOMPARE(at, -1);
        QCOMPARE(server.logCountStartingWith("Timer-Reset"), 0);
        return;
    }
    QVERIFY(at >= 0);
    QCOMPARE(lines.mid(at, expected.size()), expected);
    // 3000 bytes and the closing byte: at least two pieces of at most 2047 bytes.
    const QByteArrayList pieces = server.logLinesContaining("Timer-Reset, got data at ");
    QVERIFY(pieces.size() >= 2);
    QCOMPARE(pieces.front(), QByteArray("Timer-Reset, got data at 3000."));
    // The file subcommand's number is logged once.
    QCOMPARE(server.logCount("Timer-Reset, command 3."), 1);
}

void ProtocolTest::destroyLogsSocketCount()
{
    TestServer::Options options;
    // Only the connecting switch is on.
    options.logging.connecting = true;
    TestServer server(options);
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    client.close();
    QVERIFY(server.waitForClosedSessions());
    // The socket ends on its own once the client's end of stream is in.
    QTRY_COMPARE_WITH_TIMEOUT(SocketCount::value(), 1, 10000);
    // After the socket is gone, a driver tick logs the destruction and the remaining socket count.
    server.core().driverTick();
    const QByteArrayList lines = server.logLines();
    const qsizetype destroyed = lines.indexOf("Destroy Connection Object");
    QVERIFY(destroyed >= 0);
    // Only the listener's socket is left.
    QCOMPARE(lines.value(destroyed + 1), QByteArray("gcount= 1"));
}

// Each piece of file data counts as activity, so a slow steady sender is never cut off.
void ProtocolTest::fileDataKeepsSessionAlive()
{
    TestServer::Options options;
    options.logging = receivedDataOn();
    TestServer server(options);
    ScriptedClient client;
    QVERIFY(openReceiveJob(client, server));
    QVERIFY(client.exchange(subcommand(3, "0", "dfA013client")));
    for (int piece = 1; piece <= 3; ++piece) {
        // Gaps of 50 s with data in between never time out, while 61 s without data does.
        server.clock().advance(50 * 1000);
        client.send("more");
        QVERIFY(server.waitForLogStartingWith("Timer-Reset, got data at ", piece));
        server.core().driverTick();
        // The timeout line starts with the client's address, so none may appear yet.
        QCOMPARE(server.logCountStartingWith("127.0.0.1"), 0);
    }
    server.clock().advance(61 * 1000);
    server.core().driverTick();
    QCOMPARE(server.logCountStartingWith("127.0.0.1"), 1);
    QCOMPARE(server.logLinesContaining(" Timeout - closed.").size(), 1);
    QVERIFY(client.waitForServerClose());
    // Cut off before the client closed: the file is not complete, so it goes and nothing is
    // queued.
    QCOMPARE(server.core().jobs().count(), 0);
    QVERIFY(!QFileInfo::exists(QFile::decodeName(server.jobPath("lp", "dfA013client"))));
}

QTEST_GUILESS_MAIN(ProtocolTest)
#include "tst_protocol.moc"
