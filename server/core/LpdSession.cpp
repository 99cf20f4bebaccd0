#include "core/LpdSession.h"

#include "core/Clock.h"
#include "core/LpdTokens.h"
#include "core/QueueCommands.h"
#include "log/OperatorLog.h"
#include "spool/ControlFile.h"
#include "spool/JobList.h"
#include "spool/SpoolClaims.h"
#include "spool/SpoolPaths.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

constexpr qsizetype MaxLineLength = 1024;
// The piece of file data that one "Timer-Reset, got data at" line stands for.
constexpr qint64 ChunkSize = 2047;
constexpr qint64 MaxByteCount = std::numeric_limits<qint32>::max();
constexpr char Acknowledge = 0;
constexpr char Refusal = 1;

// Digits only. A value beyond any 32-bit count is returned as MaxByteCount + 1.
std::optional<qint64> parseByteCount(const QByteArray& token)
{
    if (token.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (char c : token) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = qMin(value * 10 + (c - '0'), MaxByteCount + 1);
    }
    return value;
}

// RFC 1179 names are "cfA" or "dfA", a job number and a host name; a colon is an ordinary
// character here (an IPv6 host gives "cfA223::1"). The name becomes a path component, so
// it follows the same rule as a data file named by a control file.
bool validFileName(const QByteArray& name)
{
    return name.size() >= 6 && isDataFileName(name);
}

QByteArray sizeText(qint64 received)
{
    if (received / 1024 > 9)
        return QByteArray::number(received / 1024) + " kB for ";
    return QByteArray::number(received) + " B for ";
}

} // namespace

LpdSession::LpdSession(const ConnectionContext& context)
    : m_context(context), m_lastActivity(context.clock->nowMs())
{
}

LpdSession::~LpdSession()
{
    releaseClaims();
}

bool LpdSession::inFileState() const
{
    return m_state == State::ReceiveDataFile || m_state == State::ReceiveControlFile;
}

qsizetype LpdSession::feed(const char* data, qsizetype size)
{
    qsizetype taken = 0;
    if (taken < size && inFileState() && !m_closeRequested)
        touch();
    while (taken < size && !m_closeRequested) {
        if (inFileState()) {
            taken += receiveFileBytes(data + taken, size - taken);
        } else {
            gatherByte(data[taken]);
            ++taken;
        }
    }
    return taken;
}

void LpdSession::endOfStream()
{
    if (m_closeRequested || !inFileState() || !m_transfer->file.isOpen())
        return;
    if (m_transfer->remaining() == 0)
        completeFile(std::nullopt);
}

void LpdSession::dropUnfinished()
{
    if (m_closeRequested || !inFileState() || !m_transfer->file.isOpen())
        return;
    m_transfer->file.close();
    SpoolPaths::removeFile(m_transfer->path);
    if (m_transfer->isControl())
        SpoolPaths::removeFile(m_transfer->path + ".lck");
}

void LpdSession::readFailed(int error)
{
    if (!logging(LogCategory::ReceivedData))
        return;
    if (inFileState())
        log("Strange - got data ready, but error reading.");
    else
        log("Got Error " + QByteArray::number(error));
}

void LpdSession::readEmpty()
{
    if (logging(LogCategory::ReceivedData))
        log("Strange - got data ready, but no byte.");
}

std::vector<ReplyPart> LpdSession::takeReplies()
{
    std::vector<ReplyPart> replies;
    replies.swap(m_replies);
    return replies;
}

// Line gathering: one byte at a time, CR or LF ends a line, empty lines do no harm.
void LpdSession::gatherByte(char byte)
{
    if (logging(LogCategory::ReceivedData))
        log("Got Byte " + QByteArray::number(static_cast<unsigned char>(byte)));
    if (byte == '\r' || byte == '\n') {
        if (m_line.isEmpty())
            return;
        touch();
        if (logging(LogCategory::ReceivedData))
            log("Timer-Reset, command " +
                QByteArray::number(static_cast<unsigned char>(m_line.front())) + ".");
        if (m_state == State::WaitCommand)
            handleCommand();
        else
            handleSubcommand();
        // Keeps the storage for the next line, which clear() would give back.
        m_line.resize(0);
        return;
    }
    m_line.append(byte);
    if (m_line.size() > MaxLineLength) {
        reply(Refusal);
        log("ERROR: Command too long.");
        requestClose();
    }
}

