#pragma once

#include <QByteArrayList>
#include <QDialog>
#include <QStringList>

#include <functional>

class Desktop;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class NumberEdit;

// The Setup dialog: the server's general settings on one page, one printer line on the
// other. The caller shows one page at a time, runs the dialog and, when confirmed, takes
// the results; the dialog stores nothing itself.
class SetupDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetupDialog)

public:
    enum class Page
    {
        General,
        Printer
    };

    // The values of the General page, as the caller hands them in and takes them back.
    struct GeneralPage
    {
        QString spoolDir;
        QStringList hosts;
        QString port;
        int timeout = 1;
        int maxConn = 10;
    };

    // Where the printer choices come from: the system's printers and the local ports.
    struct Sources
    {
        std::function<QByteArrayList()> systemPrinters;
        std::function<QStringList()> localPorts;
    };

    explicit SetupDialog(Desktop& desktop, QWidget* parent = nullptr);

    // Printer mode: the line spread over the Printer page when shown, composed anew on OK.
    QString printerLine;
    // True when last closed by an OK whose checks passed.
    bool confirmed = false;

    void showPage(Page page);
    bool isPrinterMode() const;
    void setGeneral(const GeneralPage& page);
    GeneralPage general() const;
    void setSources(Sources sources);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildGeneralPage();
    QWidget* buildPrinterPage();
    QWidget* buildPrinterGroup();
    QWidget* buildWindowsGroup();
    void fill();
    void spreadPrinterLine();
    void setRawMode(bool raw);
    bool rawItemPicked() const;
    QString composePrinterLine() const;
    void okClicked();
    bool checksPass();
    bool printerChecksPass();
    bool generalChecksPass();
    void addHost();
    void removeHost();
    void openHelp();
    void makeDefault(QPushButton* button);
    void error(const QString& text);

    Desktop& m_desktop;
    Sources m_sources;
    QString m_setupPrinter;

    QTabWidget* m_tabs = nullptr;
    QWidget* m_generalPage = nullptr;
    QWidget* m_printerPage = nullptr;
    QLineEdit* m_spoolDirEdit = nullptr;
    QLineEdit* m_hostEdit = nullptr;
    QListWidget* m_hostsList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    NumberEdit* m_portEdit = nullptr;
    NumberEdit* m_timeoutEdit = nullptr;
    NumberEdit* m_maxConnEdit = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QLabel* m_commandLabel = nullptr;
    QLineEdit* m_commandEdit = nullptr;
    QCheckBox* m_printingDisabledBox = nullptr;
    QCheckBox* m_spoolingDisabledBox = nullptr;
    QCheckBox* m_rawBox = nullptr;
    QComboBox* m_rawTargetCombo = nullptr;
    QComboBox* m_availablePrintersCombo = nullptr;
    QPushButton* m_okButton = nullptr;
};
