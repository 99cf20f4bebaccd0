// Drains 2,000 queued jobs whose print command is /bin/true through the despool worker, as
// the server runs it (driver tick, log hand-over to the main thread, job files deleted),
// and compares the rate with starting /bin/true 2,000 times in a plain loop the same way.
#include "config/SettingsFile.h"
#include "core/ServerCore.h"
#include "spool/PrintCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Jobs = 2000;
// The two runs take turns in rounds, so a busy moment of the machine weighs on both.
constexpr int Rounds = 8;
constexpr int JobsPerRound = Jobs / Rounds;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Seconds for starting /bin/true count times and waiting for each.
double plainLoopSeconds(int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        if (PrintCommand::runPrintCommand("/bin/true", {}) != PrintCommand::RunResult::Succeeded)
            std::fprintf(stderr, "/bin/true failed\n");
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

void queueJobs(ServerCore& core, const QString& printerDir, int first, int count)
{
    QDir().mkpath(printerDir);
    for (int i = first; i < first + count; ++i) {
        const QByteArray number = QByteArray::number(i).rightJustified(6, '0');
        SpoolJob job;
        job.printer = "lp";
        job.controlFile = "cfA" + number + "bench";
        job.dataFile = "dfA" + number + "bench";
        job.dataFiles = {job.dataFile};
        job.jobNumber = i;
        writeFile(printerDir + '/' + QString::fromLatin1(job.controlFile),
                  "Hbench\nProot\nl" + job.dataFile + '\n');
        writeFile(printerDir + '/' + QString::fromLatin1(job.dataFile), "a small job\n");
        core.jobsForTest().enqueue(job);
    }
}

// Seconds for one pass of the worker over the queued jobs, started by the driver.
double drainSeconds(ServerCore& core)
{
    QElapsedTimer timer;
    timer.start();
    core.driverTick();
    core.waitForWorker();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ServerSettings settings;
    settings.spoolDir = dir.filePath("spool");
    settings.port = QStringLiteral("0");
    SettingsFile::save(dir.path(), settings, nullptr);
    ServerCore core(dir.path());
    core.loadSettings();
    // No arguments in either run: given one, /bin/true loads the locale and the figure
    // would show that rather than the worker.
    core.setPrinters({"lp /bin/true"});
    if (!core.openListener(nullptr))
        return 1;

    double baseline = 0;
    double worker = 0;
    for (int round = 0; round < Rounds; ++round) {
        queueJobs(core, dir.filePath("spool/lp"), round * JobsPerRound, JobsPerRound);
        baseline += plainLoopSeconds(JobsPerRound);
        worker += drainSeconds(core);
        if (!core.jobs().isEmpty()) {
            std::fprintf(stderr, "%lld jobs were not printed\n", qlonglong(core.jobs().count()));
            return 1;
        }
    }

    std::printf("plain loop: %d starts of /bin/true in %.3f s (%.0f/s)\n", Jobs, baseline,
                Jobs / baseline);
    std::printf("worker:     %d jobs drained in %.3f s (%.0f jobs/s)\n", Jobs, worker,
                Jobs / worker);
    std::printf("ratio worker / plain loop: %.2f (goal 0.70 or more)\n", baseline / worker);
    return 0;
}