void LpdSession::handleCommand()
{
    const char code = m_line.front();
    switch (code) {
    case 1:
        startPrinting(m_line.mid(1));
        break;
    case 2:
        receiveJob(m_line.mid(1));
        break;
    case 3:
    case 4:
    case 5:
        answerQueueCommand(code);
        break;
    default:
        unknownCommand(code);
        break;
    }
}

// Printing starts from the periodic driver; this command only answers.
void LpdSession::startPrinting(const QByteArray& queue)
{
    const QByteArray name = queue.startsWith('-') ? queue.mid(1) : queue;
    if (LpdTokens::acceptedQueue(m_context.printerNames, name, "-")) {
        reply(Acknowledge);
        log("Start " + name + " successful (not implementerd).");
    } else {
        refuse("ERROR: Start " + name + " - no such printer.");
    }
    requestClose();
}

void LpdSession::receiveJob(const QByteArray& queue)
{
    const std::optional<QByteArray> printer =
        LpdTokens::acceptedQueue(m_context.printerNames, queue, "-");
    if (!printer) {
        refuse("ERROR: Receive Job for " + queue + " - no such printer.");
        requestClose();
        return;
    }
    reply(Acknowledge);
    log("Receive job for " + queue + "...");
    m_queue = *printer;
    m_state = State::WaitSubcommand;
}

void LpdSession::answerQueueCommand(char code)
{
    const QueueAnswer answer = code == 5 ? QueueCommands::removeJobs(m_line, m_context)
                                         : QueueCommands::queueState(m_line, m_context);
    m_replies.insert(m_replies.end(), answer.parts.begin(), answer.parts.end());
    log(answer.logLine);
    requestClose();
}

void LpdSession::unknownCommand(char code)
{
    reply(Refusal);
    log("ERROR: Unknown command: " + QByteArray::number(static_cast<unsigned char>(code)));
    log("See RFC1179 for allowed commands in lpd protocol.");
    requestClose();
}

void LpdSession::handleSubcommand()
{
    switch (m_line.front()) {
    case 1:
        abortJob();
        break;
    case 2:
        fileSubcommand(true);
        break;
    case 3:
        fileSubcommand(false);
        break;
    default:
        reply(Refusal);
        break;
    }
}

// RFC 1179 6.1: removes every file this receive-job command has created.
void LpdSession::abortJob()
{
    const QByteArray spool = m_context.spoolDir;
    for (const SpoolJob& control : m_controlFiles) {
        const QByteArray path = SpoolPaths::jobFile(spool, m_queue, control.controlFile);
        SpoolPaths::removeFile(path);
        SpoolPaths::removeFile(path + ".lck");
    }
    for (const ReceivedFile& data : m_dataFiles)
        SpoolPaths::removeFile(SpoolPaths::jobFile(spool, m_queue, data.name));
    m_controlFiles.clear();
    m_dataFiles.clear();
    reply(Acknowledge);
    log("Abort: " + m_line + ".");
}

// RFC 1179 6.2 and 6.3. Every check refuses with 1 and leaves the connection in the file
// state with no file open, so data the client sends anyway ends it as a write error.
void LpdSession::fileSubcommand(bool control)
{
    m_state = control ? State::ReceiveControlFile : State::ReceiveDataFile;
    m_transfer.emplace();
    const QByteArrayList tokens = LpdTokens::splitOperands(m_line);
    if (tokens.size() != 2)
        return refuseFile(FileError::ParameterCount);
    const QByteArray& name = tokens.at(1);
    if (!validFileName(name))
        return refuseFile(FileError::FileName);
    const std::optional<qint64> count = parseByteCount(tokens.at(0));
    if (!count)
        return refuseFile(FileError::ByteCount);
    if (const std::optional<FileError> error = startTransfer(name, *count, control))
        return refuseFile(*error);
    reply(Acknowledge);
}

