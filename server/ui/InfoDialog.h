#pragma once

#include <QDialog>

class QLabel;

// The Info box: program name, version, whether the server runs as a service, rights and
// contact. Made once at start; the version text is set then and never read again.
class InfoDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InfoDialog)

public:
    explicit InfoDialog(QWidget* parent = nullptr);

    void setServiceStatus(const QString& text);
    static QString versionText();

private:
    void showVersion();

    QLabel* m_version = nullptr;
    QLabel* m_serviceStatusLabel = nullptr;
};
