#include "ui/TForm1.h"

#include "core/ServerCore.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>

namespace {

// Client text is bytes: shown as UTF-8 where it is valid, else as Latin-1.
QString shown(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter) && !bytes.contains("\xef\xbf\xbd"))
        return QString::fromLatin1(bytes);
    return text;
}

} // namespace

TForm1::TForm1(ServerCore& core, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), m_core(core), m_arguments(arguments)
{
    setWindowTitle(QStringLiteral("Pellmar"));
    buildControls();
    connect(&m_core.log(), &OperatorLog::lineAppended, this,
            [this](const QByteArray& line) { Memo1->appendPlainText(shown(line)); });
    connect(&m_core, &ServerCore::printersChanged, this, &TForm1::rebuildPrinters);
    connect(&m_core, &ServerCore::jobsChanged, this, &TForm1::rebuildJobs);
    connect(&m_core, &ServerCore::connectionsChanged, this, &TForm1::rebuildConnections);
    connect(&m_core, &ServerCore::sessionCountChanged, this,
            [this](int count) { Label1->setText(QString::number(count)); });
}

TForm1::~TForm1() = default;

void TForm1::buildControls()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* printersLabel = new QLabel(QStringLiteral("&Printers"), central);
    printersLabel->setGeometry(16, 0, 193, 16);
    ListBox1 = new QListWidget(central);
    ListBox1->setObjectName(QStringLiteral("printersList"));
    ListBox1->setGeometry(16, 16, 193, 97);
    printersLabel->setBuddy(ListBox1);
    auto* logLabel = new QLabel(QStringLiteral("&Log"), central);
    logLabel->setGeometry(16, 128, 193, 16);
    Memo1 = new QPlainTextEdit(central);
    Memo1->setObjectName(QStringLiteral("logPane"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setMaximumBlockCount(int(OperatorLog::DefaultMaxLines));
    Memo1->setGeometry(16, 144, 193, 153);
    logLabel->setBuddy(Memo1);
    auto* jobsLabel = new QLabel(QStringLiteral("&Jobs"), central);
    jobsLabel->setGeometry(232, 0, 193, 16);
    ListBox2 = new QListWidget(central);
    ListBox2->setObjectName(QStringLiteral("jobsList"));
    ListBox2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox2->setGeometry(232, 16, 193, 153);
    jobsLabel->setBuddy(ListBox2);
    auto* connectionsLabel = new QLabel(QStringLiteral("Connections"), central);
    connectionsLabel->setGeometry(232, 184, 193, 16);
    ListBox3 = new QListWidget(central);
    ListBox3->setObjectName(QStringLiteral("connectionsList"));
    ListBox3->setFocusPolicy(Qt::NoFocus);
    ListBox3->setGeometry(232, 200, 193, 97);
    Label1 = new QLabel(QStringLiteral("0"), central);
    Label1->setObjectName(QStringLiteral("sessionCountLabel"));
    Label1->setGeometry(112, 304, 60, 16);
    setFixedSize(444, 325);
}

bool TForm1::FormCreate()
{
    if (!m_core.startUp())
        return false;
    if (ListBox1->count() > 0)
        ListBox1->setCurrentRow(0);
    for (const QString& argument : m_arguments) {
        if (argument == QLatin1String("hide"))
            m_hideFlag = true;
        if (argument == QLatin1String("protect"))
            m_protectFlag = true;
    }
    m_serviceStatus = QStringLiteral("No Win9X");
    return true;
}

void TForm1::FormDestroy() {}

void TForm1::rebuildPrinters()
{
    ListBox1->clear();
    ListBox1->addItems(m_core.printersSnapshot());
}

void TForm1::rebuildJobs()
{
    ListBox2->clear();
    for (const JobEntry& entry : m_core.jobs().entries())
        ListBox2->addItem(shown(entry.key));
}

void TForm1::rebuildConnections()
{
    ListBox3->clear();
    for (const QByteArray& line : m_core.connectionLines())
        ListBox3->addItem(shown(line));
}
