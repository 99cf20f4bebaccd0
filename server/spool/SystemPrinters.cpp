#include "spool/SystemPrinters.h"

#include "spool/CupsLibrary.h"

#include <QDeadlineTimer>
#include <mutex>

namespace {

constexpr int KeepMs = 5000;

std::mutex g_lock;
QByteArrayList g_names;
QDeadlineTimer g_expires(0);

// Said once: without the library there are no system printers for as long as the server runs.
void reportMissingLibrary(const CupsLibrary& library)
{
    static std::once_flag reported;
    std::call_once(reported, [&library] {
        qWarning("CUPS library not available, no system printers: %s", library.error().constData());
    });
}

QByteArrayList askScheduler()
{
    const CupsLibrary& library = CupsLibrary::system();
    const CupsLibrary::Functions* cups = library.functions();
    if (!cups) {
        reportMissingLibrary(library);
        return {};
    }
    cups_dest_t* dests = nullptr;
    const int count = cups->getDests2(CUPS_HTTP_DEFAULT, &dests);
    QByteArrayList names;
    for (int i = 0; i < count; ++i) {
        // An instance ("queue/copies") is a set of options, not another printer.
        if (dests[i].instance == nullptr)
            names.append(QByteArray(dests[i].name));
    }
    cups->freeDests(count, dests);
    return names;
}

} // namespace

namespace SystemPrinters {

QByteArrayList names()
{
    std::lock_guard lock(g_lock);
    if (g_expires.hasExpired()) {
        g_names = askScheduler();
        g_expires.setRemainingTime(KeepMs);
    }
    return g_names;
}

void refresh()
{
    std::lock_guard lock(g_lock);
    g_expires = QDeadlineTimer(0);
}

} // namespace SystemPrinters
