// The protocol state machine alone, fed bytes the way a socket may deliver them: whatever
// the cut, the replies, the files and the queued jobs are the same.
#include "TestSupport.h"
#include "core/Clock.h"
#include "core/LpdSession.h"
#include "log/OperatorLog.h"
#include "spool/JobList.h"
#include "spool/SpoolClaims.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

using FileMap = std::map<QByteArray, QByteArray>;

// Builds a subcommand line: the code byte, the byte count in decimal, a space, the file name and a
// newline. For example, fileCommand(3, 5, "dfA001h") gives byte 3 followed by "5 dfA001h\n".
QByteArray fileCommand(char code, qsizetype count, const QByteArray& name)
{
    return QByteArray(1, code) + QByteArray::number(count) + ' ' + name + '\n';
}

// Announces exactly bytes.size() bytes and then adds the zero that closes the file. For "da\0ta"
// the count is 5, even though a zero sits inside the content.
QByteArray wholeFile(char code, const QByteArray& name, const QByteArray& bytes)
{
    return fileCommand(code, bytes.size(), name) + bytes + '\0';
}

// One session over a fresh spool folder.
class Bench
{
public:
    Bench()
    {
        // The flag characters decide how each queue behaves. The rows below show "lp" taking jobs
        // and "held" answering the receive-job command with byte 1.
        m_context.printerNames = {"-lp", "|held"};
        m_context.spoolDir = QFile::encodeName(m_folder.path());
        m_context.log = &m_log;
        m_context.jobs = &m_jobs;
        m_context.claims = &m_claims;
        m_context.clock = &m_clock;
    }

    ConnectionContext& context() { return m_context; }
    JobList& jobs() { return m_jobs; }
    OperatorLog& log() { return m_log; }

    // Feeds the stream in pieces of the given size, then the client's close and the end.
    QByteArray run(const QByteArray& stream, qsizetype piece)
    {
        // Each run gets a new session. Feeding stops as soon as the session asks to close, so
        // later bytes are never offered. qMin trims the last piece, so 10 bytes in pieces of 4 go
        // as 4, 4 and 2.
        LpdSession session(m_context);
        QByteArray replies;
        for (qsizetype at = 0; at < stream.size() && !session.closeRequested(); at += piece)
            session.feed(stream.constData() + at, qMin(piece, stream.size() - at));
        // endOfStream reports the client's close before finish ends the session. The row with a
        // zero-count data file needs it to end that file.
        session.endOfStream();
        session.finish();
        for (const ReplyPart& part : session.takeReplies())
            replies += part.bytes;
        return replies;
    }

    // Maps each regular file in the lp subfolder to its contents, keyed by the encoded name.
    FileMap files() const
    {
        FileMap files;
        const QDir folder(m_folder.filePath("lp"));
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
            files[QFile::encodeName(name)] = TestSupport::readFile(folder.filePath(name));
        return files;
    }

private:
    // Members are built in declaration order. The folder exists before the constructor reads its
    // path, and m_switches exists before m_log takes it.
    QTemporaryDir m_folder;
    LogSwitches m_switches{true, true, true};
    OperatorLog m_log{m_switches};
    JobList m_jobs;
    SpoolClaims m_claims;
    ManualClock m_clock;
    ConnectionContext m_context;
};

} // namespace

class ProtocolSessionTest final : public QObject
{
    Q_OBJECT

private slots:
    void sameResultForEveryCut_data();
    void sameResultForEveryCut();
    void takesNothingAfterItAskedToClose();
    void statesFollowTheStream_data();
    void statesFollowTheStream();
    void listingPausesAfterItsHeadings();
    void commandLinesIgnoreEmptyLines();
    void claimsAreReleasedAtTheEnd();
};

