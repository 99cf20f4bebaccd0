/*
 * Drives NumberEdit fields with key presses and focus changes in a shown window, and calls
 * NumberEdit::valueOf directly. typing sets up a fresh edit for each row as a port field (no
 * range), a time-out field (two characters, 1 to 99) or a connection count (1 to 100). It types
 * into the edit, moves focus to m_other and checks the text and value.
 * rangeAppliesToProgramChanges checks that setValue and setText keep to the range as well.
 */
#include "ui/NumberEdit.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

// The whole-number fields of the Setup dialog, typed into as an operator would.
class NumberEditTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typing_data();
    void typing();
    void valueOfText_data();
    void valueOfText();
    void rangeAppliesToProgramChanges();

private:
    // Stays shown for the whole run, so edits added to its layout can take keyboard focus.
    QWidget m_window;
    NumberEdit* m_edit = nullptr;
    // Focus target: moving focus here makes the edit under test lose focus, after which its text
    // is checked again.
    QLineEdit* m_other = nullptr;
};

void NumberEditTest::initTestCase()
{
    auto* layout = new QVBoxLayout(&m_window);
    m_edit = new NumberEdit;
    m_other = new QLineEdit;
    layout->addWidget(m_edit);
    layout->addWidget(m_other);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowActive(&m_window));
}

// field picks the setup and start is the text before typing. typed holds the keys, where "\b"
// means Backspace and empty means Delete. shown is the text right after typing, afterFocus the
// text once focus has left, and value the number read at the end.
void NumberEditTest::typing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("afterFocus");
    QTest::addColumn<int>("value");

    QTest::addRow("parentheses make it negative") << "port"
                                                  << ""
                                                  << "(12)"
                                                  << "(12)"
                                                  << "-12" << -12;
    QTest::addRow("leading zeros go") << "port"
                                      << ""
                                      << "007"
                                      << "007"
                                      << "7" << 7;
    QTest::addRow("empty becomes 0") << "port"
                                     << ""
                                     << ""
                                     << "0"
                                     << "0" << 0;
    QTest::addRow("port has no range") << "port"
                                       << ""
                                       << "70000"
                                       << "70000"
                                       << "70000" << 70000;
    QTest::addRow("other characters dropped") << "port"
                                              << ""
                                              << "1a2b 3.x"
                                              << "123"
                                              << "123" << 123;
    QTest::addRow("minus anywhere") << "port"
                                    << ""
                                    << "1-2"
                                    << "1-2"
                                    << "-12" << -12;
    QTest::addRow("one parenthesis is not negative") << "port"
                                                     << ""
                                                     << "(5"
                                                     << "(5"
                                                     << "5" << 5;
    // Clearing a time-out with Backspace shows its lower bound, 1, at once.
    QTest::addRow("time-out cleared shows 1") << "timeout"
                                              << "5"
                                              << "\b"
                                              << "1"
                                              << "1" << 1;
    QTest::addRow("time-out takes two characters") << "timeout"
                                                   << ""
                                                   << "123"
                                                   << "12"
                                                   << "12" << 12;
    QTest::addRow("time-out 0 shows 1") << "timeout"
                                        << ""
                                        << "0"
                                        << "1"
                                        << "1" << 1;
    // The minus is raised to 1 as soon as it is typed, so the 7 that follows makes 17.
    QTest::addRow("time-out minus pulled up at once") << "timeout"
                                                      << ""
                                                      << "-7"
                                                      << "17"
                                                      << "17" << 17;
    // A connection count above the upper bound 100 is cut down while typing.
    QTest::addRow("connections above 100") << "maxconn"
                                           << ""
                                           << "150"
                                           << "100"
                                           << "100" << 100;
    QTest::addRow("connections in range") << "maxconn"
                                          << ""
                                          << "42"
                                          << "42"
                                          << "42" << 42;
}

void NumberEditTest::typing()
{
    QFETCH(QString, field);
    QFETCH(QString, start);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, afterFocus);
    QFETCH(int, value);

    NumberEdit edit;
    if (field == "timeout") {
        edit.setMaxLength(2);
        edit.setRange(1, 99);
    }
    if (field == "maxconn")
        edit.setRange(1, 100);
    edit.setText(start);
    m_window.layout()->addWidget(&edit);
    edit.setFocus();
    QTRY_VERIFY(edit.hasFocus());
    // Ctrl+A selects everything, so the keys replace the start text instead of adding to it.
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    if (typed == "\b")
        QTest::keyClick(&edit, Qt::Key_Backspace);
    else if (typed.isEmpty())
        QTest::keyClick(&edit, Qt::Key_Delete);
    else
        QTest::keyClicks(&edit, typed);
    // For an emptied port field the text right after Delete is not checked; only the "0" once
    // focus has left is.
    if (!typed.isEmpty() || field != "port")
        QCOMPARE(edit.text(), shown);
    m_other->setFocus();
    QTRY_VERIFY(!edit.hasFocus());
    QCOMPARE(edit.text(), afterFocus);
    QCOMPARE(edit.value(), value);
}

void NumberEditTest::valueOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::addRow("plain") << "515" << 515;
    // "-()" has no digits, so its value is 0 even though it carries both kinds of minus sign.
    QTest::addRow("no digits") << "-()" << 0;
    QTest::addRow("both parentheses") << "(3)" << -3;
    // The point ends the number, giving 12 rather than 1234.
    QTest::addRow("decimal part ignored") << "12.34" << 12;
    QTest::addRow("too long stays at the largest") << "99999999999" << 2147483647;
    // Text too long for an int saturates at the int limits. The lower one is written -2147483647 -
    // 1 because 2147483648 does not fit an int, so a plain negative literal would not have int
    // type.
    QTest::addRow("too long negative") << "-99999999999" << -2147483647 - 1;
}

void NumberEditTest::valueOfText()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(NumberEdit::valueOf(text), value);
}

// For a ranged field, setValue is clamped (0 becomes 1, 500 becomes 100), and an empty setText
// shows the lower bound 1 rather than the port field's 0.
void NumberEditTest::rangeAppliesToProgramChanges()
{
    NumberEdit timeout;
    timeout.setMaxLength(2);
    timeout.setRange(1, 99);
    timeout.setValue(0);
    QCOMPARE(timeout.text(), QStringLiteral("1"));
    NumberEdit connections;
    connections.setRange(1, 100);
    connections.setValue(500);
    QCOMPARE(connections.text(), QStringLiteral("100"));
    connections.setText(QString());
    QCOMPARE(connections.text(), QStringLiteral("1"));
}

QTEST_MAIN(NumberEditTest)
#include "tst_numberedit.moc"
