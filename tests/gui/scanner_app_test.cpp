// The scanner page inside the whole program: opened by "Search miners", its range input kept by
// the program across openings, its ranges reaching discovery, and the real file dialogs behind
// Import and Export. Only loopback addresses are ever added.

#include "app/app_root.h"
#include "app/app_services.h"
#include "core/storage/range_list.h"
#include "core/work/fleet.h"
#include "core/work/task_queue.h"
#include "gui/component/navigation.h"
#include "gui/configure/configure_widgets.h"
#include "gui/main/main_window.h"
#include "gui/scanner/scanner_page.h"
#include "support/test_support.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
ScannerPage* openScanner(MainWindow* window) {
    window->mainScreen()->searchButton()->click();
    QCoreApplication::processEvents();
    return qobject_cast<ScannerPage*>(window->navigation()->top());
}

void closeTop(MainWindow* window) {
    window->navigation()->pop();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QFileDialog* openDialog(MainWindow* window) {
    QFileDialog* found = nullptr;
    spinUntil(
        [&] {
            found = window->findChild<QFileDialog*>();
            return found && found->isVisible();
        },
        5000);
    return found;
}
} // namespace

TEST(ScannerInProgram, SearchMinersOpensThePageWhoseInputAndDialogsBelongToTheProgram) {
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    AppRootOptions options;
    options.rangeStoreFile = store.filePath(QStringLiteral("ranges.sqlite"));
    AppRoot root(options);
    root.start();
    MainWindow* window = root.window();
    window->resize(1000, 640);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    RangeList& rangeList = *root.services()->rangeList();
    ASSERT_TRUE(spinUntil([&] { return rangeList.isStorageLoaded(); }));

    ScannerPage* page = openScanner(window);
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(page->rangeField(), QStringLiteral("127.0.0.1-127.0.0.2-3"));
    QTest::keyClick(page->rangeField(), Qt::Key_Return);
    ASSERT_EQ(page->rangeError()->error(), std::optional<QString>(QStringLiteral("Invalid IPv4 range")));
    closeTop(window);

    page = openScanner(window);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->rangeField()->text(), QStringLiteral("127.0.0.1-127.0.0.2-3"));
    EXPECT_EQ(page->rangeError()->error(), std::optional<QString>(QStringLiteral("Invalid IPv4 range")));

    // A valid range reaches discovery through the list.
    page->rangeField()->clear();
    QTest::keyClicks(page->rangeField(), QStringLiteral("127.0.0.1-2"));
    QTest::keyClick(page->rangeField(), Qt::Key_Return);
    ASSERT_TRUE(rangeList.ranges().contains(QStringLiteral("127.0.0.1-2")));
    ASSERT_NE(root.services()->fleet(), nullptr);
    EXPECT_TRUE(root.services()->fleet()->ipRanges().contains(QStringLiteral("127.0.0.1-2")));

    // Import and export ask through the platform's dialogs, titled for what they do.
    struct Case {
        QPushButton* button;
        QString title;
        QFileDialog::AcceptMode mode;
    };
    for (const Case& c : {Case{page->importButton(), QStringLiteral("Select file to import ip range list"),
                               QFileDialog::AcceptOpen},
                          Case{page->exportButton(), QStringLiteral("Select file to save ip range list"),
                               QFileDialog::AcceptSave}}) {
        SCOPED_TRACE(c.title.toStdString());
        c.button->click();
        QFileDialog* dialog = openDialog(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), c.title);
        EXPECT_EQ(dialog->acceptMode(), c.mode);
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("All Files (*)")});
        dialog->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(rangeList.ranges().keys(), QStringList{QStringLiteral("127.0.0.1-2")});

    page->selectIpsButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->navigation()->top(), window->mainScreen());
    root.stop();
    // The discovery of the added range ends (its jobs fail with the pool) before the program's
    // queue is torn down.
    TaskQueue* queue = root.services()->taskQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(spinUntil([&] { return queue->taskQueue().isEmpty(); }, 20'000));
}
