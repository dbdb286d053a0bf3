// Text that came from a miner shows as the characters it is: no label, card or history entry
// renders a device's markup.

#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/component/navigation.h"
#include "gui/component/plain_label.h"
#include "gui/configure/miner_configure_screen.h"
#include "gui/notifications/notification_overlay.h"
#include "gui/task_history/task_history_screen.h"
#include "support/configure_fakes.h"
#include "support/fake_miner.h"
#include "support/test_support.h"

#include <QLabel>
#include <QMainWindow>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {
const QString markup = QStringLiteral("<b>x</b><img src=\"file:///etc/hostname\" width=\"400\">");

// The labels of `root` that show `text`: each must show it as plain text, which its width says too
// (the markup as rich text would be a bold "x" and a picture).
void expectShownLiterally(QWidget* root, const QString& text) {
    int found = 0;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->text().contains(text))
            continue;
        ++found;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        if (!label->wordWrap()) {
            EXPECT_GE(label->sizeHint().width(), label->fontMetrics().horizontalAdvance(text))
                << label->text().toStdString();
        }
    }
    EXPECT_GT(found, 0) << "no label shows " << text.toStdString();
}

// No label under `root` is left to guess whether its text is markup.
void expectNoLabelGuesses(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>())
        EXPECT_NE(label->textFormat(), Qt::AutoText)
            << label->metaObject()->className() << " " << label->text().toStdString();
}
} // namespace

TEST(DeviceText, MarkupInAnErrorShowsLiterallyInTheTaskHistory) {
    NotificationService cards;
    TaskEnvironment env{nullptr, &cards};
    TaskQueue tasks{TaskQueue::Options{.environment = env}};
    TaskHistoryScreen screen(&tasks);
    auto miner = fakeMiner("10.0.0.2", 1, true);
    miner->failures.insert(QStringLiteral("reboot"), markup);
    ASSERT_TRUE(
        waitFor(track(tasks.command({{miner->ip(), miner}}, MinerCommand::plain(CommandKind::reboot)))));
    ASSERT_EQ(screen.entryCount(), 1);
    expectShownLiterally(screen.entry(0), markup);
    expectNoLabelGuesses(&screen);
}

TEST(DeviceText, MarkupInModelPlatformAndFirmwareShowsLiterallyOnTheConfigureScreen) {
    ConfigureScreenServices services;
    services.pickFile = [](QWidget*, const QString&, const QStringList&, auto onPicked) {
        onPicked(std::nullopt);
    };
    NavigationStack stack;
    stack.push(new Page(QStringLiteral("Home")));
    auto* screen =
        new MinerConfigureScreen({fakeMiner("10.0.0.1", markup, markup, markup, markup)}, services);
    stack.push(screen);
    stack.resize(1600, 640);
    stack.show();
    expectShownLiterally(screen, QStringLiteral("fw: ") + markup);
    expectNoLabelGuesses(&stack);
}

TEST(DeviceText, AHugeFirmwareTextIsShownBoundedOnTheConfigureScreen) {
    ConfigureScreenServices services;
    services.pickFile = [](QWidget*, const QString&, const QStringList&, auto onPicked) {
        onPicked(std::nullopt);
    };
    NavigationStack stack;
    stack.push(new Page(QStringLiteral("Home")));
    const QString huge = QStringLiteral("1.0\n") + QString(1 << 20, u'f');
    auto* screen = new MinerConfigureScreen({fakeMiner("10.0.0.1", "S19", "sd", "xil", huge)}, services);
    stack.push(screen);
    const QString line = screen->rowFor("10.0.0.1")->textLabel()->text();
    EXPECT_LT(line.size(), 400);
    EXPECT_TRUE(line.contains(QStringLiteral("fw: 1.0 fff")));
}

TEST(DeviceText, MarkupInACardShowsLiterally) {
    ManualClock clock;
    NotificationService service{&clock};
    QMainWindow window;
    window.resize(1000, 700);
    auto* host = new NotificationLayerHost(&service, &window);
    window.show();
    service.add(std::make_shared<ErrorNotification>(true, markup, markup, [] {}));
    QCoreApplication::processEvents();
    ASSERT_NE(host->overlay(), nullptr);
    expectShownLiterally(host->overlay(), markup);
    expectNoLabelGuesses(host->overlay());
}

TEST(DeviceText, PlainRichTextKeepsTheCharactersAndTheLineBreaks) {
    // A tooltip guesses rich text as a label does; this form is read as rich text that shows the
    // characters as they are.
    const QString text = markup + QStringLiteral("\nsecond line");
    const QString rich = plainRichText(text);
    EXPECT_TRUE(Qt::mightBeRichText(rich));
    QTextDocument document;
    document.setHtml(rich);
    EXPECT_EQ(document.toPlainText(), text);
    EXPECT_EQ(plainRichText(QString()), QString());
}
