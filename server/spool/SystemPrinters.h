#pragma once

#include <QByteArrayList>

// The printers installed on this system: the CUPS destinations. Asking the scheduler costs a
// round trip, and every accepted client asks, so the answer is kept for a few seconds.
namespace SystemPrinters {

QByteArrayList names();
// Forgets the kept answer (a test that starts its own scheduler).
void refresh();

} // namespace SystemPrinters
