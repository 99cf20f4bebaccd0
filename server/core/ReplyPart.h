#pragma once

#include <QByteArray>

// Bytes for the client, and how long the connection waits before it sends what follows.
// The wait never blocks the main thread: the connection sends the rest from a timer.
struct ReplyPart
{
    QByteArray bytes;
    int pauseAfterMs = 0;

    bool operator==(const ReplyPart&) const = default;
};
