// Many small jobs, each on its own connection, from 1 and from 8 parallel clients: jobs per
// second as a ratio to the same clients against a server that does nothing but acknowledge
// (the clients' own limit). The same acknowledging server that also makes each job's files
// shows how much of that ratio the file work alone takes on this machine. Also the last tenth
// of the jobs against the first, refusals and losses.
//
// Usage: bench_smalljobs [jobs]   (default 2000)

#include "BenchSupport.h"

#include <fcntl.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

const QByteArray Data = QByteArray("A small job of a few lines.\r\nSecond line.\r\n").repeated(3);

struct Result
{
    double seconds = 0;
    // Completion times of the jobs, in order of completion.
    std::vector<double> done;
    int failed = 0;
};

// Each of `clients` threads sends its share of the jobs one after the other.
Result sendJobs(quint16 port, int jobs, int clients)
{
    Result result;
    std::mutex lock;
    std::atomic<int> next{0};
    const auto start = Bench::Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            for (int job = next++; job < jobs; job = next++) {
                const bool ok = Bench::sendSmallJob(port, job, Data);
                std::lock_guard guard(lock);
                result.done.push_back(Bench::secondsSince(start));
                result.failed += ok ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    result.seconds = Bench::secondsSince(start);
    return result;
}

// The job files that any spool server must make, as the acknowledging server makes them:
// each file created and written as it arrives, a lock file beside the control file while the
// job is incomplete.
class JobFiles
{
public:
    explicit JobFiles(QByteArray folder) : m_folder(std::move(folder)) {}
    ~JobFiles() { closeFile(); }

    void open(const QByteArray& subcommand)
    {
        if (m_folder.isEmpty())
            return;
        const QByteArray path = m_folder + '/' + subcommand.mid(subcommand.indexOf(' ') + 1);
        if (subcommand.startsWith('\x02')) {
            m_lock = path + ".lck";
            ::close(create(m_lock));
        }
        m_fd = create(path);
    }
    void write(const char* data, qint64 size)
    {
        if (m_fd >= 0 && size > 0 && ::write(m_fd, data, size_t(size)) != size)
            std::exit(1);
    }
    // The last file of the job is in: the lock file goes.
    void complete()
    {
        closeFile();
        if (++m_files == 2 && !m_lock.isEmpty())
            ::unlink(m_lock.constData());
    }

private:
    static int create(const QByteArray& path)
    {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            std::exit(1);
        return fd;
    }
    void closeFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QByteArray m_folder;
    QByteArray m_lock;
    int m_fd = -1;
    int m_files = 0;
};

// Reads lines and file bodies by their counts and answers every step with 0 as soon as its
// bytes are in; with a folder it also makes the job's files there. It reads in blocks and
// sends without delay, as the server does, so that the baseline is the clients' limit and not
// this server's own overhead.
void acknowledgeOne(int connection, const QByteArray& folder)
{
    const int one = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    JobFiles files(folder);
    QByteArray pending;
    bool inJob = false;
    // The file body and closing byte still to come; -1 while a line is expected.
    qint64 fileLeft = -1;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::recv(connection, buffer, sizeof buffer, 0)) > 0) {
        pending.append(buffer, got);
        for (;;) {
            if (fileLeft >= 0) {
                const qint64 take = std::min<qint64>(fileLeft, pending.size());
                files.write(pending.constData(), std::min(take, fileLeft - 1));
                pending.remove(0, take);
                fileLeft -= take;
                if (fileLeft > 0)
                    break;
                files.complete();
                ::send(connection, "\0", 1, MSG_NOSIGNAL);
                fileLeft = -1;
                continue;
            }
            const qsizetype end = pending.indexOf('\n');
            if (end < 0)
                break;
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (inJob) {
                files.open(line);
                fileLeft = line.mid(1).split(' ').value(0).toLongLong() + 1;
            }
            ::send(connection, "\0", 1, MSG_NOSIGNAL);
            inJob = true;
        }
    }
}

