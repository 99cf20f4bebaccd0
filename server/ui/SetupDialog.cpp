/*
 * A settings dialog whose two pages showPage reduces to one visible page. The general page edits
 * the spool directory, allowed hosts, port, timeout and connection limit through setGeneral and
 * general(). The printer page edits the single printer line held in printerLine. Each show refills
 * the lists from m_sources and spreads printerLine over the controls. OK runs the visible page's
 * checks and, when they pass, writes the composed line back into printerLine and accepts, while
 * done records in confirmed whether the dialog ended accepted.
 */
#include "ui/SetupDialog.h"

#include "config/NameRules.h"
#include "config/PrinterEntry.h"
#include "spool/LocalPorts.h"
#include "spool/SystemPrinters.h"
#include "ui/Desktop.h"
#include "ui/HelpFile.h"
#include "ui/NumberEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The caption's mnemonic, the letter after "&", moves the focus to the buddy widget.
QLabel* buddyLabel(const QString& caption, QWidget* buddy)
{
    auto* label = new QLabel(caption);
    label->setBuddy(buddy);
    return label;
}

// Sets the tool tip only for a non-empty hint, and returns the widget so that creating and naming
// fit in one expression.
template <typename Widget>
Widget* named(Widget* widget, const char* name, const QString& hint = QString())
{
    widget->setObjectName(QLatin1String(name));
    if (!hint.isEmpty())
        widget->setToolTip(hint);
    return widget;
}

} // namespace

SetupDialog::SetupDialog(Desktop& desktop, QWidget* parent)
    : QDialog(parent),
      m_desktop(desktop), m_sources{&SystemPrinters::names, [] { return LocalPorts::devices(); }}
{
    setWindowTitle(QStringLiteral("Setup"));
    setObjectName(QStringLiteral("setupDialog"));
    m_tabs = named(new QTabWidget, "pages");
    m_generalPage = buildGeneralPage();
    m_printerPage = buildPrinterPage();
    m_tabs->addTab(m_generalPage, QStringLiteral("General"));
    m_tabs->addTab(m_printerPage, QStringLiteral("Printer"));

    m_okButton = named(new QPushButton(QStringLiteral("OK")), "okButton");
    auto* cancelButton = named(new QPushButton(QStringLiteral("Cancel")), "cancelButton");
    auto* helpButton = named(new QPushButton(QStringLiteral("&Help")), "helpButton");
    connect(m_okButton, &QPushButton::clicked, this, &SetupDialog::okClicked);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpButton, &QPushButton::clicked, this, &SetupDialog::openHelp);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, &SetupDialog::openHelp);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancelButton);
    buttons->addWidget(helpButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    setFixedSize(427, 372);
    // Enter then triggers OK; makeDefault moves the default among OK, Add and Remove as the
    // operator works with the hosts.
    makeDefault(m_okButton);
}

