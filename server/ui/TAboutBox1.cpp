/*
 * Builds the fixed-size Info dialog: an icon, the product name, a version line, a service status
 * line, a rights note and a comments text on a raised panel, with one OK button that accepts.
 * Every widget sits at an absolute position, and the window cannot be resized. The version line is
 * filled once at construction. The status line stays empty until setServiceStatus is called, which
 * the main window does before each showing.
 */
#include "ui/TAboutBox1.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

TAboutBox1::TAboutBox1(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("infoBox"));
    setWindowTitle(QStringLiteral("Info"));
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(8, 8, 281, 161);

    auto* icon = new QLabel(panel);
    // The image comes from the Qt resource system; setScaledContents stretches it to the 64 by 64
    // label whatever its own size.
    icon->setPixmap(QPixmap(QStringLiteral(":/resources/pellmar.png")));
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
    // Label1 holds the service status text, set from outside through setServiceStatus.
    Label1 = new QLabel(panel);
    Label1->setObjectName(QStringLiteral("serviceStatusLabel"));
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label1->setGeometry(80, 56, 190, 16);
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
    // As the default button, OK is triggered by Enter anywhere in the dialog.
    ok->setDefault(true);
    ok->setGeometry(111, 180, 75, 25);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The size is fixed because the children are placed by absolute geometry and no layout would
    // move them.
    setFixedSize(298, 218);
    FormCreate();
}

QString TAboutBox1::versionText()
{
    // For major 1, minor 2 and patch 3 the text is "Version 1.2.3".
    return QStringLiteral("Version %1.%2.%3")
        .arg(PELLMAR_VERSION_MAJOR)
        .arg(PELLMAR_VERSION_MINOR)
        .arg(PELLMAR_VERSION_PATCH);
}

void TAboutBox1::FormCreate()
{
    m_version->setText(versionText());
}

void TAboutBox1::setServiceStatus(const QString& text)
{
    Label1->setText(text);
}
