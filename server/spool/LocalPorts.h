#pragma once

#include <QString>
#include <QStringList>

// The parallel and serial device files that exist: lp*, usb/lp*, ttyS*, ttyUSB*, ttyACM*
// under the device folder, in that order, numbers in numeric order.
namespace LocalPorts {

QStringList devices(const QString& deviceFolder = QStringLiteral("/dev"));

} // namespace LocalPorts