QWidget* SetupDialog::buildGeneralPage()
{
    auto* page = named(new QWidget, "generalPage");
    m_spoolDirEdit =
        named(new QLineEdit, "spoolDirEdit", QStringLiteral("Enter a directory as c:\\lpdspool."));
    m_hostEdit = named(new QLineEdit, "hostEdit", QStringLiteral("Enter IP numbers!"));
    m_hostsList = named(new QListWidget, "hostsList");
    m_addButton = named(new QPushButton(QStringLiteral("&Add")), "addHostButton");
    m_removeButton = named(new QPushButton(QStringLiteral("&Remove")), "removeHostButton");
    m_portEdit = named(new NumberEdit, "portEdit", QStringLiteral("Enter port (515, usually)"));
    m_timeoutEdit = named(new NumberEdit, "timeoutEdit");
    // Two characters together with the 1..99 range; setRange at once pulls the empty initial text
    // up to "1".
    m_timeoutEdit->setMaxLength(2);
    m_timeoutEdit->setRange(1, 99);
    m_maxConnEdit = named(new NumberEdit, "maxConnEdit");
    m_maxConnEdit->setRange(1, 100);

    // While a host is being typed, Enter adds it, and after a click in the list Enter removes the
    // selection; addHost and removeHost hand the default back to OK.
    connect(m_hostEdit, &QLineEdit::textEdited, this, [this] { makeDefault(m_addButton); });
    connect(m_hostsList, &QListWidget::itemClicked, this, [this] { makeDefault(m_removeButton); });
    connect(m_addButton, &QPushButton::clicked, this, &SetupDialog::addHost);
    connect(m_removeButton, &QPushButton::clicked, this, &SetupDialog::removeHost);

    auto* hostButtons = new QVBoxLayout;
    hostButtons->addWidget(m_addButton);
    hostButtons->addWidget(m_removeButton);
    hostButtons->addStretch();
    auto* hosts = new QHBoxLayout;
    hosts->addWidget(m_hostsList);
    hosts->addLayout(hostButtons);
    auto* form = new QFormLayout(page);
    form->addRow(buddyLabel(QStringLiteral("&Spool Directory"), m_spoolDirEdit), m_spoolDirEdit);
    form->addRow(buddyLabel(QStringLiteral("&Host"), m_hostEdit), m_hostEdit);
    form->addRow(buddyLabel(QStringLiteral("A&llowed Hosts"), m_hostsList), hosts);
    form->addRow(buddyLabel(QStringLiteral("&Port to listen on"), m_portEdit), m_portEdit);
    form->addRow(buddyLabel(QStringLiteral("&Timeout (Minutes)"), m_timeoutEdit), m_timeoutEdit);
    form->addRow(buddyLabel(QStringLiteral("&Max. Connections"), m_maxConnEdit), m_maxConnEdit);
    setTabOrder(m_spoolDirEdit, m_hostEdit);
    setTabOrder(m_hostEdit, m_hostsList);
    setTabOrder(m_hostsList, m_addButton);
    setTabOrder(m_addButton, m_removeButton);
    setTabOrder(m_removeButton, m_portEdit);
    setTabOrder(m_portEdit, m_timeoutEdit);
    setTabOrder(m_timeoutEdit, m_maxConnEdit);
    return page;
}

QWidget* SetupDialog::buildPrinterPage()
{
    auto* page = named(new QWidget, "printerPage");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(buildPrinterGroup());
    layout->addWidget(buildWindowsGroup());
    layout->addStretch();
    return page;
}

QWidget* SetupDialog::buildPrinterGroup()
{
    auto* group = new QGroupBox(QStringLiteral("LPD Printer Setup"));
    m_nameEdit = named(new QLineEdit, "printerNameEdit",
                       QStringLiteral("This is the name for the remote computer."));
    m_commandEdit =
        named(new QLineEdit, "printCommandEdit", QStringLiteral("See help for details!"));
    m_commandLabel = buddyLabel(QStringLiteral("&Print Command"), m_commandEdit);
    m_printingDisabledBox =
        named(new QCheckBox(QStringLiteral("Printing &Disabled")), "printingDisabledBox",
              QStringLiteral("Don't print jobs (store them)."));
    m_spoolingDisabledBox = named(new QCheckBox(QStringLiteral("Sp&ooling Disabled")),
                                  "spoolingDisabledBox", QStringLiteral("Don't recieve jobs."));
    m_rawBox = named(new QCheckBox(QStringLiteral(
                         "print raw directly to win printer or local port or SMB path:")),
                     "rawBox");
    m_rawTargetCombo =
        named(new QComboBox, "rawTargetCombo", QStringLiteral("Check \"print raw\" first!"));
    // Editable so that an unlisted target can be typed; NoInsert keeps typed text out of the list,
    // which lets rawItemPicked tell a picked item from typed text.
    m_rawTargetCombo->setEditable(true);
    m_rawTargetCombo->setInsertPolicy(QComboBox::NoInsert);
    m_rawTargetCombo->setCompleter(nullptr);
    // clicked comes only from the operator, so setChecked in fill does not reach setRawMode;
    // spreadPrinterLine calls it itself.
    connect(m_rawBox, &QCheckBox::clicked, this, &SetupDialog::setRawMode);

    auto* form = new QFormLayout(group);
    form->addRow(buddyLabel(QStringLiteral("&LPD Printer Name"), m_nameEdit), m_nameEdit);
    form->addRow(m_commandLabel, m_commandEdit);
    form->addRow(m_printingDisabledBox);
    form->addRow(m_spoolingDisabledBox);
    form->addRow(m_rawBox);
    form->addRow(m_rawTargetCombo);
    setTabOrder(m_nameEdit, m_commandEdit);
    setTabOrder(m_commandEdit, m_printingDisabledBox);
    setTabOrder(m_printingDisabledBox, m_spoolingDisabledBox);
    setTabOrder(m_spoolingDisabledBox, m_rawBox);
    setTabOrder(m_rawBox, m_rawTargetCombo);
    return group;
}

