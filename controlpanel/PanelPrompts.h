#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The modal questions the control panel puts to the operator. The window fills in the
// standard dialogs for whatever is left empty; tests answer them instead.
struct PanelPrompts
{
    // A message box with the error icon and an OK button.
    std::function<void(const QString& title, const QString& text)> showError;
    // The file-open dialog for the server program, opened in folder with proposed as the file
    // name; the chosen path, or nothing when the operator cancels.
    std::function<std::optional<QString>(const QString& folder, const QString& proposed)>
        chooseServerProgram;

    // These prompts with the standard dialogs, owned by parent, where a member is empty.
    PanelPrompts completed(QWidget* parent) const;
};
