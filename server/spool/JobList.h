#pragma once

#include "spool/SpoolJob.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

enum class JobState
{
    Queued,
    Printing,
    // Its print failed; its printer waits before the next attempt.
    Waiting,
    // The operator cancelled its print; it waits for a retry or a dequeue.
    Held,
};

// One entry of the job list: the job, its key for the Jobs list, and an id that stays the
// same while the entry lives, so a view can name it whatever moves around it. Times are
// milliseconds since the epoch by the list's clock.
struct JobEntry
{
    quint64 id = 0;
    QByteArray key;
    SpoolJob job;
    qint64 receivedMs = 0;
    bool held = false;
    // Failed attempts of this job, and why the last one failed.
    int attempts = 0;
    QByteArray lastReason;
    // Filled in copies only: when its print began (0: not in print) and when its printer
    // may try again (0: it does not wait).
    qint64 printingSinceMs = 0;
    qint64 nextTryMs = 0;

    JobState state() const;
};

// How the worker's handling of the job in print ended.
enum class PrintOutcome
{
    Printed,
    // Failed: the printer waits before its next attempt.
    Failed,
    // Cancelled by the operator: the job is held.
    Held,
    // Not printed and no fault of the printer (printing disabled, no printer, the server
    // going away): the job stays as it was.
    Skipped,
};

// The server-wide list of queued jobs in order of arrival.
// Owned by the server core; shared by the main thread and the despool worker. Every public
// member is one operation serialised by m_lock. Entries are only appended at the end; the
// entry in print (printingIndex) is removed by the worker alone.
class JobList
{
public:
    // Printer, blank, user, blank, job number.
    static QByteArray jobKey(const SpoolJob& job);

    // Appends unless the same printer already has a job with this control file (what a
    // second recovery must not queue twice). Returns whether it was appended.
    bool enqueue(const SpoolJob& job);
    // Appends without the test (a job added by hand). Returns the new entry's id.
    quint64 append(const SpoolJob& job);

    qsizetype count() const;
    bool isEmpty() const;
    std::vector<JobEntry> entries() const;
    // The entries of one printer, exact name, in list order.
    std::vector<JobEntry> entriesOf(const QByteArray& printer) const;

    // Calls visit for every job in list order, in one operation; the list stays as it is.
    void forEach(const std::function<void(const SpoolJob& job)>& visit) const;

    bool hasControlFile(const QByteArray& printer, const QByteArray& controlFile) const;
    // Whether a queued job of the printer owns a file of this name (control or data).
    bool ownsFile(const QByteArray& printer, const QByteArray& fileName) const;

    // A failed printer waits FirstWaitMs, then twice as long after each further failure,
    // at most LongestWaitMs; a success ends it.
    static constexpr qint64 FirstWaitMs = 10 * 1000;
    static constexpr qint64 LongestWaitMs = 5 * 60 * 1000;
    static qint64 backOffMs(int failures);
    // Where "now" comes from (milliseconds since the epoch); the system clock by default.
    void setClock(std::function<qint64()> now);

    // The worker's side: marks the entry at position as the one in print and returns it.
    std::optional<JobEntry> beginPrinting(qsizetype position);
    // The same for the first entry from position on that may print now: not held, its
    // printer not waiting. A waiting printer's later jobs stay behind its failed one.
    std::optional<JobEntry> beginNextPrintable(qsizetype position);
    // Ends the job in print, removing it after a success. Returns the position the pass
    // goes on at: the same after a removal, the next one otherwise.
    qsizetype endPrinting(bool removeJob);
    qsizetype endPrinting(PrintOutcome outcome, const QByteArray& reason = {});
    // The job in print, with the time its print began.
    std::optional<JobEntry> printingEntry() const;

    // When a job may next print: now when one may, the end of the earliest wait when all
    // wait, nothing when every job is held or there is none.
    std::optional<qint64> nextDueMs() const;
    // Ends the wait of a printer; forget also forgets its failures (a changed printer line).
    void endWait(const QByteArray& printer, bool forget = false);
    // The operator's retry: releases these jobs if held and ends their printers' waits.
    // Returns whether anything changed.
    bool retry(const QSet<quint64>& ids);
    qsizetype printingIndex() const;
    std::optional<quint64> printingId() const;

    // Removes the entries with these ids, never the one in print. Returns the removed jobs
    // in list order.
    std::vector<SpoolJob> removeIds(const QSet<quint64>& ids);

    struct WalkStep
    {
        bool remove = false;
        bool stop = false;
    };
    // Walks the list in order, asking for each entry whether to remove it and whether to
    // stop; the entry in print is never removed. Returns the removed jobs in list order.
    std::vector<SpoolJob>
    removeWhere(const std::function<WalkStep(const SpoolJob& job, bool inPrint)>& decide);

private:
    void indexAdd(const SpoolJob& job);
    void indexRemove(const SpoolJob& job);
    void eraseAt(qsizetype position);
    quint64 appendLocked(const SpoolJob& job);

    // A std::mutex, so the thread sanitizer sees every hand-over between the threads.
    mutable std::mutex m_lock;
    // A deque: the worker removes near the front, and that must not cost the whole queue.
    struct PrinterWait
    {
        int failures = 0;
        qint64 untilMs = 0;
    };
    qint64 nowMs() const;
    bool waits(const QByteArray& printer, qint64 now) const;
    JobEntry withTimes(const JobEntry& entry, qsizetype position, qint64 now) const;

    std::deque<JobEntry> m_entries;
    quint64 m_nextId = 1;
    qsizetype m_printingIndex = -1;
    qint64 m_printingSinceMs = 0;
    std::function<qint64()> m_now;
    // By exact printer name, as the worker finds printers.
    QHash<QByteArray, PrinterWait> m_waits;
    QSet<QByteArray> m_controlFiles;
    QHash<QByteArray, int> m_fileOwners;
};
