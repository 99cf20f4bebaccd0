/*
 * Writes and parses systemd ExecStart= lines. compose rejects unusable programs and arguments,
 * always quotes the program, and escapes the arguments. split walks the UTF-8 bytes: nextWord
 * removes quotes and escapes from each word, resolvedWord then rejects specifiers, variables in
 * arguments, and ";" separators, and checkProgram finally tests the first word as the program.
 */
#include "UnitCommandLine.h"

#include <QRegularExpression>

namespace UnitCommandLine {

namespace {

bool isBlank(char c)
{
    // Outside quotes, these four bytes separate words.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        // C0 control characters and DEL.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// systemd refuses to run a program whose path holds one of these, however it is quoted.
bool isUnsafeProgram(const QString& program)
{
    return program.contains(QLatin1Char('"')) || program.contains(QLatin1Char('\'')) ||
           program.contains(QLatin1Char('\\')) || hasControlCharacter(program);
}

QString quotedArgument(const QString& argument)
{
    QString escaped = argument;
    // Backslashes are doubled first, so the backslashes added before quotes are not doubled again.
    // Example: a"b% becomes a\"b%%, and since the original holds a quote the result is "a\"b%%".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('%'), QLatin1String("%%"))
        .replace(QLatin1Char('$'), QLatin1String("$$"));
    // The test is made on the unescaped argument. An empty argument becomes "" so that it still
    // survives as a word.
    static const QRegularExpression needsQuotes(QStringLiteral("[\\s\"'\\\\;]"));
    if (argument.isEmpty() || argument.contains(needsQuotes))
        return QLatin1Char('"') + escaped + QLatin1Char('"');
    return escaped;
}

int digitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    // A digit too large for the base is refused; for example '9' in base 8 gives -1.
    return value < base ? value : -1;
}

// Reads count digits of the base at text[at]; nothing when one is missing.
std::optional<char32_t> number(const QByteArray& text, qsizetype& at, int count, int base)
{
    char32_t value = 0;
    // at moves past each digit it reads, so on success the caller continues right after the
    // number.
    for (int i = 0; i < count; ++i, ++at) {
        const int digit = at < text.size() ? digitValue(text[at], base) : -1;
        if (digit < 0)
            return std::nullopt;
        // Example: "\x41" reads 4 and then 1, giving 4*16+1 = 65.
        value = value * base + digit;
    }
    return value;
}

void appendCodePoint(QByteArray& word, char32_t codePoint)
{
    word += QString::fromUcs4(&codePoint, 1).toUtf8();
}

// The C-style escape whose letter is at text[at]: its bytes appended to word. "\x" and octal
// escapes give one byte each, "\u" and "\U" a code point; none may give a zero.
bool unescape(const QByteArray& text, qsizetype& at, QByteArray& word)
{
    // letters and meanings line up by index; for example 's' maps to a space.
    static const QByteArrayView letters("abfnrtvs\\\"'");
    static const QByteArrayView meanings("\a\b\f\n\r\t\v \\\"'");
    const char letter = text[at++];
    if (const qsizetype simple = letters.indexOf(letter); simple >= 0) {
        word += meanings[simple];
        return true;
    }
    std::optional<char32_t> value;
    bool isByte = false;
    switch (letter) {
    case 'x':
        value = number(text, at, 2, 16);
        isByte = true;
        break;
    case 'u':
        value = number(text, at, 4, 16);
        break;
    case 'U':
        value = number(text, at, 8, 16);
        break;
    default:
        // Here the letter is itself the first octal digit, so at steps back. "\101" reads 1, 0, 1
        // and gives 65, while an unknown letter such as "\q" fails.
        --at;
        value = number(text, at, 3, 8);
        isByte = true;
        break;
    }
    // Byte escapes may not exceed 0xff, so "\777" (511) fails. Code points may not exceed
    // 0x10ffff, and zero is refused for both.
    if (!value || *value == 0 || *value > (isByte ? 0xffU : 0x10ffffU))
        return false;
    if (isByte)
        word += char(*value);
    else
        appendCodePoint(word, *value);
    return true;
}

// The next word from text[at]: quotes removed, escapes replaced. Quotes may open anywhere in
// a word, as the service manager allows.
std::optional<QByteArray> nextWord(const QByteArray& text, qsizetype& at, QString* error)
{
    QByteArray word;
    char quote = 0;
    // The word ends at a blank outside quotes or at the end of the text.
    while (at < text.size() && (quote != 0 || !isBlank(text[at]))) {
        const char c = text[at++];
        if (c == '\\') {
            // A backslash at the very end is an unfinished escape; escapes are replaced inside
            // both kinds of quote as well.
            if (at >= text.size() || !unescape(text, at, word)) {
                *error = QStringLiteral("ExecStart= has an unknown or unfinished escape");
                return std::nullopt;
            }
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else {
            word += c;
        }
    }
    // Reaching the end of the text with a quote still open is an error.
    if (quote != 0) {
        *error = QStringLiteral("ExecStart= has a quote that is not closed");
        return std::nullopt;
    }
    return word;
}

// "%%" is a percent sign; every other specifier has a value only the service manager knows.
std::optional<QByteArray> withoutSpecifiers(const QByteArray& word, QString* error)
{
    QByteArray result;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            result += word[i];
        } else if (i + 1 < word.size() && word[i + 1] == '%') {
            result += '%';
            ++i;
        } else {
            *error = QStringLiteral("ExecStart= uses the specifier %1")
                         .arg(QString::fromUtf8(word.mid(i, 2)));
            return std::nullopt;
        }
    }
    return result;
}

// In arguments "$$" is a dollar sign, and "$NAME" (a whole word) or "${NAME}" a variable.
std::optional<QByteArray> withoutVariables(const QByteArray& word, QString* error)
{
    // The regex matches the whole word, so "$HOME" is refused while "a$b" and a lone "$" pass
    // through unchanged.
    static const QRegularExpression wholeVariable(QStringLiteral("^\\$[A-Za-z_][A-Za-z0-9_]*$"));
    QByteArray result;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char next = i + 1 < word.size() ? word[i + 1] : '\0';
        if (word[i] == '$' && next == '$') {
            // The first '$' is skipped and the append below keeps the second, so "$$" yields one
            // '$'.
            ++i;
        } else if (word[i] == '$' &&
                   (next == '{' || wholeVariable.match(QString::fromUtf8(word)).hasMatch())) {
            *error = QStringLiteral("ExecStart= uses a variable: %1").arg(QString::fromUtf8(word));
            return std::nullopt;
        }
        result += word[i];
    }
    return result;
}

