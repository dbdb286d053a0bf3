#include "core/util/platform.h"

#include <QStandardPaths>

namespace Platform {

QString dataDirectory() {
    // The same Qt lookup on both systems: the operator's data stays where it is across versions.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace Platform
