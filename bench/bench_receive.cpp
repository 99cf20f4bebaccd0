// One large job over loopback into the server's spool folder, against a plain TCP-to-file
// sink that reads 1 MiB blocks: the receive rate as a ratio to the sink's, and the server's
// memory while it receives (flat: no job file is held in memory). Then the same job beside a
// client that lists the queue again and again: the listing's time while the job streams in,
// as a ratio to the same listing on the idle server (one sender must not hold the others up).
//
// Usage: bench_receive [bytes]   (default 1 GiB)

#include "BenchSupport.h"

#include <QDir>
#include <QTimer>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

constexpr qint64 Block = 1 << 20;

const std::vector<char>& pattern()
{
    static const std::vector<char> block = [] {
        std::vector<char> bytes(Block);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + 1);
        return bytes;
    }();
    return block;
}

bool sendBody(Bench::Client& client, qint64 size)
{
    for (qint64 sent = 0; sent < size; sent += Block) {
        if (!client.send(pattern().data(), std::min(Block, size - sent)))
            return false;
    }
    return true;
}

// Seconds from the first data byte to the acknowledgement of the data file.
double receiveByServer(qint64 size, long* peakGrowthKb)
{
    Bench::Server server;
    const long before = Bench::rssKb();
    long peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&peak] { peak = std::max(peak, Bench::rssKb()); });
    sampler.start(20);

    double seconds = -1;
    Bench::runBeside([&] {
        Bench::Client client;
        if (!client.connectTo(server.port()) || !client.step("\x02lp\n") ||
            !client.step("\x03" + QByteArray::number(size) + " dfA001bench\n"))
            return;
        const auto start = Bench::Clock::now();
        if (!sendBody(client, size) || !client.step(QByteArray(1, '\0')))
            return;
        seconds = Bench::secondsSince(start);
        const QByteArray control = "Hbench\nPbench\nJbig\nldfA001bench\n";
        client.step("\x02" + QByteArray::number(control.size()) + " cfA001bench\n");
        client.step(control + '\0');
    });
    *peakGrowthKb = peak - before;
    const QFileInfo file(server.core().spoolDir() + QStringLiteral("/lp/dfA001bench"));
    if (file.size() != size) {
        std::fprintf(stderr, "the server wrote %lld bytes of %lld\n", file.size(), size);
        std::exit(1);
    }
    return seconds;
}

// Seconds for one listing of the queue's state, from the request to the server's close.
double listOnce(quint16 port)
{
    Bench::Client client;
    if (!client.connectTo(port))
        return -1;
    const auto start = Bench::Clock::now();
    client.send("\x04lp\n");
    if (client.readAll().count('\n') < 2)
        return -1;
    return Bench::secondsSince(start);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

struct ListingFigures
{
    double idle = 0;
    double loaded = 0;
    double worst = 0;
    int listings = 0;
};

// Listings of a queue of 100 jobs, on the idle server and while the job streams in.
ListingFigures listingUnderLoad(qint64 size)
{
    Bench::Server server;
    for (int number = 0; number < 100; ++number) {
        SpoolJob job;
        job.controlFile = "cfA" + QByteArray::number(number).rightJustified(3, '0') + "host";
        job.dataFile = "dfA" + job.controlFile.mid(3);
        job.dataFiles = {job.dataFile};
        job.printer = "lp";
        job.jobNumber = number;
        job.title = "job " + QByteArray::number(number);
        server.core().jobsForTest().append(job);
    }
    ListingFigures figures;
    std::vector<double> idle;
    std::vector<double> loaded;
    Bench::runBeside([&] {
        for (int round = 0; round < 20; ++round)
            idle.push_back(listOnce(server.port()));
        std::atomic<bool> streaming{false};
        std::atomic<bool> done{false};
        std::thread sender([&] {
            Bench::Client client;
            if (client.connectTo(server.port()) && client.step("\x02lp\n") &&
                client.step("\x03" + QByteArray::number(size) + " dfA999bench\n")) {
                streaming = true;
                if (sendBody(client, size))
                    client.step(QByteArray(1, '\0'));
            }
            done = true;
        });
        while (!streaming && !done)
            std::this_thread::yield();
        while (!done)
            loaded.push_back(listOnce(server.port()));
        sender.join();
    });
    figures.idle = median(idle);
    figures.loaded = median(loaded);
    figures.worst = loaded.empty() ? -1 : *std::max_element(loaded.begin(), loaded.end());
    figures.listings = int(loaded.size());
    return figures;
}

// The same bytes into a file by the simplest receiver: read 1 MiB, write it, repeat.
double receiveBySink(qint64 size)
{
    QTemporaryDir folder;
    quint16 port = 0;
    const int listener = Bench::listenOnLoopback(1, &port);

    std::thread sink([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("sink")));
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> buffer(Block);
        qint64 total = 0;
        while (total < size) {
            const ssize_t got = ::read(connection, buffer.data(), buffer.size());
            if (got <= 0 || ::write(file, buffer.data(), size_t(got)) != got)
                break;
            total += got;
        }
        ::close(file);
        ::send(connection, "\0", 1, MSG_NOSIGNAL);
        ::close(connection);
    });
    Bench::Client client;
    client.connectTo(port);
    const auto start = Bench::Clock::now();
    sendBody(client, size);
    client.readByte();
    const double seconds = Bench::secondsSince(start);
    sink.join();
    ::close(listener);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = argc > 1 ? QByteArray(argv[1]).toLongLong() : (qint64(1) << 30);
    if (size <= 0) {
        std::fprintf(stderr, "usage: bench_receive [bytes]\n");
        return 2;
    }
    // Best of two rounds each, taken in turns, so both see the same state of the disk cache.
    double sink = 1e300;
    double server = 1e300;
    long growth = 0;
    for (int round = 0; round < 2; ++round) {
        sink = std::min(sink, receiveBySink(size));
        long roundGrowth = 0;
        server = std::min(server, receiveByServer(size, &roundGrowth));
        growth = std::max(growth, roundGrowth);
    }
    const double mib = double(size) / (1 << 20);
    std::printf("bytes: %lld\n", size);
    std::printf("sink:   %.3f s, %.0f MiB/s\n", sink, mib / sink);
    std::printf("server: %.3f s, %.0f MiB/s\n", server, mib / server);
    std::printf("ratio server/sink: %.2f (goal 0.8 or more)\n", sink / server);
    std::printf("server memory growth while receiving: %ld kB (peak RSS %ld kB)\n", growth,
                Bench::memoryKb("VmHWM:"));
    const ListingFigures listing = listingUnderLoad(size);
    std::printf("listing of 100 jobs: idle %.2f ms; while the job streams in %.2f ms "
                "(median of %d), %.2f ms at worst\n",
                listing.idle * 1000, listing.loaded * 1000, listing.listings, listing.worst * 1000);
    std::printf("ratio listing while streaming/idle: %.2f median, %.2f worst (goal 3 or less)\n",
                listing.loaded / listing.idle, listing.worst / listing.idle);
    return 0;
}
