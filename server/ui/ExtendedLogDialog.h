#pragma once

#include "log/LogCategory.h"

#include <QDialog>

class Desktop;
class OperatorLog;
class QCheckBox;

// The Extended Log dialog: which optional lines the log takes, and saving the log to a
// text file. The caller applies the switches after OK.
class ExtendedLogDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExtendedLogDialog)

public:
    ExtendedLogDialog(OperatorLog& log, Desktop& desktop, QWidget* parent = nullptr);

    void setSwitches(const LogSwitches& switches);
    LogSwitches switches() const;

    // "Save Log": asks for a file and writes the whole log there; the dialog stays open. The
    // file chooser opens in the home folder, later in the folder last chosen.
    void saveLog();

private:
    OperatorLog& m_log;
    Desktop& m_desktop;
    QString m_saveFolder;
    QCheckBox* m_connectingBox = nullptr;
    QCheckBox* m_receivedDataBox = nullptr;
    QCheckBox* m_printingBox = nullptr;
};
