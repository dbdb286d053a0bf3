#include "app/app_setup.h"
#include "core/storage/range_store.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Whatever the system's language, the program formats and reads numbers as English (United States).
TEST(AppSetup, LocaleIsEnglishUnitedStatesWhateverTheSystemSpeaks) {
    const QLocale systems[] = {QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::French, QLocale::Switzerland),
                               QLocale(QLocale::Arabic, QLocale::Egypt), QLocale::c()};
    for (const QLocale& system : systems) {
        SCOPED_TRACE(system.name().toStdString());
        QLocale::setDefault(system);
        setUpApplication(*qApp);
        EXPECT_EQ(QLocale().name(), QStringLiteral("en_US"));
        EXPECT_EQ(QLocale().toString(1234567.5, 'f', 1), QStringLiteral("1,234,567.5"));
        bool ok = false;
        EXPECT_DOUBLE_EQ(QLocale().toDouble(QStringLiteral("1,234.5"), &ok), 1234.5);
        EXPECT_TRUE(ok);
        // A widget made afterwards shows and accepts a decimal point.
        QDoubleSpinBox box;
        box.setRange(0, 10'000);
        box.setValue(1234.5);
        EXPECT_EQ(box.text(), QStringLiteral("1234.50"));
    }
}

TEST(AppSetup, WindowIconHasEveryDesktopSize) {
    setUpApplication(*qApp);
    const QIcon icon = QApplication::windowIcon();
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The tile's blue grey at its centre-left edge, not an empty image.
        EXPECT_GT(qAlpha(image.pixel(size / 8 + 1, size / 2)), 200);
    }
}

// A window larger than the screen's free area shrinks to it (never below its minimum); a smaller
// one keeps its size.
TEST(AppSetup, WindowFitsTheScreen) {
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    struct Case {
        QSize size;
        QSize minimum;
        QSize fitted;
    };
    const Case cases[] = {
        {available + QSize(560, 220), QSize(100, 100), available},
        {QSize(available.width() + 10, available.height() / 2), QSize(100, 100),
         QSize(available.width(), available.height() / 2)},
        {available / 2, QSize(100, 100), available / 2},
        {available + QSize(300, 300), available + QSize(100, 0),
         QSize(available.width() + 100, available.height())},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.setMinimumSize(c.minimum);
        window.resize(c.size);
        fitWindowToScreen(window);
        EXPECT_EQ(window.size(), c.fitted) << c.size.width() << "x" << c.size.height();
    }
}

// The installed program keeps the range list where earlier versions kept it: removing or
// upgrading the package must find it there.
TEST(AppSetup, RangeListLivesInThePerUserApplicationDataFolder) {
#if defined(Q_OS_WIN)
    // The user's roaming application data folder, which no variable moves (Qt asks the shell).
    setUpApplication(*qApp);
    const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    ASSERT_FALSE(appData.isEmpty());
    EXPECT_EQ(RangeStore::defaultFilePath().toLower(),
              (appData + QStringLiteral("/Vantorq/Vantorq Toolkit/ip_ranges.sqlite")).toLower());
#else
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    setUpApplication(*qApp);
    EXPECT_EQ(RangeStore::defaultFilePath(),
              home.path() + QStringLiteral("/Vantorq/Vantorq Toolkit/ip_ranges.sqlite"));
    qputenv("XDG_DATA_HOME", oldDataHome);
#endif
}
