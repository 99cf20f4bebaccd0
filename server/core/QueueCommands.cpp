/*
 * Builds the answers to the LPD queue listing and job removal commands from a command line and the
 * shared job list. Both first resolve the queue through LpdTokens::acceptedQueue and answer a
 * single refusal byte when that fails. Listing composes one line per matching job during the list
 * walk. Removal decides per job inside JobList::removeWhere and deletes the files of the removed
 * entries afterwards. Listing filters match job numbers with leading zeros dropped, or user names
 * exactly; removal lists compare user names ignoring case.
 */
#include "core/QueueCommands.h"

#include "core/LpdTokens.h"
#include "spool/JobList.h"
#include "spool/SpoolPaths.h"

#include <QSet>

namespace QueueCommands {

namespace {

constexpr char Refusal = 1;

bool startsWithDigit(const QByteArray& token)
{
    return !token.isEmpty() && token.front() >= '0' && token.front() <= '9';
}

bool allDigits(const QByteArray& token)
{
    for (char c : token) {
        if (c < '0' || c > '9')
            return false;
    }
    return !token.isEmpty();
}

// Decimal digits as the number they name, written without leading zeros, so that numbers
// of any length compare as text.
QByteArray canonicalNumber(QByteArrayView digits)
{
    // Keeps at least one digit, so "000" becomes "0" and "007" becomes "7", the form
    // QByteArray::number gives for job 7.
    while (digits.size() > 1 && digits.front() == '0')
        digits = digits.sliced(1);
    return digits.toByteArray();
}

QByteArray jobNumberText(const SpoolJob& job)
{
    return QByteArray::number(job.jobNumber);
}

// An empty token (a line ending in white space) matches no job.
bool filterMatches(const QByteArray& token, const SpoolJob& job)
{
    // A token that starts with a digit is only ever a job number: "12a" matches neither job 12 nor
    // a user named "12a".
    if (startsWithDigit(token))
        return allDigits(token) && canonicalNumber(token) == jobNumberText(job);
    return !token.isEmpty() && token == job.user;
}

bool listed(const QByteArrayList& filters, const SpoolJob& job)
{
    // No filters lists every job of the printer.
    if (filters.isEmpty())
        return true;
    for (const QByteArray& token : filters) {
        if (filterMatches(token, job))
            return true;
    }
    return false;
}

QueueAnswer refused(const QByteArray& logLine)
{
    // One part holding the single byte 1 with no pause; the log line goes only to the operator.
    return {{{QByteArray(1, Refusal), 0}}, logLine};
}

struct RemovalLists
{
    QSet<QByteArray> numbers;
    QByteArrayList users;