// Claims the name and creates the job file (and a control file's lock file first).
std::optional<LpdSession::FileError> LpdSession::startTransfer(const QByteArray& name, qint64 count,
                                                               bool control)
{
    // A name that a queued job or another connection holds is never written over.
    if (!claimFile(name, control))
        return FileError::CannotOpenFile;
    forgetCompleted(name);
    FileTransfer& transfer = *m_transfer;
    transfer.name = name;
    transfer.path = SpoolPaths::jobFile(m_context.spoolDir, m_queue, name);
    if (control) {
        const QByteArray lockPath = transfer.path + ".lck";
        if (const auto error = createJobFile([&lockPath] { return JobFile::createEmpty(lockPath); },
                                             FileError::CannotOpenLockFile))
            return error;
    }
    if (const auto error = createJobFile([&transfer] { return transfer.file.open(transfer.path); },
                                         FileError::CannotOpenFile))
        return error;
    if (control)
        transfer.controlReader.emplace(m_queue, name);
    transfer.untilClose = count == 0 || count > MaxByteCount;
    transfer.expected = count;
    return std::nullopt;
}

// The printer's folder is made when a file cannot be created for want of it, so a job costs
// no look at the folder.
std::optional<LpdSession::FileError> LpdSession::createJobFile(const std::function<bool()>& create,
                                                               FileError failure)
{
    if (create())
        return std::nullopt;
    if (errno != ENOENT && errno != ENOTDIR)
        return failure;
    if (!JobFile::makeDirectories(SpoolPaths::printerDir(m_context.spoolDir, m_queue)))
        return FileError::CannotOpenDirectory;
    if (create())
        return std::nullopt;
    return failure;
}

bool LpdSession::claimFile(const QByteArray& name, bool control)
{
    QByteArrayList names{name};
    if (control)
        names.append(name + ".lck");
    for (const QByteArray& file : names) {
        if (m_claimed.contains(file))
            continue;
        if (m_context.jobs->ownsFile(m_queue, file) || m_context.claims->isClaimed(m_queue, file))
            return false;
    }
    for (const QByteArray& file : names) {
        if (!m_claimed.contains(file) && m_context.claims->claim(m_queue, file))
            m_claimed.insert(file);
    }
    return true;
}

// Takes at most the bytes still expected and the closing byte, so what the client sends
// after a file never lands in it.
qsizetype LpdSession::receiveFileBytes(const char* data, qsizetype size)
{
    const FileTransfer& transfer = *m_transfer;
    const qint64 remaining = transfer.remaining();
    const qint64 take = transfer.untilClose ? size : qMin<qint64>(size, remaining + 1);
    logChunks(take);
    if (!transfer.file.isOpen()) {
        failWrite(false);
        return take;
    }
    const qint64 dataBytes = transfer.untilClose ? take : qMin(take, remaining);
    if (dataBytes > 0 && !writeFileBytes(data, dataBytes)) {
        failWrite(true);
        return take;
    }
    if (take > dataBytes)
        completeFile(data[dataBytes]);
    return take;
}

bool LpdSession::writeFileBytes(const char* data, qint64 size)
{
    FileTransfer& transfer = *m_transfer;
    if (!transfer.file.write(data, size))
        return false;
    transfer.received += size;
    if (transfer.controlReader)
        transfer.controlReader->feed(data, size);
    return true;
}

