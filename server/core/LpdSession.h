#pragma once

#include "core/ConnectionContext.h"
#include "core/ReplyPart.h"
#include "log/LogCategory.h"
#include "spool/ControlFile.h"
#include "spool/JobFile.h"
#include "spool/SpoolJob.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

// The file an LPD connection is receiving: made anew by every file subcommand.
struct FileTransfer
{
    QByteArray name;
    QByteArray path;
    // Open from the acknowledged subcommand until the file is complete or given up.
    JobFile file;
    // The count the client announced.
    qint64 expected = 0;
    // The bytes written to the file so far.
    qint64 received = 0;
    // Count 0 or a count beyond any real size: every byte up to the client's close is data.
    bool untilClose = false;
    // Reads a control file as it is written; empty for a data file.
    std::optional<ControlFileReader> controlReader;

    bool isControl() const { return controlReader.has_value(); }
    // Bytes still expected before the closing byte.
    qint64 remaining() const { return untilClose ? 0 : expected - received; }
    // The size the "Got file" line reports.
    qint64 reportedSize() const { return untilClose ? received : expected; }
};

// The LPD protocol of one connection (RFC 1179), without a socket: it takes the client's bytes
// in pieces of any size and answers with reply bytes, log lines, job files in the spool folder
// and, at the end, queued jobs. The connection moves the bytes and sends the replies.
// Main thread only, like the job list operations and the spool claims it uses.
class LpdSession
{
public:
    enum class State : quint8
    {
        WaitCommand,
        WaitSubcommand,
        ReceiveDataFile,
        ReceiveControlFile
    };

    explicit LpdSession(const ConnectionContext& context);
    // Without the session end: an open file is closed and stays as far as it was written.
    ~LpdSession();
    LpdSession(const LpdSession&) = delete;
    LpdSession& operator=(const LpdSession&) = delete;

    // Takes the client's next bytes. Returns how many it took: all of them, unless it asked
    // for the connection to close, after which it takes nothing more.
    qsizetype feed(const char* data, qsizetype size);
    // The client has closed its side. A file whose announced bytes have all arrived, or one
    // that runs until the client closes, is complete now.
    void endOfStream();
    // The connection broke (a reset, a read error) or sat idle too long: the file being
    // received is cut short, so it goes, like a job the client aborts.
    void dropUnfinished();
    // A read from the socket failed, or brought no byte.
    void readFailed(int error);
    void readEmpty();
    // The session end: queues every complete job, deletes the files that belong to none and
    // gives up this connection's claims on file names. Runs once.
    void finish();

    // The replies produced since the last call, in order.
    std::vector<ReplyPart> takeReplies();
    // Set once the protocol has ended the conversation; the connection closes after the
    // replies are sent.
    bool closeRequested() const { return m_closeRequested; }

    State state() const { return m_state; }
    // When a command line was last completed or file data last arrived (ms since the epoch).
    qint64 lastActivity() const { return m_lastActivity; }

private:
    // Why a file subcommand or a file's bytes were refused; each has one log text.
    enum class FileError : quint8
    {
        ParameterCount,
        FileName,
        ByteCount,
        CannotOpenDirectory,
        CannotOpenLockFile,
        CannotOpenFile,
        CannotWrite
    };

    struct ReceivedFile
    {
        QByteArray name;
        qint64 size = 0;
    };

    bool inFileState() const;
    void gatherByte(char byte);
    void handleCommand();
    void handleSubcommand();
    void startPrinting(const QByteArray& queue);
    void receiveJob(const QByteArray& queue);
    void answerQueueCommand(char code);
    void unknownCommand(char code);
    void abortJob();
    void fileSubcommand(bool control);
    std::optional<FileError> startTransfer(const QByteArray& name, qint64 count, bool control);
    bool claimFile(const QByteArray& name, bool control);
    std::optional<FileError> createJobFile(const std::function<bool()>& create, FileError failure);
    bool writeFileBytes(const char* data, qint64 size);

    qsizetype receiveFileBytes(const char* data, qsizetype size);
    void logChunks(qint64 size);
    void completeFile(std::optional<char> closingByte);
    void failWrite(bool removeFile);
    void recordCompleted();
    void forgetCompleted(const QByteArray& name);
    QHash<QByteArray, qint64> receivedDataFiles() const;
    static bool makesJob(const SpoolJob& control, const QHash<QByteArray, qint64>& received,
                         const QSet<QByteArray>& taken = {});
    void unlockCompleteJobs();

    void queueCompleteJobs();
    void writePrintLines(const QByteArray& controlPath, const QByteArrayList& dataFiles);
    void releaseClaims();

    void reply(char byte);
    void refuse(const QByteArray& logLine);
    void refuseFile(FileError error);
    static QByteArray errorText(FileError error);
    void log(const QByteArray& line);
    bool logging(LogCategory category) const;
    void touch();
    void requestClose();

    ConnectionContext m_context;
    State m_state = State::WaitCommand;
    QByteArray m_line;
    // The configured name of the printer this job goes to.
    QByteArray m_queue;

    // Empty until the first file subcommand and after the session end.
    std::optional<FileTransfer> m_transfer;

    // Files received completely on this connection, in order of arrival. A control file is
    // read as it arrives: only this connection writes it until the session end.
    std::vector<SpoolJob> m_controlFiles;
    std::vector<ReceivedFile> m_dataFiles;
    // Control files whose job is whole on disk and whose lock file is gone.
    QSet<QByteArray> m_unlocked;
    // Names this connection holds in the spool claims.
    QSet<QByteArray> m_claimed;

    std::vector<ReplyPart> m_replies;
    bool m_closeRequested = false;
    bool m_finished = false;
    qint64 m_lastActivity = 0;
};
