/*
 * Provides the Extended Log dialog, which edits three optional log switches and saves the operator
 * log to a text file. The caller loads the current switches with setSwitches before exec and reads
 * them back with switches() after OK, so the dialog keeps no switch state of its own beyond its
 * check boxes. Save Log runs while the dialog stays open: it asks for a path through Desktop,
 * confirms any overwrite and hands the path to OperatorLog::saveToFile. m_saveFolder starts at the
 * home folder and carries the last chosen folder into the next save.
 */
#include "ui/ExtendedLogDialog.h"

#include "log/OperatorLog.h"
#include "ui/Desktop.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Gives the box an object name, so it can be found by name with findChild.
QCheckBox* checkBox(const QString& caption, const char* name)
{
    auto* box = new QCheckBox(caption);
    box->setObjectName(QLatin1String(name));
    return box;
}

QPushButton* button(const QString& caption, const char* name)
{
    auto* pushButton = new QPushButton(caption);
    pushButton->setObjectName(QLatin1String(name));
    return pushButton;
}

} // namespace

ExtendedLogDialog::ExtendedLogDialog(OperatorLog& log, Desktop& desktop, QWidget* parent)
    : QDialog(parent), m_log(log), m_desktop(desktop), m_saveFolder(QDir::homePath())
{
    // Every widget built here gets a fixed object name, so each can be looked up by name.
    setObjectName(QStringLiteral("extendedLogDialog"));
    setWindowTitle(QStringLiteral("Extended Log"));
    // Standard messages cannot be switched off, so this box is shown checked and disabled and is
    // not part of LogSwitches.
    auto* standard = checkBox(QStringLiteral("Standard Messages"), "standardBox");
    standard->setChecked(true);
    standard->setEnabled(false);
    m_connectingBox = checkBox(QStringLiteral("Connecting"), "connectingBox");
    m_receivedDataBox = checkBox(QStringLiteral("Received Data"), "receivedDataBox");
    m_printingBox = checkBox(QStringLiteral("Printing"), "printingBox");
    auto* frame = new QGroupBox;
    auto* boxes = new QVBoxLayout(frame);
    boxes->addWidget(new QLabel(QStringLiteral("Select Debug Messages:")));
    // The box order here is the order on screen, with the label above them all.
    for (QCheckBox* box : {standard, m_connectingBox, m_receivedDataBox, m_printingBox})
        boxes->addWidget(box);

    auto* ok = button(QStringLiteral("OK"), "okButton");
    ok->setDefault(true);
    auto* cancel = button(QStringLiteral("Cancel"), "cancelButton");
    auto* save = button(QStringLiteral("Save Log"), "saveLogButton");
    // OK and Cancel only close the dialog with Accepted or Rejected; applying the switches is left
    // to the caller.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &ExtendedLogDialog::saveLog);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* pushButton : {ok, cancel, save})
        buttons->addWidget(pushButton);
    buttons->addStretch();

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
    // SetFixedSize keeps the dialog at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ExtendedLogDialog::setSwitches(const LogSwitches& switches)
{
    // The standard box is not touched; only the three optional switches are loaded.
    m_connectingBox->setChecked(switches.connecting);
    m_receivedDataBox->setChecked(switches.receivedData);
    m_printingBox->setChecked(switches.printing);
}

LogSwitches ExtendedLogDialog::switches() const
{
    // The values are given in LogSwitches' field order: connecting, receivedData, printing.
    return {m_connectingBox->isChecked(), m_receivedDataBox->isChecked(),
            m_printingBox->isChecked()};
}

void ExtendedLogDialog::saveLog()
{
    QString path = m_desktop.saveFileName(this, QStringLiteral("Save Logfile To"), m_saveFolder,
                                          QStringLiteral("Textfile (*.txt);;All files (*)"));
    // An empty path means the chooser was cancelled, and nothing changes, not even the remembered
    // folder.
    if (path.isEmpty())
        return;
    // The folder is remembered before the suffix step and before any refused overwrite, so a
    // cancelled replace still opens the next chooser there.
    m_saveFolder = QFileInfo(path).absolutePath();
    // A name without a suffix gets ".txt", so "report" becomes "report.txt", while "report.log"
    // stays as it is. The overwrite check below sees the final name.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".txt");
    if (QFileInfo::exists(path) &&
        !m_desktop.question(this, QStringLiteral("Save Logfile To"),
                            QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                .arg(QFileInfo(path).fileName())))
        return;
    QString error;
    // The message shows the absolute path with native separators, followed by the reason
    // saveToFile put into error.
    if (!m_log.saveToFile(path, &error))
        m_desktop.message(
            this, QMessageBox::Critical, QStringLiteral("Error"),
            QStringLiteral("Cannot write %1: %2")
                .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), error));
}