void LpdSession::logChunks(qint64 size)
{
    if (!logging(LogCategory::ReceivedData))
        return;
    for (qint64 offset = 0; offset < size; offset += ChunkSize) {
        const qint64 remaining = m_transfer->untilClose ? 0 : m_transfer->remaining() - offset;
        log("Timer-Reset, got data at " + QByteArray::number(remaining) + ".");
    }
}

void LpdSession::completeFile(std::optional<char> closingByte)
{
    if (closingByte && *closingByte != 0) {
        log("WARNING: No closing #0 in file for " + m_queue + ".");
        if (!writeFileBytes(&*closingByte, 1))
            return failWrite(true);
    }
    if (!m_transfer->file.close())
        return failWrite(true);
    reply(Acknowledge);
    log("Got file " + m_transfer->path + " with " + sizeText(m_transfer->reportedSize()) + m_queue +
        ".");
    recordCompleted();
    unlockCompleteJobs();
    m_state = State::WaitSubcommand;
}

void LpdSession::failWrite(bool removeFile)
{
    refuseFile(FileError::CannotWrite);
    if (removeFile) {
        m_transfer->file.close();
        SpoolPaths::removeFile(m_transfer->path);
    }
    requestClose();
}

void LpdSession::recordCompleted()
{
    FileTransfer& transfer = *m_transfer;
    if (transfer.isControl())
        m_controlFiles.push_back(transfer.controlReader->finish());
    else
        m_dataFiles.push_back({transfer.name, transfer.received});
}

// A lock file marks a job still arriving, and the recovery removes such a job. It goes as
// soon as the job's files are all on disk, before the last acknowledgement: a server that
// dies after the client heard it then finds the job whole and prints it.
void LpdSession::unlockCompleteJobs()
{
    const QHash<QByteArray, qint64> received = receivedDataFiles();
    for (const SpoolJob& job : m_controlFiles) {
        if (m_unlocked.contains(job.controlFile) || !makesJob(job, received))
            continue;
        if (SpoolPaths::removeFile(
                SpoolPaths::jobFile(m_context.spoolDir, m_queue, job.controlFile + ".lck")))
            m_unlocked.insert(job.controlFile);
    }
}

// The data files received completely on this connection, with their sizes.
QHash<QByteArray, qint64> LpdSession::receivedDataFiles() const
{
    QHash<QByteArray, qint64> received;
    received.reserve(qsizetype(m_dataFiles.size()));
    for (const ReceivedFile& data : m_dataFiles)
        received.insert(data.name, data.size);
    return received;
}

// The one rule for a whole job: the control file names at least one data file, and each of
// them arrived complete on this connection and belongs to no job taken before this one.
bool LpdSession::makesJob(const SpoolJob& control, const QHash<QByteArray, qint64>& received,
                          const QSet<QByteArray>& taken)
{
    return !control.dataFiles.isEmpty() &&
           std::all_of(control.dataFiles.begin(), control.dataFiles.end(),
                       [&](const QByteArray& data) {
                           return received.contains(data) && !taken.contains(data);
                       });
}

// A name sent again replaces what came before under that name.
void LpdSession::forgetCompleted(const QByteArray& name)
{
    std::erase_if(m_controlFiles, [&name](const SpoolJob& job) { return job.controlFile == name; });
    std::erase_if(m_dataFiles, [&name](const ReceivedFile& file) { return file.name == name; });
    m_unlocked.remove(name);
}

void LpdSession::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    queueCompleteJobs();
    // A file cut off in mid-transfer stays as far as it was written (and a control file's
    // lock file with it); the recovery deals with it at the next start.
    m_transfer.reset();
    releaseClaims();
    m_queue.clear();
}