QWidget* SetupDialog::buildWindowsGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Windows"));
    m_availablePrintersCombo = named(new QComboBox, "availablePrintersCombo",
                                     QStringLiteral("For your information only!"));
    auto* setupButton = named(new QPushButton(QStringLiteral("&Setup...")), "printerSetupButton",
                              QStringLiteral("For easy access only."));
    // Only the operator's choice counts; the selection made while filling is none.
    connect(m_availablePrintersCombo, &QComboBox::activated, this,
            [this](int index) { m_setupPrinter = m_availablePrintersCombo->itemText(index); });
    // Uses the printer the operator last activated, which fill does not reset.
    connect(setupButton, &QPushButton::clicked, this,
            [this] { m_desktop.printerSetup(this, m_setupPrinter); });
    auto* form = new QFormLayout(group);
    form->addRow(buddyLabel(QStringLiteral("&Available Printers"), m_availablePrintersCombo),
                 m_availablePrintersCombo);
    form->addRow(setupButton);
    return group;
}

void SetupDialog::setSources(Sources sources)
{
    m_sources = std::move(sources);
}

// isPrinterMode and checksPass go by which tab is visible; without a call both tabs stay visible
// and isPrinterMode reports true.
void SetupDialog::showPage(Page page)
{
    const int general = m_tabs->indexOf(m_generalPage);
    const int printer = m_tabs->indexOf(m_printerPage);
    m_tabs->setTabVisible(general, page == Page::General);
    m_tabs->setTabVisible(printer, page == Page::Printer);
    m_tabs->setCurrentIndex(page == Page::General ? general : printer);
}

bool SetupDialog::isPrinterMode() const
{
    return m_tabs->isTabVisible(m_tabs->indexOf(m_printerPage));
}

// Timeout and connection limit pass through setValue and are clamped, so a timeout of 0 shows as
// 1; the port goes in as plain text with no range.
void SetupDialog::setGeneral(const GeneralPage& page)
{
    m_hostsList->clear();
    m_hostsList->addItems(page.hosts);
    m_spoolDirEdit->setText(page.spoolDir);
    m_timeoutEdit->setValue(page.timeout);
    m_maxConnEdit->setValue(page.maxConn);
    m_portEdit->setText(page.port);
}

SetupDialog::GeneralPage SetupDialog::general() const
{
    GeneralPage page;
    page.spoolDir = m_spoolDirEdit->text();
    for (int row = 0; row < m_hostsList->count(); ++row)
        page.hosts.append(m_hostsList->item(row)->text());
    page.port = m_portEdit->text();
    page.timeout = m_timeoutEdit->value();
    page.maxConn = m_maxConnEdit->value();
    return page;
}

void SetupDialog::showEvent(QShowEvent* event)
{
    // Filling before the base show makes each opening start from fresh lists and the current
    // printerLine, dropping the edits of an earlier cancelled run.
    fill();
    QDialog::showEvent(event);
}

