/*
 * Fills whatever members of a PanelPrompts copy are empty with lambdas that capture the parent
 * widget and open a Qt message box or file dialog. Members that are already set, such as answers a
 * test supplies, pass through unchanged.
 */
#include "PanelPrompts.h"

#include "ServerProgram.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

void showErrorBox(QWidget* parent, const QString& title, const QString& text)
{
    // exec() runs a modal loop, so the call returns only once the operator closes the box.
    QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent).exec();
}

// Lists only files named like the server; both the folder and the file must exist.
std::optional<QString> chooseFile(QWidget* parent, const QString& folder, const QString& proposed)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(
        QStringLiteral("pellmar (%1)").arg(QLatin1String(ServerProgram::FileName)));
    dialog.setDirectory(folder);
    dialog.selectFile(proposed);
    // A rejected dialog and an empty selection both count as a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace

PanelPrompts PanelPrompts::completed(QWidget* parent) const
{
    // The work is done on a copy, so the caller's prompts stay as they were and the method can be
    // const.
    PanelPrompts prompts = *this;
    if (!prompts.showError)
        prompts.showError = [parent](const QString& title, const QString& text) {
            showErrorBox(parent, title, text);
        };
    if (!prompts.chooseServerProgram)
        prompts.chooseServerProgram = [parent](const QString& folder, const QString& proposed) {
            return chooseFile(parent, folder, proposed);
        };
    return prompts;
}