    bool hasUser(const QByteArray& user) const
    {
        for (const QByteArray& listed : users) {
            if (listed.compare(user, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

RemovalLists removalLists(const QByteArrayList& tokens)
{
    RemovalLists lists;
    // Index 0 is the queue and 1 the agent, so only the tokens after them are lists.
    for (qsizetype i = 2; i < tokens.size(); ++i) {
        const QByteArray& token = tokens.at(i);
        if (startsWithDigit(token)) {
            qsizetype digits = 0;
            // Only the leading digits count here, unlike in the listing filters: "12a" removes job
            // 12.
            while (digits < token.size() && token.at(digits) >= '0' && token.at(digits) <= '9')
                ++digits;
            lists.numbers.insert(canonicalNumber(QByteArrayView(token).first(digits)));
        } else if (!token.isEmpty()) {
            lists.users.append(token);
        }
    }
    return lists;
}

} // namespace

QByteArray shortened(const QByteArray& text, qsizetype m)
{
    if (text.size() <= m)
        return text;
    // Example: m = 15 and a 20-character text keep 6 leading and 6 trailing characters around
    // "...", 15 in all.
    const qsizetype head = (m - 3) / 2;
    return text.left(head) + "..." + text.right(m - head - 3);
}

QByteArray heading()
{
    return "User            Job File                                           Size\n";
}

QByteArray listingLine(const SpoolJob& job)
{
    QByteArray line;
    line += shortened(job.user, 15).leftJustified(15, ' ') + ' ';
    // At least three digits, zero-padded: job 7 shows as "007"; longer numbers are not cut.
    line += QByteArray::number(quint32(job.jobNumber)).rightJustified(3, '0') + ' ';
    line += shortened(job.title, 38).leftJustified(38, ' ') + ' ';
    line += QByteArray::number(job.size).rightJustified(10, ' ') + ' ';
    line += "bytes\n";
    return line;
}

QueueAnswer queueState(const QByteArray& line, const ConnectionContext& context)
{
    const QByteArrayList tokens = LpdTokens::splitOperands(line);
    const QByteArray queue = tokens.value(0);
    const std::optional<QByteArray> printer =
        LpdTokens::acceptedQueue(context.printerNames, queue, "-+|");
    if (!printer)
        return refused("ERROR: List " + queue + " - no such printer.");

    const QByteArrayList filters = tokens.mid(1);
    QByteArray jobLines;
    // The lines are composed during one walk under the list's lock: copying every entry out
    // first costs more than the lines themselves.
    context.jobs->forEach([&](const SpoolJob& job) {
        if (job.printer == *printer && listed(filters, job))
            jobLines += listingLine(job);
    });
    QueueAnswer answer;
    // Code 3 asks for the short form; any other code reaching here gets the long one.
    const QByteArray form = line.front() == 3 ? "short" : "long";
    answer.parts.push_back({form + " queue for printer " + *printer + '\n', HeadingPauseMs});
    answer.parts.push_back({heading(), HeadingPauseMs});
    if (!jobLines.isEmpty())
        answer.parts.push_back({jobLines, 0});
    answer.logLine = "List " + *printer + " successful.";
    return answer;
}

QueueAnswer removeJobs(const QByteArray& line, const ConnectionContext& context)
{
    const QByteArrayList tokens = LpdTokens::splitOperands(line);
    const QByteArray queue = tokens.value(0);
    const std::optional<QByteArray> printer =
        LpdTokens::acceptedQueue(context.printerNames, queue, "-");
    if (!printer)
        return refused("ERROR: Dequeue " + queue + " - no such printer.");

    const QByteArray agent = tokens.value(1);
    const RemovalLists lists = removalLists(tokens);
    // Exactly queue and agent means the printer's first job. With only the queue, nothing matches
    // and only the "Dequeue:" line is sent.
    const bool firstJobOnly = tokens.size() == 2;
    const bool anyList = tokens.size() > 2;
    QByteArray replies = "Dequeue:\n";

    const auto decide = [&](const SpoolJob& job, bool inPrint) {
        JobList::WalkStep step;
        if (job.printer != *printer)
            return step;
        // The job in print is never removed, and only its owner or "root" may remove a job.
        const bool mayRemove = !inPrint && (agent == "root" || agent == job.user);
        if (firstJobOnly) {
            // The walk stops at the printer's first job even when that job may not be removed.
            step.stop = true;
            step.remove = mayRemove;
            if (mayRemove)
                replies += job.user + ' ' + jobNumberText(job) + " dequeued.\n";
        } else if (anyList && mayRemove && lists.hasUser(job.user)) {
            step.remove = true;
            replies += job.user + ' ' + jobNumberText(job) + " dequeued.\n";
        } else if (anyList && mayRemove && lists.numbers.contains(jobNumberText(job))) {
            step.remove = true;
            replies += job.user + ' ' + jobNumberText(job) + '\n';
        }
        return step;
    };
    // The entries leave the list before their files go, so the worker never starts on a job
    // whose files are half deleted.
    for (const SpoolJob& job : context.jobs->removeWhere(decide))
        SpoolPaths::removeJobFiles(context.spoolDir, job);

    QueueAnswer answer;
    answer.parts.push_back({replies, 0});
    answer.logLine = "Dequeue " + *printer + " successful.";
    return answer;
}

} // namespace QueueCommands
