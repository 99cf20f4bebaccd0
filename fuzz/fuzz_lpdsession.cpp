// Feeds arbitrary byte streams, cut at arbitrary read boundaries, into one connection's
// protocol handling with a real spool folder, and checks what must hold for every input.
#include "core/Clock.h"
#include "core/LpdSession.h"
#include "log/OperatorLog.h"
#include "spool/JobList.h"
#include "spool/SpoolClaims.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <dirent.h>

namespace {

// root is a temporary folder, and spool is a subfolder inside it; both are held as local 8-bit
// paths.
struct Playground
{
    QByteArray root;
    QByteArray spool;
};

const Playground& playground()
{
    // The playground is made once per process and shared by every input; if mkdtemp fails, the run
    // aborts.
    static const Playground place = [] {
        char pattern[] = "/tmp/pellmar-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made)
            std::abort();
        Playground p{QByteArray(made), QByteArray(made) + "/spool"};
        QDir().mkpath(QFile::decodeName(p.spool));
        return p;
    }();
    return place;
}

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor opendir holds;
// these extras are the same on every call, so two counts can be compared.
int openDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Every entry under root must lie inside the spool folder.
void checkNothingOutsideSpool(const Playground& place)
{
    // The walk is recursive and includes hidden and system entries, so no file can slip past it.
    QDirIterator it(QFile::decodeName(place.root),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString spool = QFile::decodeName(place.spool);
    while (it.hasNext()) {
        const QString path = it.next();
        // The spool path is compared with a trailing '/', so a sibling such as "spool2" fails the
        // check.
        if (path != spool && !path.startsWith(spool + '/'))
            std::abort();
    }
}

// Replies are single bytes 0 and 1, or the text of a listing or a removal, ended by LF.
void checkReplies(const QByteArray& replies)
{
    if (replies.isEmpty())
        return;
    // If the first byte is 0 or 1, every other byte must be 0 or 1 as well.
    if (replies.front() == 0 || replies.front() == 1) {
        for (char byte : replies) {
            if (byte != 0 && byte != 1)
                std::abort();
        }
        return;
    }
    const bool text = replies.startsWith("short queue for printer ") ||
                      replies.startsWith("long queue for printer ") ||
                      replies.startsWith("Dequeue:\n");
    if (!text || !replies.endsWith('\n'))
        std::abort();
}

void clearSpool(const Playground& place)
{
    QDir(QFile::decodeName(place.spool)).removeRecursively();
    QDir().mkpath(QFile::decodeName(place.spool));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Playground& place = playground();
    // The first byte picks where the stream is cut into reads.
    const int cutSeed = size > 0 ? data[0] : 0;
    // The bytes after the seed form the stream; an empty input gives an empty stream.
    const char* bytes = reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0);
    const qsizetype length = qsizetype(size > 0 ? size - 1 : 0);

    // The count is taken before any object exists, so any descriptor the session leaves open shows
    // up as a difference.
    const int descriptorsBefore = openDescriptors();
    LogSwitches switches{true, true, true};
    OperatorLog log(switches, 1000);
    JobList jobs;
    SpoolClaims claims;
    ManualClock clock;
    ConnectionContext context;
    context.printerNames = {"lp", "-held", "|closed", "+off"};
    context.spoolDir = place.spool;
    context.log = &log;
    context.jobs = &jobs;
    context.claims = &claims;
    context.clock = &clock;

    QByteArray replies;
    {
        // The session lives in an inner scope, so its destructor runs before the spool and the
        // descriptors are checked.
        LpdSession session(context);
        qsizetype offset = 0;
        // The seed feeds a linear congruential generator whose output picks piece lengths from 1
        // to 300; for example, (cut >> 16) % 300 == 0 gives a 1-byte read.
        unsigned cut = unsigned(cutSeed) * 2654435761u;
        while (offset < length && !session.closeRequested()) {
            cut = cut * 1103515245u + 12345u;
            const qsizetype piece = qMin<qsizetype>(length - offset, 1 + (cut >> 16) % 300);
            const qsizetype taken = session.feed(bytes + offset, piece);
            // feed must report between 0 and piece bytes taken; offset then moves on by the whole
            // piece.
            if (taken < 0 || taken > piece)
                std::abort();
            offset += piece;
            for (const ReplyPart& part : session.takeReplies())
                replies += part.bytes;
        }
        // endOfStream is called only when the session has not already asked to close, but finish
        // always runs.
        if (!session.closeRequested())
            session.endOfStream();
        session.finish();
        for (const ReplyPart& part : session.takeReplies())
            replies += part.bytes;
    }
    checkReplies(replies);
    checkNothingOutsideSpool(place);
    if (openDescriptors() != descriptorsBefore)
        std::abort();
    // The spool is emptied so that the next input starts from nothing.
    clearSpool(place);
    return 0;
}
