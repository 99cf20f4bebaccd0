#pragma once

// The kinds of operator log lines. Standard is always written; the other three are the
// switches that the settings file stores as one number (Connecting 1, Received Data 2,
// Printing 4).
enum class LogCategory
{
    Standard,
    Connecting,
    ReceivedData,
    Printing
};

struct LogSwitches
{
    bool connecting = false;
    bool receivedData = false;
    bool printing = false;

    int toBits() const
    {
        return (connecting ? 1 : 0) | (receivedData ? 2 : 0) | (printing ? 4 : 0);
    }
    static LogSwitches fromBits(int bits)
    {
        return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    }
    bool anyOn() const { return connecting || receivedData || printing; }
    bool operator==(const LogSwitches&) const = default;
};
