#pragma once

#include <QByteArrayList>

// Raw printing: the data files' bytes, unchanged, one file after the other, in blocks of
// 1024 bytes. Each call reports whether the target took every byte; the data files are
// closed on every outcome.
namespace RawPrint {

constexpr qsizetype BlockSize = 1024;

// Writes to a device file that must exist already; it is neither created nor truncated.
bool toLocalPort(const QByteArray& device, const QByteArrayList& dataPaths);

// Sends one raw document titled "test doc" to the CUPS destination. True only when the
// scheduler accepted the whole document; a job it took in part is cancelled.
bool toDestination(const QByteArray& destination, const QByteArrayList& dataPaths);

} // namespace RawPrint
