#include "core/util/app_exception.h"

#include "core/util/text_helpers.h"

namespace {
QString wholeErrorText(const std::exception_ptr& error) {
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
} // namespace

QString errorText(const std::exception_ptr& error) {
    return boundedLine(wholeErrorText(error), errorTextMaxChars);
}
