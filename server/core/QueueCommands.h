#pragma once

#include "core/ConnectionContext.h"
#include "core/ReplyPart.h"
#include "spool/SpoolJob.h"

#include <QByteArray>

#include <vector>

// What a queue command answers: the bytes for the client (with the pauses between them) and
// the line for the operator log.
struct QueueAnswer
{
    std::vector<ReplyPart> parts;
    QByteArray logLine;
};

// The queue state (RFC 1179 5.3 short, 5.4 long) and remove jobs (5.5) commands. Both end
// the connection after their answer. Main thread; removal changes the job list and deletes
// job files, never those of the job in print.
namespace QueueCommands {

// The pause after each of the two heading lines of a listing.
inline constexpr int HeadingPauseMs = 5;

// Codes 3 and 4: the queue name, then filters (job numbers or user names).
QueueAnswer queueState(const QByteArray& line, const ConnectionContext& context);
// Code 5: the queue name, the agent, then job numbers and user names to remove.
QueueAnswer removeJobs(const QByteArray& line, const ConnectionContext& context);

// A text of at most m characters: a longer one keeps its start and end around "...".
QByteArray shortened(const QByteArray& text, qsizetype m);
// One job's line: user, job number, title, size, "bytes", LF.
QByteArray listingLine(const SpoolJob& job);
QByteArray heading();

} // namespace QueueCommands
