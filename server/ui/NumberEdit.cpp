/*
 * A line edit for whole numbers: key presses filter what can be typed, valueOf reads a number out
 * of any text, and each textChanged is pulled into the range once setRange has turned enforcement
 * on. Gaining or losing the focus rewrites the text in its plain form, so "(12)" becomes "-12".
 */
#include "ui/NumberEdit.h"

#include <QKeyEvent>
#include <QLocale>

#include <limits>

namespace {

bool isTypedCharacter(const QString& text)
{
    return text.size() == 1 && text.at(0).isPrint();
}

bool isTaken(QChar c)
{
    return c.isDigit() || c == u'-' || c == u'(' || c == u')';
}

} // namespace

NumberEdit::NumberEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &NumberEdit::enforceRange);
}

int NumberEdit::valueOf(const QString& text)
{
    const QChar separator = QLocale().decimalPoint().at(0);
    // The cap is one above int's maximum so that a negative value can still reach int's minimum
    // after the sign is applied.
    qint64 magnitude = 0;
    for (QChar c : text) {
        if (c == separator)
            break;
        if (c < u'0' || c > u'9')
            continue;
        // A long row of digits stays at the largest value instead of overflowing.
        magnitude = qMin<qint64>(magnitude * 10 + (c.unicode() - u'0'),
                                 qint64(std::numeric_limits<int>::max()) + 1);
    }
    // "1-2" gives -12 and "(7)" gives -7, while digits after the decimal separator are dropped, so
    // "12.5" gives 12.
    const bool negative = text.contains(u'-') || (text.contains(u'(') && text.contains(u')'));
    const qint64 value = negative ? -magnitude : magnitude;
    return int(qBound(qint64(std::numeric_limits<int>::min()), value,
                      qint64(std::numeric_limits<int>::max())));
}

int NumberEdit::value() const
{
    return valueOf(text());
}

void NumberEdit::setValue(int value)
{
    setText(QString::number(value));
}

void NumberEdit::setRange(int minValue, int maxValue)
{
    m_enforce = true;
    m_minValue = minValue;
    m_maxValue = maxValue;
    enforceRange();
}

void NumberEdit::keyPressEvent(QKeyEvent* event)
{
    // Shortcuts (select all, copy, paste) are no typed characters.
    const bool shortcut =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Any other printable character is swallowed; keys without printable text, such as Backspace
    // or the arrows, go on to QLineEdit.
    if (!shortcut && isTypedCharacter(event->text()) && !isTaken(event->text().at(0))) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void NumberEdit::focusInEvent(QFocusEvent* event)
{
    rewrite();
    QLineEdit::focusInEvent(event);
}

void NumberEdit::focusOutEvent(QFocusEvent* event)
{
    rewrite();
    QLineEdit::focusOutEvent(event);
}

void NumberEdit::rewrite()
{
    const QString plain = QString::number(value());
    if (text() != plain)
        setText(plain);
}

void NumberEdit::enforceRange()
{
    if (!m_enforce || m_rewriting)
        return;
    const int current = value();
    const int bounded = qBound(m_minValue, current, m_maxValue);
    if (bounded == current)
        return;
    // setText re-enters this method through textChanged, and the flag stops that nested call. With
    // the range 1..99, "150" becomes "99" and an emptied field becomes "1".
    m_rewriting = true;
    setText(QString::number(bounded));
    m_rewriting = false;
}
