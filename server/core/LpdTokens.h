#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <optional>

// Text rules shared by the receive, listing and removal commands (RFC 1179 section 3).
namespace LpdTokens {

// HT, VT, FF and blank separate operands.
bool isWhiteSpace(char c);

// Drops the code byte, then cuts the rest at white space; each token keeps at most 255
// characters. A line that ends in white space gives a last token that is empty.
QByteArrayList splitOperands(const QByteArray& line);

// Looks the queue up in the connection's names, ignoring letter case, bare or behind one of
// the given state prefixes. Returns the configured printer's name (the name token without its
// prefix), which names the folder and the jobs; nothing when the queue is unknown or its name
// could not be a plain folder name.
std::optional<QByteArray> acceptedQueue(const QByteArrayList& names, const QByteArray& queue,
                                        QByteArrayView prefixes);

} // namespace LpdTokens