// Every row is replayed with every piece size. The replies column is all reply bytes joined
// together, files is the spool/lp contents left after finish, and jobs is the queued count.
void ProtocolSessionTest::sameResultForEveryCut_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<FileMap>("files");
    QTest::addColumn<int>("jobs");

    const QByteArray control = "Hh\nProot\nJt\nldfA001h\n";
    // Five bytes with a zero inside, so the session has to count bytes rather than stop at the
    // first zero.
    const QByteArray data("da\0ta", 5);
    // Five zero replies: one for the receive-job command, one per subcommand line and one per
    // file's closing zero, so 1 + 2 + 2.
    QTest::addRow("control file, then data file")
        << "\x02lp\n" + wholeFile(2, "cfA001h", control) + wholeFile(3, "dfA001h", data)
        << QByteArray(5, '\0') << FileMap{{"cfA001h", control}, {"dfA001h", data}} << 1;

    // The data file is announced with count 0 and runs to the end of the stream. Its last zero
    // byte is therefore stored as content, six bytes in all, yet the replies match the first row.
    QTest::addRow("data until the client closes")
        << "\x02lp\n" + wholeFile(2, "cfA001h", control) + fileCommand(3, 0, "dfA001h") + data +
               '\0'
        << QByteArray(5, '\0') << FileMap{{"cfA001h", control}, {"dfA001h", data + '\0'}} << 1;

    // The data file comes first and is closed by 'Z' instead of zero. The file keeps the five
    // bytes plus 'Z', and the job is queued once the control file follows.
    QTest::addRow("closing byte that is not zero")
        << "\x02lp\n" + fileCommand(3, 5, "dfA001h") + data + 'Z' + wholeFile(2, "cfA001h", control)
        << QByteArray(5, '\0') << FileMap{{"cfA001h", control}, {"dfA001h", data + 'Z'}} << 1;

    const QByteArray secondControl = "Hh\nProot\nJu\nldfB001h\n";
    // Two jobs on one connection give 1 + 4 × 2 = 9 zero replies and four files.
    QTest::addRow("two jobs") << "\x02lp\n" + wholeFile(2, "cfA001h", control) +
                                     wholeFile(3, "dfA001h", data) +
                                     wholeFile(2, "cfB001h", secondControl) +
                                     wholeFile(3, "dfB001h", "second")
                              << QByteArray(9, '\0')
                              << FileMap{{"cfA001h", control},
                                         {"dfA001h", data},
                                         {"cfB001h", secondControl},
                                         {"dfB001h", "second"}}
                              << 2;

    // Byte 1 is the whole reply: feeding stops once the session asks to close, and nothing reaches
    // the spool folder.
    QTest::addRow("refused queue") << QByteArray("\x02held\n") + wholeFile(3, "dfA001h", data)
                                   << QByteArray(1, '\1') << FileMap{} << 0;

    // Without its data file the job is not queued and no file remains after finish. The replies
    // are 1 + 2 zeros.
    QTest::addRow("control file only")
        << "\x02lp\n" + wholeFile(2, "cfA001h", control) << QByteArray(3, '\0') << FileMap{} << 0;
}

void ProtocolSessionTest::sameResultForEveryCut()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, replies);
    QFETCH(FileMap, files);
    QFETCH(int, jobs);

    for (qsizetype piece = 1; piece <= stream.size(); ++piece) {
        Bench bench;
        QCOMPARE(bench.run(stream, piece), replies);
        QCOMPARE(bench.files(), files);
        QCOMPARE(bench.jobs().count(), jobs);
    }
}

void ProtocolSessionTest::takesNothingAfterItAskedToClose()
{
    Bench bench;
    LpdSession session(bench.context());
    const QByteArray stream = "\x07\n\x02lp\n";
    // feed returns the count of bytes it took. Here that is only the two-byte first line, answered
    // with byte 1, so the receive-job line after it gets no reply.
    QCOMPARE(session.feed(stream.constData(), stream.size()), 2);
    QVERIFY(session.closeRequested());
    const std::vector<ReplyPart> replies = session.takeReplies();
    QCOMPARE(replies.size(), size_t(1));
    QCOMPARE(replies[0].bytes, QByteArray(1, '\1'));
}

