#include "spool/SystemPrinters.h"

#include <QDeadlineTimer>
#include <mutex>

#include <cups/cups.h>

namespace {

constexpr int KeepMs = 5000;

std::mutex g_lock;
QByteArrayList g_names;
QDeadlineTimer g_expires(0);

QByteArrayList askScheduler()
{
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    QByteArrayList names;
    for (int i = 0; i < count; ++i) {
        // An instance ("queue/copies") is a set of options, not another printer.
        if (dests[i].instance == nullptr)
            names.append(QByteArray(dests[i].name));
    }
    cupsFreeDests(count, dests);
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