class NullServer
{
public:
    // With a folder, the job files are made there (see JobFiles).
    NullServer(int threads, const QByteArray& folder)
    {
        m_listener = Bench::listenOnLoopback(1000, &m_port);
        for (int i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, folder] {
                int connection = -1;
                while ((connection = ::accept(m_listener, nullptr, nullptr)) >= 0) {
                    acknowledgeOne(connection, folder);
                    ::close(connection);
                }
            });
        }
    }
    ~NullServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        for (std::thread& thread : m_threads)
            thread.join();
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<std::thread> m_threads;
};

double rate(int jobs, double seconds)
{
    return seconds > 0 ? jobs / seconds : 0;
}

// Jobs per second over the first and over the last tenth of the completions.
double tenthRate(const std::vector<double>& done, bool last)
{
    const size_t tenth = std::max<size_t>(1, done.size() / 10);
    if (done.size() < 2 * tenth + 1)
        return 0;
    const size_t from = last ? done.size() - tenth - 1 : 0;
    return rate(int(tenth), done[from + tenth] - done[from]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int jobs = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    if (jobs <= 0) {
        std::fprintf(stderr, "usage: bench_smalljobs [jobs]\n");
        return 2;
    }
    // Rounds taken in turns, best of each, so that every server meets the same load of the
    // machine.
    constexpr int Rounds = 3;
    bool good = true;
    for (const int clients : {1, 8}) {
        double baseline = 1e300;
        double withFiles = 1e300;
        double measured = 1e300;
        Result best;
        double bestCpuPerJob = 0;
        for (int round = 0; round < Rounds; ++round) {
            for (const bool makeFiles : {false, true}) {
                QTemporaryDir folder;
                NullServer null(clients, makeFiles ? QFile::encodeName(folder.path()) : "");
                const Result result = sendJobs(null.port(), jobs, clients);
                double& figure = makeFiles ? withFiles : baseline;
                figure = std::min(figure, result.seconds);
                good = good && result.failed == 0;
            }
            // Closed sessions count against the connection limit until the driver frees
            // them (once a second), so the limit is set above what arrives in a second.
            Bench::Server server(jobs + 10);
            Result result;
            const double cpuBefore = Bench::threadCpuSeconds();
            Bench::runBeside([&] { result = sendJobs(server.port(), jobs, clients); });
            const double cpuPerJob = (Bench::threadCpuSeconds() - cpuBefore) / jobs;
            // The last clients' closes may still be on their way to the server.
            const qsizetype queued = Bench::waitForJobs(server.core(), jobs);
            good = good && result.failed == 0 && queued == jobs;
            if (result.failed != 0 || queued != jobs)
                std::printf("round %d: %d refused or failed, %lld of %d queued\n", round,
                            result.failed, qlonglong(queued), jobs);
            if (result.seconds < measured) {
                measured = result.seconds;
                best = result;
                bestCpuPerJob = cpuPerJob;
            }
        }
        const double first = tenthRate(best.done, false);
        const double last = tenthRate(best.done, true);
        std::printf("%d client(s), %d jobs, best of %d rounds\n", clients, jobs, Rounds);
        std::printf("  acknowledging-only server: %.0f jobs/s\n", rate(jobs, baseline));
        std::printf("  acknowledging server making the job files: %.0f jobs/s, ratio %.2f\n",
                    rate(jobs, withFiles), baseline / withFiles);
        std::printf("  server: %.0f jobs/s, ratio %.2f (goal 0.8 or more)\n", rate(jobs, measured),
                    baseline / measured);
        std::printf("  server's event thread: %.0f us of processor time per job\n",
                    bestCpuPerJob * 1e6);
        std::printf("  first tenth %.0f jobs/s, last tenth %.0f jobs/s, ratio %.2f\n", first, last,
                    last / first);
    }
    std::printf(good ? "no job refused, failed or lost\n" : "JOBS REFUSED, FAILED OR LOST\n");
    return good ? 0 : 1;
}
