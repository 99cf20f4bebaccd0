#pragma once

#include <QDateTime>

#include <atomic>

// Where the core reads "now" from, so tests can move time without waiting for it.
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since the epoch.
    virtual qint64 nowMs() const = 0;
};

class SystemClock final : public Clock
{
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

class ManualClock final : public Clock
{
public:
    explicit ManualClock(qint64 start = 1'000'000'000'000) : m_now(start) {}
    qint64 nowMs() const override { return m_now; }
    void advance(qint64 ms) { m_now += ms; }
    void set(qint64 ms) { m_now = ms; }

private:
    // The despool worker reads it too.
    std::atomic<qint64> m_now;
};
