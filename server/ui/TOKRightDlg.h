#pragma once

#include "log/LogCategory.h"

#include <QDialog>

class Desktop;
class OperatorLog;
class QCheckBox;

// The Extended Log dialog: which optional lines the log takes, and saving the log to a
// text file. The caller applies the switches after OK.
class TOKRightDlg final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TOKRightDlg)

public:
    TOKRightDlg(OperatorLog& log, Desktop& desktop, QWidget* parent = nullptr);

    void setSwitches(const LogSwitches& switches);
    LogSwitches switches() const;

    // "Save Log": asks for a file and writes the whole log there; the dialog stays open.
    void Button1Click();

private:
    OperatorLog& m_log;
    Desktop& m_desktop;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
};
