/*
 * Splits an LPD command line into its operands and matches a requested queue against the
 * connection's configured names, where a name may carry a one-character state prefix that limits
 * which commands accept it.
 */
#include "core/LpdTokens.h"

#include "spool/SpoolPaths.h"

namespace LpdTokens {

namespace {
constexpr qsizetype MaxTokenLength = 255;
}

bool isWhiteSpace(char c)
{
    return c == '\t' || c == '\v' || c == '\f' || c == ' ';
}

QByteArrayList splitOperands(const QByteArray& line)
{
    QByteArrayList tokens;
    // Starts at 1 to skip the command code byte, so a line of zero or one byte yields no tokens.
    qsizetype i = 1;
    const qsizetype end = line.size();
    while (i < end) {
        while (i < end && isWhiteSpace(line.at(i)))
            ++i;
        const qsizetype start = i;
        while (i < end && !isWhiteSpace(line.at(i)))
            ++i;
        tokens.append(line.mid(start, qMin(i - start, MaxTokenLength)));
    }
    return tokens;
}

std::optional<QByteArray> acceptedQueue(const QByteArrayList& names, const QByteArray& queue,
                                        QByteArrayView prefixes)
{
    if (!SpoolPaths::isPlainName(queue))
        return std::nullopt;
    for (const QByteArray& name : names) {
        // A name behind a prefix that this command does not take is refused as unknown, also
        // when the client sends the prefix itself.
        QByteArrayView bare(name);
        // Example: with prefixes "-", the name "+lp" is skipped, while "-lp" matches the queue
        // "lp" and returns "lp".
        if (!bare.isEmpty() && QByteArrayView("-+|").contains(bare.front())) {
            if (!prefixes.contains(bare.front()))
                continue;
            bare = bare.sliced(1);
        }
        if (bare.compare(queue, Qt::CaseInsensitive) == 0)
            return bare.toByteArray();
    }
    return std::nullopt;
}

} // namespace LpdTokens
