#pragma once

// The number of socket objects alive in the server, the listener included; the log shows it
// when a connection object goes.
namespace SocketCount {
void added();
void removed();
int value();
} // namespace SocketCount