void SetupDialog::fill()
{
    QStringList printers;
    for (const QByteArray& name : m_sources.systemPrinters())
        printers.append(QString::fromUtf8(name));
    m_availablePrintersCombo->clear();
    m_availablePrintersCombo->addItems(printers);
    m_rawTargetCombo->clear();
    m_rawTargetCombo->addItems(printers);
    for (const QString& port : m_sources.localPorts())
        m_rawTargetCombo->addItem(QStringLiteral("local port ") + port);
    // No raw target is selected and the combo stays disabled unless spreadPrinterLine finds a raw
    // target.
    m_rawTargetCombo->setCurrentIndex(-1);
    m_rawTargetCombo->setEnabled(false);
    m_nameEdit->clear();
    m_commandEdit->clear();
    m_hostEdit->clear();
    m_printingDisabledBox->setChecked(false);
    m_spoolingDisabledBox->setChecked(false);
    m_rawBox->setChecked(false);
    makeDefault(m_okButton);
    spreadPrinterLine();
    if (m_availablePrintersCombo->count() > 0)
        m_availablePrintersCombo->setCurrentIndex(0);
}

void SetupDialog::spreadPrinterLine()
{
    // The line is a name, optionally led by one flag character ("-" printing off, "|" spooling
    // off, "+" both), then blanks or tabs, then a print command or "|" and a raw target. For
    // example, "+lp1 |T" checks both boxes, names lp1 and sets the raw target T, and "-lp1 cmd"
    // checks only Printing Disabled and fills the command.
    const QString& line = printerLine;
    qsizetype at = 0;
    QString name;
    for (; at < line.size() && !PrinterEntry::isBlankOrTab(line.at(at)); ++at) {
        const QChar c = line.at(at);
        if (at == 0 && (c == u'-' || c == u'+'))
            m_printingDisabledBox->setChecked(true);
        if (at == 0 && (c == u'|' || c == u'+'))
            m_spoolingDisabledBox->setChecked(true);
        // A flag character counts only at the start; anywhere else it becomes part of the name.
        if (at > 0 || (c != u'-' && c != u'+' && c != u'|'))
            name.append(c);
    }
    m_nameEdit->setText(name);
    while (at < line.size() && PrinterEntry::isBlankOrTab(line.at(at)))
        ++at;
    // A line with only a name leaves the command empty and raw mode as fill set it.
    if (at >= line.size())
        return;
    const bool raw = line.at(at) == u'|';
    m_rawBox->setChecked(raw);
    setRawMode(raw);
    if (!raw) {
        m_commandEdit->setText(line.mid(at));
        return;
    }
    const QString target = line.mid(at + 1);
    // MatchFixedString ignores case; a target that is not in the list leaves no item selected and
    // is shown as edit text, which rawItemPicked then treats as typed.
    const int item = m_rawTargetCombo->findText(target, Qt::MatchFixedString);
    m_rawTargetCombo->setCurrentIndex(item);
    if (item < 0)
        m_rawTargetCombo->setEditText(target);
}

void SetupDialog::setRawMode(bool raw)
{
    m_commandEdit->setEnabled(!raw);
    m_commandLabel->setEnabled(!raw);
    m_rawTargetCombo->setEnabled(raw);
}

// True only when the shown text is the selected item's own text, so an item altered by hand counts
// as typed.
bool SetupDialog::rawItemPicked() const
{
    const int index = m_rawTargetCombo->currentIndex();
    return index >= 0 && m_rawTargetCombo->currentText() == m_rawTargetCombo->itemText(index);
}

