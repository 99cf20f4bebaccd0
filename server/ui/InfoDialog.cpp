/*
 * Builds the fixed-size Info box from absolutely placed widgets on a raised panel: icon, program
 * name, version, service status, rights and contact line. The version text is filled once in the
 * constructor from the PELLMAR_VERSION_* values. The service status label starts empty; the owner
 * fills it through setServiceStatus before showing the box. OK only accepts the dialog.
 */
#include "ui/InfoDialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

InfoDialog::InfoDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("infoDialog"));
    setWindowTitle(QStringLiteral("Info"));
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // The labels below are children of the panel, so their geometries are in the panel's
    // coordinates, starting 8 pixels inside the dialog.
    panel->setGeometry(8, 8, 281, 161);

    auto* icon = new QLabel(panel);
    icon->setPixmap(QPixmap(QStringLiteral(":/resources/pellmar.png")));
    // The scaled pixmap is stretched to the 64 by 64 label, whatever the image's own size.
    icon->setScaledContents(true);
    icon->setGeometry(8, 8, 64, 64);
    auto* productName = new QLabel(QStringLiteral("Pellmar"), panel);
    productName->setObjectName(QStringLiteral("productName"));
    productName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    productName->setGeometry(144, 16, 123, 16);
    m_version = new QLabel(panel);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_version->setGeometry(144, 40, 123, 16);
    m_serviceStatusLabel = new QLabel(panel);
    m_serviceStatusLabel->setObjectName(QStringLiteral("serviceStatusLabel"));
    m_serviceStatusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // This label starts further left and is wider than the name and version labels, so a longer
    // status text fits while staying right-aligned to the same edge.
    m_serviceStatusLabel->setGeometry(80, 56, 190, 16);
    auto* rights = new QLabel(QStringLiteral("Free software; no warranty."), panel);
    rights->setObjectName(QStringLiteral("rightsLabel"));
    rights->setGeometry(8, 80, 265, 16);
    auto* comments = new QLabel(
        QStringLiteral("Questions and reports: the Pellmar project's issue tracker."), panel);
    comments->setObjectName(QStringLiteral("commentsLabel"));
    comments->setWordWrap(true);
    comments->setGeometry(8, 104, 265, 48);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    ok->setGeometry(111, 180, 75, 25);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // A fixed size matches the hand-placed geometry: the OK button ends at y 205 and the dialog is
    // 218 high.
    setFixedSize(298, 218);
    showVersion();
}

// Static, so the text can be had without a dialog. For example, values 1, 2 and 3 give "Version
// 1.2.3".
QString InfoDialog::versionText()
{
    return QStringLiteral("Version %1.%2.%3")
        .arg(PELLMAR_VERSION_MAJOR)
        .arg(PELLMAR_VERSION_MINOR)
        .arg(PELLMAR_VERSION_PATCH);
}

void InfoDialog::showVersion()
{
    m_version->setText(versionText());
}

// Sets only the label text; what it says is left to the caller, which sets it before each showing.
void InfoDialog::setServiceStatus(const QString& text)
{
    m_serviceStatusLabel->setText(text);
}
