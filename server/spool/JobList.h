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

// One entry of the job list: the job, its key for the Jobs list, and an id that stays the
// same while the entry lives, so a view can name it whatever moves around it.
struct JobEntry
{
    quint64 id = 0;
    QByteArray key;
    SpoolJob job;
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

    // The worker's side: marks the entry at position as the one in print and returns it.
    std::optional<JobEntry> beginPrinting(qsizetype position);
    // Ends the job in print, removing it after a success. Returns the position the pass
    // goes on at: the same after a removal, the next one otherwise.
    qsizetype endPrinting(bool removeJob);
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
    std::vector<SpoolJob> removeWhere(
        const std::function<WalkStep(const SpoolJob& job, bool inPrint)>& decide);

private:
    static QByteArray fileId(const QByteArray& printer, const QByteArray& fileName);
    void indexAdd(const SpoolJob& job);
    void indexRemove(const SpoolJob& job);
    void eraseAt(qsizetype position);
    quint64 appendLocked(const SpoolJob& job);

    // A std::mutex, so the thread sanitizer sees every hand-over between the threads.
    mutable std::mutex m_lock;
    // A deque: the worker removes near the front, and that must not cost the whole queue.
    std::deque<JobEntry> m_entries;
    quint64 m_nextId = 1;
    qsizetype m_printingIndex = -1;
    QSet<QByteArray> m_controlFiles;
    QHash<QByteArray, int> m_fileOwners;
};
