/*
 * Splits text at curly brackets and passes the pieces on in order: "a{b}c" gives text "a",
 * insertion "b", text "c".
 */
#include "core/configure/insertions_packer.h"

void parseInsertionParts(const QString& text, const std::function<void(InsertionPart)>& onPart) {
    QString rest = text;
    qsizetype open;
    while ((open = rest.indexOf(u'{')) >= 0) {
        if (open > 0)
            onPart({false, rest.left(open)});
        const QString after = rest.mid(open + 1);
        const qsizetype close = after.indexOf(u'}');
        if (close < 0)
            throw AppException(QStringLiteral("A lack of \"}\" curly bracket"));
        // Empty brackets still produce an insertion, with empty content, whereas empty plain text
        // is not passed on.
        onPart({true, after.left(close)});
        rest = after.mid(close + 1);
    }
    if (rest.contains(u'}'))
        throw AppException(QStringLiteral("Redundant \"}\" curly bracket "));
    if (!rest.isEmpty())
        onPart({false, rest});
}
