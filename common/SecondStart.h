#pragma once

#include <QStringList>

// A server started while another one runs ends at once; what it still does first.
namespace SecondStart {

// A start that would have shown the window ("open", or no switch at all) broadcasts
// "lpdshow", so the running server shows its window instead. Returns once the bus has the
// message, as the caller ends right after.
void showRunningServer(const QStringList& arguments);

} // namespace SecondStart