// A job is complete when its control file arrived and so did every data file it names; a
// control file that names none takes the data files that no other control file names.
// Everything received that belongs to no complete job is deleted.
void LpdSession::queueCompleteJobs()
{
    const QByteArray spool = m_context.spoolDir;
    // Every data file of a complete job came on this connection and its size is known.
    const QHash<QByteArray, qint64> received = receivedDataFiles();

    std::vector<SpoolJob> jobs = std::move(m_controlFiles);
    QSet<QByteArray> named;
    for (const SpoolJob& job : jobs) {
        for (const QByteArray& data : job.dataFiles)
            named.insert(data);
    }
    std::vector<ReceivedFile> unnamed;
    for (const ReceivedFile& data : m_dataFiles) {
        if (!named.contains(data.name))
            unnamed.push_back(data);
    }

    QSet<QByteArray> assigned;
    for (SpoolJob& job : jobs) {
        const QByteArray controlPath = SpoolPaths::jobFile(spool, m_queue, job.controlFile);
        if (job.dataFiles.isEmpty() && !unnamed.empty()) {
            for (const ReceivedFile& data : unnamed)
                job.dataFiles.append(data.name);
            job.dataFile = job.dataFiles.back();
            unnamed.clear();
            // Without the lines a restart would find a control file that names no data.
            writePrintLines(controlPath, job.dataFiles);
        }
        if (!makesJob(job, received, assigned)) {
            SpoolPaths::removeFile(controlPath);
            SpoolPaths::removeFile(controlPath + ".lck");
            continue;
        }
        job.size = 0;
        for (const QByteArray& data : job.dataFiles) {
            assigned.insert(data);
            job.size += received.value(data);
        }
        // A lock file already removed when the job became whole is not asked for again.
        if (!m_unlocked.contains(job.controlFile))
            SpoolPaths::removeFile(controlPath + ".lck");
        m_context.jobs->enqueue(job);
    }
    for (const ReceivedFile& data : m_dataFiles) {
        if (!assigned.contains(data.name))
            SpoolPaths::removeFile(SpoolPaths::jobFile(spool, m_queue, data.name));
    }
    m_controlFiles.clear();
    m_dataFiles.clear();
    m_unlocked.clear();
}

// The job's data files become print lines of its control file, which is the server's own
// once the client has heard that it arrived.
void LpdSession::writePrintLines(const QByteArray& controlPath, const QByteArrayList& dataFiles)
{
    QByteArray lines = "\n";
    for (const QByteArray& data : dataFiles)
        lines += 'l' + data + '\n';
    JobFile file;
    if (file.openForAppend(controlPath))
        file.write(lines.constData(), lines.size());
}

void LpdSession::releaseClaims()
{
    for (const QByteArray& name : std::as_const(m_claimed))
        m_context.claims->release(m_queue, name);
    m_claimed.clear();
}

void LpdSession::reply(char byte)
{
    m_replies.push_back({QByteArray(1, byte), 0});
}

// Every refusal is the byte 1, sent before its log line.
void LpdSession::refuse(const QByteArray& logLine)
{
    reply(Refusal);
    log(logLine);
}

// A refused file names the queue it was for.
void LpdSession::refuseFile(FileError error)
{
    refuse(errorText(error) + " for " + m_queue + ".");
}

QByteArray LpdSession::errorText(FileError error)
{
    switch (error) {
    case FileError::ParameterCount:
        return "ERROR: Invalid parameter count in file command";
    case FileError::FileName:
        return "ERROR: Invalid file name";
    case FileError::ByteCount:
        return "ERROR: Invalid byte count in file command";
    case FileError::CannotOpenDirectory:
        return "ERROR: Cannot open directory";
    case FileError::CannotOpenLockFile:
        return "ERROR: Cannot open lock file";
    case FileError::CannotOpenFile:
        return "ERROR: Cannot open file";
    case FileError::CannotWrite:
        return "ERROR: Cannot write file";
    }
    Q_UNREACHABLE();
    return {};
}

void LpdSession::log(const QByteArray& line)
{
    m_context.log->append(line);
}

bool LpdSession::logging(LogCategory category) const
{
    return m_context.log->isOn(category);
}

void LpdSession::touch()
{
    m_lastActivity = m_context.clock->nowMs();
}

void LpdSession::requestClose()
{
    m_closeRequested = true;
}
