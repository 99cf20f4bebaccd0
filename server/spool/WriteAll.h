#pragma once

#include <QtGlobal>

// Writes every byte to the descriptor, going on after interruptions and partial writes; a
// failure at any point is a failure of the whole write.
bool writeAll(int fd, const char* data, qint64 size);