// The reverse of spreadPrinterLine: the flag character, the name, then a blank and the command, or
// " |" and the raw target. With both boxes checked and raw target T, the result is "+name |T".
QString SetupDialog::composePrinterLine() const
{
    const bool printingOff = m_printingDisabledBox->isChecked();
    const bool spoolingOff = m_spoolingDisabledBox->isChecked();
    QString line;
    if (printingOff && spoolingOff)
        line = QStringLiteral("+");
    else if (printingOff)
        line = QStringLiteral("-");
    else if (spoolingOff)
        line = QStringLiteral("|");
    line += m_nameEdit->text();
    if (m_rawBox->isChecked())
        return line + QStringLiteral(" |") + m_rawTargetCombo->currentText();
    return line + u' ' + m_commandEdit->text();
}

void SetupDialog::okClicked()
{
    // A failed check has already shown its error, and the dialog stays open with the input as it
    // was.
    if (!checksPass())
        return;
    // printerLine changes only here, so Cancel leaves the caller's line untouched.
    printerLine = composePrinterLine();
    accept();
}

bool SetupDialog::checksPass()
{
    return isPrinterMode() ? printerChecksPass() : generalChecksPass();
}

bool SetupDialog::printerChecksPass()
{
    if (!NameRules::isLegalPrinterName(m_nameEdit->text())) {
        error(QStringLiteral("Illegal LPD printer name"));
        return false;
    }
    // A listed item needs no check; only a typed target is validated and warned about.
    if (!m_rawBox->isChecked() || rawItemPicked())
        return true;
    if (!NameRules::isLegalTypedTarget(m_rawTargetCombo->currentText())) {
        error(QStringLiteral("Illegal Win queue/port name"));
        return false;
    }
    // The warning does not stop the OK; the line is accepted after it.
    m_desktop.message(this, QMessageBox::Warning, QStringLiteral("Warning"),
                      QStringLiteral("You have entered a port/path manually. Make sure the "
                                     "host/printer exists, or problems may happen."));
    return true;
}

bool SetupDialog::generalChecksPass()
{
    const QString folder = m_spoolDirEdit->text();
    // One new folder may be made; its parent must be there already.
    const bool usable = !folder.isEmpty() && !NameRules::containsDeviceWord(folder) &&
                        (QDir(folder).exists() || QDir().mkdir(folder));
    if (!usable)
        error(QStringLiteral("Error creating path"));
    return usable;
}

void SetupDialog::addHost()
{
    const QString host = m_hostEdit->text();
    if (NameRules::isStorableHost(host)) {
        // A host already in the list is added again.
        m_hostsList->addItem(host);
    } else {
        error(QStringLiteral("This host entry cannot be stored: it must not be empty, begin "
                             "with a blank, or be one of the words SPOOLDIR, PORT, TIMEOUT, "
                             "MAXCONN, LOGGING, PRINTERS and HOSTS."));
    }
    makeDefault(m_okButton);
}

void SetupDialog::removeHost()
{
    const QList<QListWidgetItem*> selected = m_hostsList->selectedItems();
    // Only the first selected host is removed; deleting a QListWidgetItem takes it out of its
    // list.
    if (!selected.isEmpty())
        delete selected.constFirst();
    makeDefault(m_okButton);
}

void SetupDialog::openHelp()
{
    // The help context follows the current tab, which after showPage is the visible one.
    const bool printer = m_tabs->currentWidget() == m_printerPage;
    HelpFile::show(
        m_desktop, this,
        HelpFile::anchorFor(printer ? HelpFile::PrinterContext : HelpFile::GeneralContext));
}

void SetupDialog::makeDefault(QPushButton* button)
{
    // Afterwards, exactly one of the three buttons is the default when button is one of them.
    for (QPushButton* candidate : {m_okButton, m_addButton, m_removeButton})
        candidate->setDefault(candidate == button);
}

void SetupDialog::error(const QString& text)
{
    m_desktop.message(this, QMessageBox::Critical, QStringLiteral("Error"), text);
}

void SetupDialog::done(int result)
{
    // Accept, reject, Escape and the close button all end here, so confirmed holds for every way
    // out.
    confirmed = result == QDialog::Accepted;
    QDialog::done(result);
}
