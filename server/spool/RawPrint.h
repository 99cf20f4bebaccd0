#pragma once

#include <QByteArrayList>

// Raw printing: the data files' bytes, unchanged, one file after the other, in blocks of
// 1024 bytes. Each call reports whether the target took every byte; the data files are
// closed on every outcome.
namespace RawPrint {

constexpr qsizetype BlockSize = 1024;

// Writes to a device file that must exist already; it is neither created nor truncated.
// On failure *reason, when given, gets the system's error text.
bool toLocalPort(const QByteArray& device, const QByteArrayList& dataPaths,
                 QByteArray* reason = nullptr);

// Sends one raw document titled "test doc" to the CUPS destination. True only when the
// scheduler accepted the whole document; a job it took in part is cancelled. On failure
// *reason, when given, gets the scheduler's or the system's error text.
bool toDestination(const QByteArray& destination, const QByteArrayList& dataPaths,
                   QByteArray* reason = nullptr);

} // namespace RawPrint
