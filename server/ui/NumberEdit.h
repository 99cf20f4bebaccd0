#pragma once

#include <QLineEdit>

// A text field for a whole number. Typing takes only digits, "-", "(", ")" and Backspace;
// the value is the digits in order, negative with a "-" or with both parentheses; the text
// is rewritten as the plain value when the field gains or loses the focus; with Enforce on,
// every change outside MinValue..MaxValue is pulled to the nearer limit at once.
class NumberEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NumberEdit)

public:
    explicit NumberEdit(QWidget* parent = nullptr);

    // The value of the field's text; 0 when it has no digits.
    int value() const;
    void setValue(int value);
    static int valueOf(const QString& text);

    void setRange(int minValue, int maxValue);
    bool enforce() const { return m_enforce; }
    int minValue() const { return m_minValue; }
    int maxValue() const { return m_maxValue; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void enforceRange();
    void rewrite();

    bool m_enforce = false;
    int m_minValue = 0;
    int m_maxValue = 0;
    bool m_rewriting = false;
};
