// A long queue listed over loopback: the time per listed job, and the same for a queue a
// tenth as long, whose ratio shows whether the listing stays linear in the number of jobs.
//
// Usage: bench_listing [jobs]   (default 10000)

#include "BenchSupport.h"
#include "core/QueueCommands.h"
#include "spool/JobList.h"

#include <algorithm>

namespace {

constexpr int Rounds = 5;

void fillQueue(JobList& jobs, int count)
{
    for (int number = 0; number < count; ++number) {
        SpoolJob job;
        const QByteArray digits = QByteArray::number(number % 1000).rightJustified(3, '0');
        job.controlFile = "cfA" + digits + "host" + QByteArray::number(number);
        job.dataFile = "dfA" + digits + "host" + QByteArray::number(number);
        job.dataFiles = {job.dataFile};
        job.printer = "lp";
        job.user = "user" + QByteArray::number(number % 37);
        job.jobNumber = number % 1000;
        job.title = "a title of some length, number " + QByteArray::number(number);
        job.size = 1000 + number;
        jobs.append(job);
    }
}

// Seconds for the best of a few listings (the first byte sent to the last byte received),
// less the two pauses after the heading lines, which do not depend on the queue.
double listSeconds(int count, qsizetype* replyBytes)
{
    Bench::Server server;
    fillQueue(server.core().jobsForTest(), count);
    double best = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        double seconds = 0;
        QByteArray reply;
        Bench::runBeside([&] {
            Bench::Client client;
            client.connectTo(server.port());
            const auto start = Bench::Clock::now();
            client.send("\x04lp\n");
            reply = client.readAll();
            seconds = Bench::secondsSince(start);
        });
        const qsizetype lines = reply.count('\n');
        if (lines != count + 2) {
            std::fprintf(stderr, "listed %lld lines for %d jobs\n", qlonglong(lines), count);
            std::exit(1);
        }
        *replyBytes = reply.size();
        best = std::min(best, seconds);
    }
    return std::max(0.0, best - 2 * 0.005);
}

// The reply alone, composed without a connection.
double composeSeconds(int count)
{
    JobList jobs;
    fillQueue(jobs, count);
    ConnectionContext context;
    context.printerNames = {"lp"};
    context.jobs = &jobs;
    double best = 1e300;
    for (int round = 0; round < Rounds; ++round) {
        const auto start = Bench::Clock::now();
        const QueueAnswer answer = QueueCommands::queueState("\x04lp", context);
        best = std::min(best, Bench::secondsSince(start));
        if (answer.parts.size() != 3)
            std::exit(1);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int jobs = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    if (jobs < 10) {
        std::fprintf(stderr, "usage: bench_listing [jobs of at least 10]\n");
        return 2;
    }
    qsizetype bytes = 0;
    qsizetype smallBytes = 0;
    const double large = listSeconds(jobs, &bytes);
    const double small = listSeconds(jobs / 10, &smallBytes);
    const double perJob = large / jobs;
    const double perJobSmall = small / (jobs / 10);
    std::printf("%d jobs listed: %.2f ms (%lld bytes), %.2f us per job\n", jobs, large * 1000,
                qlonglong(bytes), perJob * 1e6);
    std::printf("%d jobs listed: %.2f ms, %.2f us per job\n", jobs / 10, small * 1000,
                perJobSmall * 1e6);
    std::printf("composing the reply alone: %.2f us per job for %d, %.2f us for %d\n",
                composeSeconds(jobs) / jobs * 1e6, jobs,
                composeSeconds(jobs / 10) / (jobs / 10) * 1e6, jobs / 10);
    std::printf("ratio of the time per job, %d jobs to %d jobs: %.2f (1 is linear)\n", jobs,
                jobs / 10, perJobSmall > 0 ? perJob / perJobSmall : 0);
    return 0;
}
