/*
 * Tests the text one character at a time against the pattern and joins the accepted pieces in
 * their original order.
 */
#include "core/configure/input_filters.h"

QString keepAllowedChars(const QString& text, const QRegularExpression& allowed) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Characters outside the basic plane come as surrogate pairs; take them whole.
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString piece = text.mid(i, length);
        const auto match = allowed.match(piece, 0, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption);
        // The match must span the whole piece, so a pattern that matches only half of a surrogate
        // pair or nothing at all does not let it through.
        if (match.hasMatch() && match.capturedLength() == length)
            result += piece;
        i += length - 1;
    }
    return result;
}
