/*
 * Keeps one process-wide atomic counter that callers raise and lower; value reads it.
 */
#include "core/SocketCount.h"

#include <atomic>

namespace {
std::atomic<int> g_sockets{0};
}

namespace SocketCount {
void added()
{
    ++g_sockets;
}
void removed()
{
    --g_sockets;
}
int value()
{
    return g_sockets.load();
}
} // namespace SocketCount
