/*
 * Recovers an error's text by rethrowing it; AppException derives from std::exception, so its
 * handler has to come first.
 */
#include "core/util/app_exception.h"

QString errorText(const std::exception_ptr& error) {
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