void ProtocolSessionTest::statesFollowTheStream_data()
{
    using State = LpdSession::State;
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("state");
    QTest::addRow("nothing yet") << QByteArray("\x02lp") << int(State::WaitCommand);
    QTest::addRow("receive job") << QByteArray("\x02lp\n") << int(State::WaitSubcommand);
    QTest::addRow("data file") << "\x02lp\n" + fileCommand(3, 5, "dfA001h") + "ab"
                               << int(State::ReceiveDataFile);
    // Even a control file the row calls refused moves the session to ReceiveControlFile rather
    // than closing it.
    QTest::addRow("control file refused")
        << "\x02lp\n" + fileCommand(2, 5, "cfA1h") << int(State::ReceiveControlFile);
    QTest::addRow("file complete")
        << "\x02lp\n" + wholeFile(3, "dfA001h", "abc") << int(State::WaitSubcommand);
    QTest::addRow("unknown subcommand")
        << QByteArray("\x02lp\n\x09x\n") << int(State::WaitSubcommand);
}

void ProtocolSessionTest::statesFollowTheStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, state);
    Bench bench;
    LpdSession session(bench.context());
    QCOMPARE(int(session.state()), int(LpdSession::State::WaitCommand));
    session.feed(stream.constData(), stream.size());
    QCOMPARE(int(session.state()), state);
    QVERIFY(!session.closeRequested());
}

void ProtocolSessionTest::listingPausesAfterItsHeadings()
{
    Bench bench;
    SpoolJob job;
    job.controlFile = "cfA001h";
    job.printer = "lp";
    job.jobNumber = 1;
    job.title = "t";
    job.size = 3;
    bench.jobs().append(job);
    LpdSession session(bench.context());
    const QByteArray stream = "\x03lp\n";
    session.feed(stream.constData(), stream.size());
    QVERIFY(session.closeRequested());
    const std::vector<ReplyPart> replies = session.takeReplies();
    // The short listing comes in three parts. The queue heading and the next part are each
    // followed by a 5 ms pause, and the job lines have none.
    QCOMPARE(replies.size(), size_t(3));
    QCOMPARE(replies[0], (ReplyPart{"short queue for printer lp\n", 5}));
    QCOMPARE(replies[1].pauseAfterMs, 5);
    QCOMPARE(replies[2].pauseAfterMs, 0);
    QVERIFY(replies[2].bytes.startsWith("root            001 t"));
}

void ProtocolSessionTest::commandLinesIgnoreEmptyLines()
{
    Bench bench;
    // Fed one byte at a time. The carriage returns and empty lines before the command give no
    // reply or log line of their own, and the \r\n ending still yields the queue name lp.
    QCOMPARE(bench.run("\r\n\n\r\x02lp\r\n", 1), QByteArray(1, '\0'));
    const auto& lines = bench.log().lines();
    QCOMPARE(std::count(lines.begin(), lines.end(), "Receive job for lp..."), 1);
    QCOMPARE(std::count(lines.begin(), lines.end(), "Timer-Reset, command 2."), 1);
}

void ProtocolSessionTest::claimsAreReleasedAtTheEnd()
{
    Bench bench;
    const QByteArray stream = "\x02lp\n" + fileCommand(2, 10, "cfA001h");
    {
        LpdSession first(bench.context());
        first.feed(stream.constData(), stream.size());
        first.feed("part", 4);
        LpdSession second(bench.context());
        second.feed(stream.constData(), stream.size());
        // first has sent 4 of the 10 bytes of cfA001h and still holds the name in the shared
        // SpoolClaims, so second is refused with byte 1.
        QCOMPARE(second.takeReplies().back().bytes, QByteArray(1, '\1'));
        first.finish();
        LpdSession third(bench.context());
        third.feed(stream.constData(), stream.size());
        QCOMPARE(third.takeReplies().back().bytes, QByteArray(1, '\0'));
    }
    // third was never finished, yet once the block has destroyed it, fourth is accepted: the name
    // is not held past the session's destruction.
    LpdSession fourth(bench.context());
    fourth.feed(stream.constData(), stream.size());
    QCOMPARE(fourth.takeReplies().back().bytes, QByteArray(1, '\0'));
}

QTEST_GUILESS_MAIN(ProtocolSessionTest)
#include "tst_protocolsession.moc"