std::optional<QString> resolvedWord(const QByteArray& raw, bool isProgram, QString* error)
{
    // Specifiers are refused in every word, variables only in the arguments, because the program
    // path gets no variable expansion.
    std::optional<QByteArray> word = withoutSpecifiers(raw, error);
    if (word && !isProgram)
        word = withoutVariables(*word, error);
    if (!word)
        return std::nullopt;
    // A word that is exactly ";" after quote removal separates commands, so a quoted ";" is
    // refused here as well.
    if (*word == ";") {
        *error = QStringLiteral("ExecStart= holds more than one command");
        return std::nullopt;
    }
    return QString::fromUtf8(*word);
}

bool checkProgram(const QString& program, QString* error)
{
    // The program must start with '/' and must not end with one, so a bare folder is refused.
    if (!program.startsWith(QLatin1Char('/')) || program.endsWith(QLatin1Char('/'))) {
        *error = QStringLiteral("the program is no absolute file path: %1").arg(program);
        return false;
    }
    if (isUnsafeProgram(program)) {
        *error = QStringLiteral("systemd runs no program whose path holds a quote, a backslash "
                                "or a control character: %1")
                     .arg(program);
        return false;
    }
    return true;
}

} // namespace

std::optional<QString> compose(const QString& program, const QStringList& arguments, QString* error)
{
    if (!checkProgram(program, error))
        return std::nullopt;
    // isUnsafeProgram has already refused quotes and backslashes, so doubling '%' is the only
    // escaping the program needs.
    QString line = QLatin1Char('"') +
                   QString(program).replace(QLatin1Char('%'), QLatin1String("%%")) +
                   QLatin1Char('"');
    for (const QString& argument : arguments) {
        // Control characters and a lone ";" are refused before any quoting is done.
        if (hasControlCharacter(argument) || argument == QLatin1String(";")) {
            *error = QStringLiteral("an argument systemd cannot carry: %1").arg(argument);
            return std::nullopt;
        }
        line += QLatin1Char(' ') + quotedArgument(argument);
    }
    return line;
}

std::optional<QStringList> split(const QString& line, QString* error)
{
    // Parsing works on UTF-8 bytes; multibyte characters simply pass through as non-blank bytes.
    const QByteArray text = line.toUtf8();
    QStringList words;
    qsizetype at = 0;
    for (;;) {
        while (at < text.size() && isBlank(text[at]))
            ++at;
        if (at >= text.size())
            break;
        const std::optional<QByteArray> raw = nextWord(text, at, error);
        const std::optional<QString> word =
            raw ? resolvedWord(*raw, words.isEmpty(), error) : std::nullopt;
        if (!word)
            return std::nullopt;
        words << *word;
    }
    // A line of only blanks gives no words.
    if (words.isEmpty()) {
        *error = QStringLiteral("ExecStart= names no program");
        return std::nullopt;
    }
    // The program is checked after quoting and escapes are resolved, because only then is the real
    // path known.
    if (!checkProgram(words.first(), error))
        return std::nullopt;
    return words;
}

} // namespace UnitCommandLine
