// The build's absolute paths reach this file only, so that the test sources compile to the same
// objects in every checkout folder and ccache can share them.
#include "support/test_support.h"

QString testDataPath(const QString& relative) {
    return QStringLiteral(VANTORQ_TEST_DATA_DIR) + u'/' + relative;
}

QString appExecutablePath() {
    return QStringLiteral(VANTORQ_APP_PATH);
}
