// The scanner page on the offscreen platform, driven the way the operator drives it: keys into the
// range input and the table's cells, clicks on boxes and buttons. Discovery runs over the page's
// range list with probes that only count the addresses they are asked about, so a rescan shows as
// the set of addresses probed after a change.

#include "app/app_services.h"
#include "core/scanner/range_input.h"
#include "core/work/fleet.h"
#include "core/work/notification_service.h"
#include "core/work/task_queue.h"
#include "gui/component/navigation.h"
#include "gui/component/orderable_table.h"
#include "gui/configure/configure_widgets.h"
#include "gui/scanner/scanner_page.h"
#include "gui/theme/app_style.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
QSet<QString> addresses(const QString& prefix, int first, int last) {
    QSet<QString> set;
    for (int i = first; i <= last; ++i)
        set.insert(prefix + QString::number(i));
    return set;
}

// Declaration order carries the lifetimes. Destruction runs backwards, so the stack with its pages
// goes first, then the fleet, then the task queue, and last the input, the range list and the
// clock they point to.
struct ScannerFixture : ::testing::Test {
    ManualClock clock;
    NotificationService cards{&clock};
    TaskEnvironment env{&clock, &cards};
    RangeList rangeList;
    RangeInput input{&rangeList};
    // Number of times each address was asked about. Tests clear it before a change, so what it
    // holds afterwards comes from the rescan alone.
    QHash<QString, int> probes;
    std::unique_ptr<TaskQueue> tasks;
    std::unique_ptr<Fleet> service;
    std::unique_ptr<NavigationStack> stack;
    // Becomes null by itself when the page is deleted, which is how a test can check that closing
    // really destroyed it.
    QPointer<ScannerPage> page;
    // The file dialogs, replaced: the titles they were opened with and what they answer.
    QStringList dialogTitles;
    // Empty stands for a dialog the operator cancelled.
    std::optional<QString> dialogAnswer;

    // The address is taken by value so that it lives in the coroutine's own frame. The null result
    // means that no miner was found there.
    QCoro::Task<MinerPtr> probe(QString ip) {
        ++probes[ip];
        co_return MinerPtr{};
    }

    void SetUp() override {
        applyAppTheme(*qApp);
        TaskQueue::Options options;
        options.environment = env;
        // The first probe counts its address; the second also finds nothing but leaves no trace,
        // so an address is not counted twice.
        options.probes = MinerProbes::of({
            [this](QString ip, MinerPtr) { return probe(std::move(ip)); },
            [](QString, MinerPtr) -> QCoro::Task<MinerPtr> { co_return MinerPtr{}; },
        });
        tasks = std::make_unique<TaskQueue>(options);
        service = std::make_unique<Fleet>(tasks.get());
        // Discovery follows the list exactly as in the program.
        Fleet* discovery = service.get();
        // The fleet is the connection's context object: once it is destroyed the connection is
        // gone, and a later change of the list cannot reach a dead pointer.
        QObject::connect(&rangeList, &RangeList::stateChanged, discovery,
                         [discovery](const RangeListState& state) { discovery->setIpRanges(state.ranges); });
        AppServices::showRangeListNotices(rangeList, cards, &rangeList);
        // One picker serves both import and export; the recorded title tells which of them asked.
        // It is a plain lambda handing on the task from answer(), not a coroutine, so no suspended
        // frame depends on its captures.
        const auto picker = [this](const QString& title) -> QCoro::Task<std::optional<QString>> {
            dialogTitles.append(title);
            return answer();
        };
        rangeList.setFilePickers(picker, picker);

        stack = std::make_unique<NavigationStack>();
        stack->resize(900, 560);
        // A page below the scanner page gives closing something to return to; with the scanner
        // page popped the stack's depth is 1.
        stack->push(new Page(QStringLiteral("Main")));
        stack->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(stack.get()));
        stack->activateWindow();
        // QApplication::focusWidget() is null while no window of the program is active, so the
        // focus checks depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(stack.get()));
        openPage();
    }

    void TearDown() override {
        // A discovery still under way ends before its queue and clock go.
        service->shutdown();
        // The clock and the event loop are moved on here, while the members that pending work
        // refers to still exist.
        settle();
    }

    // A copy: co_return of a member lvalue would move out of it.
    QCoro::Task<std::optional<QString>> answer() { co_return std::optional<QString>(dialogAnswer); }

    void openPage() {
        // The range list and the input belong to the fixture and outlive the page, so a page
        // opened later finds the same text and error. The stack disposes of the page when it is
        // popped.
        page = new ScannerPage(&rangeList, &input, tasks.get());
        stack->push(page);
        QCoreApplication::processEvents();
    }

    void closePage() {
        stack->pop();
        QCoreApplication::processEvents();
        // Deferred deletes are not delivered by processEvents() outside a running event loop, so
        // they are sent by hand; otherwise the page could still be alive after the pop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Lets discovery run its course; the probes are staggered in time.
    void settle() {
        // Covers 80 x 50 = 4000 ms of clock time. The small steps with event handling in between
        // let work started in one step set a timer that comes due in a later one.
        for (int step = 0; step < 80; ++step) {
            clock.advance(50);
            QCoreApplication::processEvents();
        }
    }

    QSet<QString> probed() const {
        // The keys are kept in a variable because begin() and end() must come from the same list;
        // two calls of keys() would give iterators of two different temporaries.
        const auto keys = probes.keys();
        return QSet<QString>(keys.begin(), keys.end());
    }

    // Goes straight to the list, past the input field. An enabled range starts discovery just as a
    // typed one does, so tests that look at a later rescan call settle() and clear the probes
    // first.
    void add(const char* range, bool checked, const char* descr = "") {
        rangeList.addRange(QString::fromLatin1(range),
                           IpRangeInfo::create(checked, QString::fromUtf8(descr)));
    }

    // Types into a field the way the operator does: focus, select all, keys.
    static void retype(QLineEdit* field, const QString& text) {
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        // keyClicks() with an empty text presses nothing and would leave the old text standing;
        // Backspace removes the selection.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    }

    // Asks whether the widget would be visible if the page were, so the answer does not hang on
    // the state of the window. A null widget counts as not shown.
    bool shown(QWidget* widget) const { return widget && widget->isVisibleTo(page); }
};
} // namespace

TEST_F(ScannerFixture, TypedRangeAndEnterAddsItEnabledAndRescans) {
    // Opening the page puts the focus into the range input, so the operator can type at once.
    ASSERT_EQ(QApplication::focusWidget(), page->rangeField());
    QTest::keyClicks(page->rangeField(), QStringLiteral("10.0.0.0-255"));
    EXPECT_EQ(input.state(), QStringLiteral("10.0.0.0-255"));
    QTest::keyClick(page->rangeField(), Qt::Key_Return);

    const IpRangeInfo* entry = rangeList.ranges().find(QStringLiteral("10.0.0.0-255"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->checked);
    // An accepted range empties the field; a rejected one leaves its text there to be corrected.
    EXPECT_EQ(page->rangeField()->text(), QString());
    EXPECT_FALSE(shown(page->rangeError()));
    EXPECT_EQ(page->shownRanges(), QStringList{QStringLiteral("10.0.0.0-255")});
    ASSERT_NE(page->usageCell(QStringLiteral("10.0.0.0-255")), nullptr);
    EXPECT_TRUE(page->usageCell(QStringLiteral("10.0.0.0-255"))->box()->isChecked());

    settle();
    // The short form "0-255" varies the last number with both ends included, which makes 256
    // addresses, .0 and .255 among them.
    EXPECT_EQ(probed(), addresses(QStringLiteral("10.0.0."), 0, 255));
    // The set of addresses would hide a repeated probe, so one count is checked as well.
    EXPECT_EQ(probes.value(QStringLiteral("10.0.0.17")), 1);

    // The Scan button does the same, and the rescan covers every enabled range.
    probes.clear();
    QTest::keyClicks(page->rangeField(), QStringLiteral("10.0.1.0-3"));
    page->scanButton()->click();
    settle();
    // The new range has 4 addresses, yet all 260 are expected: a change scans the earlier enabled
    // range again too.
    EXPECT_EQ(probed(),
              addresses(QStringLiteral("10.0.0."), 0, 255) | addresses(QStringLiteral("10.0.1."), 0, 3));
}

TEST_F(ScannerFixture, ResubmittingADisabledRangeEnablesItAndKeepsItsDescription) {
    // Both ranges start out disabled. The second stays so and serves as the control: its address
    // must be missing from the scan at the end.
    add("10.0.3.0-9", false, "rack 3");
    add("10.0.4.1", false);
    settle();
    probes.clear();
    QTest::keyClicks(page->rangeField(), QStringLiteral("10.0.3.0-9"));
    // Key_Enter is the key on the number pad, while the other tests press Key_Return; both have to
    // submit.
    QTest::keyClick(page->rangeField(), Qt::Key_Enter);
    const IpRangeInfo* entry = rangeList.ranges().find(QStringLiteral("10.0.3.0-9"));
    EXPECT_TRUE(entry->checked);
    EXPECT_EQ(entry->descr, QStringLiteral("rack 3"));
    // The same keys in the same order show that the existing entry was updated, not removed and
    // added again at the end.
    EXPECT_EQ(rangeList.ranges().keys(),
              QStringList({QStringLiteral("10.0.3.0-9"), QStringLiteral("10.0.4.1")}));
    EXPECT_TRUE(page->usageCell(QStringLiteral("10.0.3.0-9"))->box()->isChecked());
    EXPECT_EQ(page->descriptionCell(QStringLiteral("10.0.3.0-9"))->field()->text(), QStringLiteral("rack 3"));
    settle();
    EXPECT_EQ(probed(), addresses(QStringLiteral("10.0.3."), 0, 9));
}

TEST_F(ScannerFixture, RangeInputKeepsOnlyRangeCharactersTypedOrPasted) {
    // The letters, the colon and the blank are dropped one by one as they are typed, and what
    // remains reads 10.0.0.1.
    QTest::keyClicks(page->rangeField(), QStringLiteral("ip: 10.0.x0.1"));
    EXPECT_EQ(page->rangeField()->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(input.state(), QStringLiteral("10.0.0.1"));

    page->rangeField()->clear();
    // Pasting brings the whole text in at once and so takes another way into the field than single
    // keys. The blanks around the hyphen have to go here too.
    QGuiApplication::clipboard()->setText(QStringLiteral("10.0.0.1 - 10.0.0.9"));
    QTest::keyClick(page->rangeField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(page->rangeField()->text(), QStringLiteral("10.0.0.1-10.0.0.9"));
    EXPECT_EQ(input.state(), QStringLiteral("10.0.0.1-10.0.0.9"));
}

TEST_F(ScannerFixture, BadRangeShowsItsErrorUntilTheOperatorTypesAgain) {
    // Two hyphens make three addresses, which is no range, although every single character is
    // allowed in the field.
    QTest::keyClicks(page->rangeField(), QStringLiteral("10.0.0.1-10.0.0.2-10.0.0.3"));
    QTest::keyClick(page->rangeField(), Qt::Key_Return);
    EXPECT_TRUE(shown(page->rangeError()));
    EXPECT_EQ(page->rangeError()->text(), QStringLiteral("Invalid IPv4 range"));
    EXPECT_TRUE(rangeList.ranges().isEmpty());
    EXPECT_EQ(page->rangeField()->text(), QStringLiteral("10.0.0.1-10.0.0.2-10.0.0.3"));

    page->scanButton()->click();
    QTest::keyClick(page->rangeField(), Qt::Key_Backspace);
    EXPECT_FALSE(shown(page->rangeError()));
}

TEST_F(ScannerFixture, InputTextAndErrorSurviveClosingAndReopening) {
    QTest::keyClicks(page->rangeField(), QStringLiteral("10.0.0.300"));
    QTest::keyClick(page->rangeField(), Qt::Key_Return);
    closePage();
    // With the old page gone, the text and the error seen below can come only from the shared
    // input object.
    ASSERT_TRUE(page.isNull());
    openPage();
    EXPECT_EQ(page->rangeField()->text(), QStringLiteral("10.0.0.300"));
    EXPECT_TRUE(shown(page->rangeError()));
    // The message names the offending address: 300 is above 255, the largest value one part can
    // have.
    EXPECT_EQ(page->rangeError()->text(), QStringLiteral("Invalid internet address 10.0.0.300"));
    EXPECT_EQ(QApplication::focusWidget(), page->rangeField());
    // The reopened page drives the same input.
    QTest::keyClick(page->rangeField(), Qt::Key_Backspace);
    QTest::keyClick(page->rangeField(), Qt::Key_Backspace);
    QTest::keyClick(page->rangeField(), Qt::Key_Return);
    EXPECT_TRUE(rangeList.ranges().contains(QStringLiteral("10.0.0.3")));
}

TEST_F(ScannerFixture, RenamedRangeCellMovesTheEntryWithItsFlagAndDescription) {
    add("10.0.0.0-255", true, "rack A");
    add("10.0.5.1", false, "spare");
    settle();
    probes.clear();
    RangeCell* cell = page->rangeCell(QStringLiteral("10.0.0.0-255"));
    ASSERT_NE(cell, nullptr);
    // The new range is written with "~" because a hyphen cannot be typed into a cell. Until Return
    // is pressed the entry keeps its old key.
    retype(cell->field(), QStringLiteral("10.0.0.0~10.0.0.99"));
    EXPECT_FALSE(shown(cell->error()));
    QTest::keyClick(cell->field(), Qt::Key_Return);

    // Last in insertion order, first in the table's order (by range text).
    EXPECT_EQ(rangeList.ranges().keys(),
              QStringList({QStringLiteral("10.0.5.1"), QStringLiteral("10.0.0.0~10.0.0.99")}));
    const IpRangeInfo* moved = rangeList.ranges().find(QStringLiteral("10.0.0.0~10.0.0.99"));
    // The flag and the description have to travel with the entry, since the rename gives it a new
    // key in the list.
    EXPECT_TRUE(moved->checked);
    EXPECT_EQ(moved->descr, QStringLiteral("rack A"));
    EXPECT_EQ(page->shownRanges(),
              QStringList({QStringLiteral("10.0.0.0~10.0.0.99"), QStringLiteral("10.0.5.1")}));
    // The cells are looked up again by the new range; the pointer taken before the rename belongs
    // to the old row and is not used after Return.
    EXPECT_EQ(page->rangeCell(QStringLiteral("10.0.0.0~10.0.0.99"))->field()->text(),
              QStringLiteral("10.0.0.0~10.0.0.99"));
    EXPECT_EQ(page->descriptionCell(QStringLiteral("10.0.0.0~10.0.0.99"))->field()->text(),
              QStringLiteral("rack A"));
    EXPECT_TRUE(page->usageCell(QStringLiteral("10.0.0.0~10.0.0.99"))->box()->isChecked());
    EXPECT_EQ(page->rangeCell(QStringLiteral("10.0.0.0-255")), nullptr);
    // Return in a range cell gives up the focus without passing it on, unlike a description cell,
    // which sends it to the range input.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    settle();
    // The scan follows the new, smaller range: 100 addresses and not 256. The disabled spare is
    // not asked about.
    EXPECT_EQ(probed(), addresses(QStringLiteral("10.0.0."), 0, 99));
}

TEST_F(ScannerFixture, RangeCellValidatesWhileTypingAndIgnoresAWrongTextWhenLeft) {
    add("10.0.0.0-255", true, "rack A");
    RangeCell* cell = page->rangeCell(QStringLiteral("10.0.0.0-255"));
    ASSERT_NE(cell, nullptr);
    // Edited in place, a range written with "-" keeps it; a typed "-" is dropped.
    cell->field()->setFocus(Qt::MouseFocusReason);
    // Moves the cursor to the end without selecting anything. Backspace then takes the final 5 and
    // the 4 replaces it, so 0-255 becomes 0-254 while the hyphen stays untouched.
    cell->field()->end(false);
    QTest::keyClick(cell->field(), Qt::Key_Backspace);
    QTest::keyClicks(cell->field(), QStringLiteral("4"));
    cell->field()->home(false);
    QTest::keyClicks(cell->field(), QStringLiteral("-"));
    EXPECT_EQ(cell->field()->text(), QStringLiteral("10.0.0.0-254"));
    // Typing fills just the draft, editedRange. The entry is still found under its old key, so
    // nothing is renamed half way.
    EXPECT_EQ(rangeList.ranges().find(QStringLiteral("10.0.0.0-255"))->editedRange,
              QStringLiteral("10.0.0.0-254"));
    EXPECT_FALSE(shown(cell->error()));

    struct Case {
        QString typed;
        QString shown;
        bool wrong;
    };
    // The rows run in order on the same cell, each replacing the text of the row before. 9~5 is
    // wrong because it ends before it starts, and an empty cell is not marked as wrong. The last
    // row deliberately leaves a wrong text behind for the step after the loop.
    const Case cases[] = {
        {QStringLiteral("10.0.0."), QStringLiteral("10.0.0."), true},
        // A "-" cannot be typed in a cell.
        {QStringLiteral("10.0.0.1-5"), QStringLiteral("10.0.0.15"), false},
        {QStringLiteral("10.0.0.1~5"), QStringLiteral("10.0.0.1~5"), false},
        {QStringLiteral("10.0.0.9~5"), QStringLiteral("10.0.0.9~5"), true},
        {QString(), QString(), false},
        {QStringLiteral("10.0.0.1~x2"), QStringLiteral("10.0.0.1~2"), false},
        {QStringLiteral("10.0.0.0/24"), QStringLiteral("10.0.0.0/24"), false},
        {QStringLiteral("10.0.0.0/7"), QStringLiteral("10.0.0.0/7"), true},
        {QStringLiteral("10.0.0."), QStringLiteral("10.0.0."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        retype(cell->field(), c.typed);
        EXPECT_EQ(cell->field()->text(), c.shown);
        EXPECT_EQ(shown(cell->error()), c.wrong);
        // The message is compared just for wrong texts; for the others it is enough that the label
        // is hidden.
        if (c.wrong) {
            EXPECT_EQ(cell->error()->text(), QStringLiteral("Wrong range"));
        }
    }
    settle();
    probes.clear();
    // The spy starts after the typing, so it sees just what leaving the cell publishes.
    QSignalSpy states(&rangeList, &RangeList::stateChanged);
    // Leaving the cell ends the edit: the wrong text is ignored and the cell shows its range again.
    page->rangeField()->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(rangeList.ranges().keys(), QStringList{QStringLiteral("10.0.0.0-255")});
    EXPECT_TRUE(rangeList.ranges().find(QStringLiteral("10.0.0.0-255"))->checked);
    EXPECT_EQ(cell->field()->text(), QStringLiteral("10.0.0.0-255"));
    EXPECT_FALSE(shown(cell->error()));
    // Leaving publishes one state although no range changed, which is what brings the cell back to
    // its range.
    EXPECT_EQ(states.size(), 1);
    settle();
    // A published state alone starts no scan: the enabled ranges are the same as before, so no
    // address is asked about again.
    EXPECT_TRUE(probes.isEmpty());
}

TEST_F(ScannerFixture, DescriptionIsWrittenWhileTypingPublishedAtTheEndWithoutRescan) {
    add("10.0.0.0-3", true, "old");
    add("10.0.1.0-3", false);
    settle();
    probes.clear();
    // Created after the two ranges were added, so that their own changes are not counted.
    QSignalSpy states(&rangeList, &RangeList::stateChanged);
    DescriptionCell* cell = page->descriptionCell(QStringLiteral("10.0.1.0-3"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->field()->placeholderText(), QStringLiteral("Enter description here"));
    // The blanks at both ends are part of the test: the description is kept exactly as typed and
    // not trimmed.
    retype(cell->field(), QStringLiteral(" shelf 2 "));
    // ranges() already has the new text while no state has been published yet; state() is checked
    // further down, after Return.
    EXPECT_EQ(rangeList.ranges().find(QStringLiteral("10.0.1.0-3"))->descr, QStringLiteral(" shelf 2 "));
    EXPECT_EQ(states.size(), 0);

    QTest::keyClick(cell->field(), Qt::Key_Return);
    // At least one and not exactly one: the number of states published when the edit ends is left
    // open.
    ASSERT_GE(states.size(), 1);
    EXPECT_EQ(rangeList.state().ranges.find(QStringLiteral("10.0.1.0-3"))->descr,
              QStringLiteral(" shelf 2 "));
    // Enter goes on to the range input.
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == page->rangeField(); }, 2000));
    settle();
    // The first range is enabled, so a needless rescan would show here as its four addresses.
    EXPECT_TRUE(probes.isEmpty());
}

// Text put into a field through the accessibility interface (a screen reader, dictation, an
// autofill tool) counts like typed text in every input of the page: the range input, a range cell
// and a description cell. Both ways such tools set text are tried.
TEST_F(ScannerFixture, TextSetThroughAccessibilityCountsLikeTypedText) {
    using Setter = std::function<void(QLineEdit*, const QString&)>;
    // Each entry pairs a name for the failure message with one way of setting text. The checks in
    // the loop run the same for both.
    const std::vector<std::pair<const char*, Setter>> setters = {
        {"value",
         [](QLineEdit* field, const QString& text) {
             QAccessible::queryAccessibleInterface(field)->setText(QAccessible::Value, text);
         }},
        {"editable text",
         [](QLineEdit* field, const QString& text) {
             QAccessibleEditableTextInterface* editable =
                 QAccessible::queryAccessibleInterface(field)->editableTextInterface();
             // A fatal assertion returns from the function it stands in, which here is the lambda;
             // the test itself goes on. It also requires that the lambda returns void.
             ASSERT_NE(editable, nullptr);
             // Replacing from 0 to the current length swaps out the whole text, so it works for
             // the empty range input and for cells that already hold text.
             editable->replaceText(0, int(field->text().size()), text);
         }},
    };
    int round = 0;
    for (const auto& [name, set] : setters) {
        SCOPED_TRACE(name);
        ++round;
        const QString range = QStringLiteral("10.0.%1.0-3").arg(round);
        set(page->rangeField(), range);
        EXPECT_EQ(input.state(), range);
        page->scanButton()->click();
        EXPECT_FALSE(shown(page->rangeError())) << page->rangeError()->text().toStdString();
        const IpRangeInfo* entry = rangeList.ranges().find(range);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->checked);
        EXPECT_EQ(page->rangeField()->text(), QString());

        DescriptionCell* description = page->descriptionCell(range);
        ASSERT_NE(description, nullptr);
        set(description->field(), QStringLiteral("shelf %1").arg(round));
        // The description reaches the list without Return, the same as when it is typed.
        EXPECT_EQ(rangeList.ranges().find(range)->descr, QStringLiteral("shelf %1").arg(round));

        RangeCell* cell = page->rangeCell(range);
        ASSERT_NE(cell, nullptr);
        set(cell->field(), QStringLiteral("10.0.0.9~5"));
        // The text ends before it starts, so the cell must complain at once, and the draft must
        // hold the wrong text all the same.
        EXPECT_TRUE(shown(cell->error()));
        EXPECT_EQ(rangeList.ranges().find(range)->editedRange, QStringLiteral("10.0.0.9~5"));
        set(cell->field(), QStringLiteral("10.0.9.0~3"));
        EXPECT_FALSE(shown(cell->error()));
        // The entry is still found under its old key, as only the draft was replaced. Putting the
        // original text back afterwards leaves the cell without a pending rename.
        EXPECT_EQ(rangeList.ranges().find(range)->editedRange, QStringLiteral("10.0.9.0~3"));
        set(cell->field(), range);
    }
}

TEST_F(ScannerFixture, UsageBoxAndDeleteButtonChangeTheListAndRescan) {
    add("10.0.0.0-3", false, "a");
    add("10.0.1.0-3", true, "b");
    settle();
    probes.clear();
    UsageCell* usage = page->usageCell(QStringLiteral("10.0.0.0-3"));
    ASSERT_NE(usage, nullptr);
    // Enabling the first range scans the second one again too, so 4 + 4 = 8 addresses are expected
    // below.
    usage->box()->click();
    EXPECT_TRUE(rangeList.ranges().find(QStringLiteral("10.0.0.0-3"))->checked);
    EXPECT_EQ(rangeList.ranges().find(QStringLiteral("10.0.0.0-3"))->descr, QStringLiteral("a"));
    settle();
    EXPECT_EQ(probed(),
              addresses(QStringLiteral("10.0.0."), 0, 3) | addresses(QStringLiteral("10.0.1."), 0, 3));

    probes.clear();
    DeleteCell* remove = page->deleteCell(QStringLiteral("10.0.1.0-3"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->button()->toolTip(), QStringLiteral("Delete"));
    remove->button()->click();
    EXPECT_EQ(rangeList.ranges().keys(), QStringList{QStringLiteral("10.0.0.0-3")});
    EXPECT_EQ(page->shownRanges(), QStringList{QStringLiteral("10.0.0.0-3")});
    settle();
    // Deleting an enabled range also starts a scan of what is left. The addresses of the deleted
    // range must be missing from it.
    EXPECT_EQ(probed(), addresses(QStringLiteral("10.0.0."), 0, 3));
}

TEST_F(ScannerFixture, SelectIpsShowsExactlyWhileARangeIsEnabledAndGoesBack) {
    add("10.0.0.1", false);
    add("10.0.0.2", false);
    // Two disabled ranges are not an empty list: import and export are offered, and just the way
    // on to selecting addresses is hidden.
    EXPECT_FALSE(page->showsEmptyBar());
    EXPECT_TRUE(shown(page->importButton()));
    EXPECT_TRUE(shown(page->exportButton()));
    EXPECT_FALSE(shown(page->selectIpsButton()));

    page->usageCell(QStringLiteral("10.0.0.2"))->box()->click();
    EXPECT_TRUE(shown(page->selectIpsButton()));
    // Enables the first range and then disables the second. One enabled range remains throughout,
    // so the button has to stay; a button that followed merely the last box clicked would vanish
    // here.
    page->usageCell(QStringLiteral("10.0.0.1"))->box()->click();
    page->usageCell(QStringLiteral("10.0.0.2"))->box()->click();
    EXPECT_TRUE(shown(page->selectIpsButton()));
    page->usageCell(QStringLiteral("10.0.0.1"))->box()->click();
    EXPECT_FALSE(shown(page->selectIpsButton()));

    page->usageCell(QStringLiteral("10.0.0.1"))->box()->click();
    page->selectIpsButton()->click();
    QCoreApplication::processEvents();
    // Only the main page is left, so the button closed the scanner page rather than opening
    // another one on top.
    EXPECT_EQ(stack->depth(), 1);
}

TEST_F(ScannerFixture, EmptyListOffersOnlyImport) {
    EXPECT_TRUE(page->showsEmptyBar());
    EXPECT_TRUE(shown(page->emptyHint()));
    EXPECT_EQ(page->emptyHint()->text(), QStringLiteral("Scan some IPs or "));
    EXPECT_TRUE(shown(page->importButton()));
    EXPECT_EQ(page->importButton()->text(), QStringLiteral("Import"));
    EXPECT_FALSE(shown(page->exportButton()));
    EXPECT_FALSE(shown(page->selectIpsButton()));
    // The table shows its header and nothing else.
    EXPECT_EQ(page->table()->model()->rowCount(), 0);
    EXPECT_TRUE(page->table()->header()->isVisible());

    add("10.0.0.1", true);
    page->deleteCell(QStringLiteral("10.0.0.1"))->button()->click();
    // The empty bar has to return when the last range is deleted, not just be there when the page
    // opens.
    EXPECT_TRUE(page->showsEmptyBar());
}

TEST_F(ScannerFixture, HeaderSortsThroughTheListsComparators) {
    add("10.0.0.2", false, "b");
    add("10.0.0.100", true, "c");
    add("10.0.0.3", false, "a");
    EXPECT_EQ(page->shownRanges(), QStringList({"10.0.0.100", "10.0.0.2", "10.0.0.3"}));
    OrderableTableColumnHeader* header = page->table()->header();
    header->tapTitle(0); // Usage: disabled first
    // Compares which comparator is set, which proves that the header hands the sorting to the list
    // instead of ordering the rows itself.
    EXPECT_EQ(rangeList.state().comparator, &RangeComparators::usageAscComparator);
    EXPECT_EQ(page->shownRanges().last(), QStringLiteral("10.0.0.100"));
    // A second tap on the same title turns the order round, so the one enabled range moves from
    // last to first.
    header->tapTitle(0);
    EXPECT_EQ(page->shownRanges().first(), QStringLiteral("10.0.0.100"));
    header->tapTitle(2); // Description
    // By description the order is a, b, c, which belongs to .3, .2 and .100.
    EXPECT_EQ(page->shownRanges(), QStringList({"10.0.0.3", "10.0.0.2", "10.0.0.100"}));
    EXPECT_TRUE(header->isSortedAscending(2));
    // Column 3 holds the delete buttons and has nothing to sort by.
    EXPECT_FALSE(header->isSortable(3));
    // Cells follow their rows.
    EXPECT_EQ(page->descriptionCell(QStringLiteral("10.0.0.3"))->field()->text(), QStringLiteral("a"));
    // The widget sitting in the first row must be the very cell found by its range. This catches
    // cells left in their old rows after a sort.
    EXPECT_EQ(page->table()->view()->indexWidget(page->table()->model()->index(0, 2)),
              page->descriptionCell(QStringLiteral("10.0.0.3")));
}

TEST_F(ScannerFixture, ColumnsFitTheirContentAndTheDescriptionTakesTheRest) {
    add("10.0.0.0-10.0.0.255", true, "a rather long description of the rack");
    add("10.0.1.7", false);
    QCoreApplication::processEvents();
    OrderableTable* table = page->table();
    // Taken before the window is resized, as the base for measuring the growth further down.
    const int viewport = table->view()->viewport()->width();
    const QFontMetrics metrics(table->view()->font());
    EXPECT_EQ(table->columnWidthAt(3), ScannerPage::deleteColumnWidth);
    // The column must hold the longest range in full plus 16 pixels. The font is the view's own,
    // so the check holds whatever font the platform uses.
    EXPECT_GE(table->header()->sectionSize(1),
              metrics.horizontalAdvance(QStringLiteral("10.0.0.0-10.0.0.255")) + 16);
    EXPECT_EQ(table->header()->sectionSize(3), ScannerPage::deleteColumnWidth);
    int total = 0;
    for (int column = 0; column < 4; ++column)
        total += table->header()->sectionSize(column);
    // The sections fill the view exactly, with no gap on the right and nothing to scroll to
    // sideways.
    EXPECT_EQ(total, viewport);
    const int description = table->header()->sectionSize(2);

    // A wider window widens the description column only.
    stack->resize(1200, 560);
    QCoreApplication::processEvents();
    // The description must grow by exactly what the viewport gained: 300 pixels more viewport
    // means 300 pixels more description.
    EXPECT_EQ(table->header()->sectionSize(2), description + table->view()->viewport()->width() - viewport);
    EXPECT_EQ(table->header()->sectionSize(3), ScannerPage::deleteColumnWidth);

    // Widths go by visible position: with the range column hidden the description is second and
    // sized to its content, the delete button third and stretching.
    auto settings = table->settings();
    // The settings are edited as a local value, and the table follows once they are published.
    settings[1].visible = false;
    table->publishSettings(settings);
    QCoreApplication::processEvents();
    // Position 2 is now the delete column, and it gets what the two visible columns before it
    // leave over.
    EXPECT_EQ(table->columnWidthAt(2),
              table->view()->viewport()->width() - table->columnWidthAt(0) - table->columnWidthAt(1));
}

TEST_F(ScannerFixture, ImportAndExportUseTheirDialogsAndReportFailuresAsCards) {
    QTemporaryDir dir;
    add("10.0.0.1-9", true, "first");
    add("10.0.0.20", false);
    dialogAnswer = dir.filePath(QStringLiteral("ranges.json"));
    // Called directly instead of through the button, because the button gives no task whose result
    // could be checked.
    auto exported = track(page->exportRanges());
    ASSERT_TRUE(waitFor(exported));
    EXPECT_EQ(exported.value(), std::optional<bool>(true));
    EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("Select file to save ip range list")});

    // Removes the range from the list but not from the file written above, so finding it again
    // proves that the import read the file.
    page->deleteCell(QStringLiteral("10.0.0.1-9"))->button()->click();
    page->importButton()->click();
    ASSERT_TRUE(spinUntil([&] { return rangeList.ranges().contains(QStringLiteral("10.0.0.1-9")); }, 2000));
    EXPECT_EQ(dialogTitles.last(), QStringLiteral("Select file to import ip range list"));
    EXPECT_EQ(page->descriptionCell(QStringLiteral("10.0.0.1-9"))->field()->text(), QStringLiteral("first"));
    // It was enabled when exported, yet comes back disabled, while its description is restored. An
    // import therefore does not start scanning by itself.
    EXPECT_FALSE(page->usageCell(QStringLiteral("10.0.0.1-9"))->box()->isChecked());

    // A file that is not a range list changes nothing and tells the operator.
    QFile broken(dir.filePath(QStringLiteral("broken.json")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // This is well-formed JSON, but a single object where a list of such objects is expected, so
    // the failure is about the shape and not the syntax.
    broken.write("{\"range\":\"10.0.0.1\"}");
    broken.close();
    dialogAnswer = broken.fileName();
    // Kept as a copy, since it is compared with the list after the failed import.
    const auto before = rangeList.ranges();
    auto imported = track(page->importRanges());
    ASSERT_TRUE(waitFor(imported));
    EXPECT_EQ(imported.value(), std::optional<bool>(false));
    EXPECT_EQ(rangeList.ranges(), before);
    ASSERT_FALSE(cards.notifications().isEmpty());
    EXPECT_EQ(cards.notifications().last()->title(), std::optional<QString>(QStringLiteral("Import failed")));

    // Cancelled dialogs do nothing and say nothing.
    const auto cardCount = cards.notifications().size();
    dialogAnswer.reset();
    auto cancelled = track(page->exportRanges());
    ASSERT_TRUE(waitFor(cancelled));
    // The result has three values: true for done, false for failed and empty for cancelled. Only
    // the failure brings a card.
    EXPECT_EQ(cancelled.value(), std::nullopt);
    EXPECT_EQ(cards.notifications().size(), cardCount);
}

namespace {
// The open question about public ranges over `window`, or null.
QMessageBox* publicPrompt(QWidget* window) {
    // The question opens without blocking its caller, so pending events are handled before looking
    // for it.
    QCoreApplication::processEvents();
    for (auto* box : window->findChildren<QMessageBox*>(QStringLiteral("publicRangePrompt"))) {
        // A box that was already answered can still be a child of the window until its deferred
        // delete, so hidden ones are passed over.
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

// Answers the question with the button of that text; the box goes.
void answerPrompt(QMessageBox* box, const QString& button) {
    // Buttons are found by their visible text. If none matches, nothing is clicked and the box
    // stays open, which the checks that follow then show.
    for (QAbstractButton* candidate : box->buttons()) {
        if (candidate->text() == button) {
            candidate->click();
            break;
        }
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

TEST_F(ScannerFixture, RangesOutsideThePrivateBlocksAreScannedOnlyOnceConfirmed) {
    // SetUp installs no confirmer, so the two tests about public ranges set one themselves. The
    // prompt is parented to the stack, where publicPrompt() looks for it.
    rangeList.setPublicRangeConfirmer(publicRangePrompt(stack.get()));

    // Typed: asked, without blocking; Cancel adds nothing and keeps the text to mend.
    QTest::keyClicks(page->rangeField(), QStringLiteral("8.8.8.0-3"));
    QTest::keyClick(page->rangeField(), Qt::Key_Return);
    QMessageBox* box = publicPrompt(stack.get());
    ASSERT_NE(box, nullptr);
    // Modal to its window and not to the program: the key click above has already returned while
    // the question is still open.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->windowTitle(), publicRangeTitle);
    EXPECT_TRUE(box->text().contains(QStringLiteral("8.8.8.0-3 lies outside the private address blocks")))
        << box->text().toStdString();
    // The range must not enter the list while the question is open, since an enabled entry would
    // be scanned straight away.
    EXPECT_TRUE(rangeList.ranges().isEmpty());
    answerPrompt(box, QStringLiteral("Cancel"));
    EXPECT_TRUE(rangeList.ranges().isEmpty());
    EXPECT_EQ(page->rangeField()->text(), QStringLiteral("8.8.8.0-3"));
    settle();
    EXPECT_TRUE(probed().isEmpty());

    // Confirmed: added enabled and scanned.
    QTest::keyClick(page->rangeField(), Qt::Key_Return);
    box = publicPrompt(stack.get());
    ASSERT_NE(box, nullptr);
    answerPrompt(box, publicRangeScanText);
    ASSERT_NE(rangeList.ranges().find(QStringLiteral("8.8.8.0-3")), nullptr);
    // Confirming finishes the original request as if no question had come up: the range is
    // enabled, the field emptied and the four addresses scanned.
    EXPECT_TRUE(rangeList.ranges().find(QStringLiteral("8.8.8.0-3"))->checked);
    EXPECT_EQ(page->rangeField()->text(), QString());
    settle();
    EXPECT_EQ(probed(), addresses(QStringLiteral("8.8.8."), 0, 3));

    // Private ranges, loopback included, are not asked about; one across a block's edge is.
    struct Case {
        const char* range;
        bool asked;
    };
    for (const Case& c : {Case{"10.0.0.0-3", false}, Case{"100.64.0.0-3", false}, Case{"127.3.0.1", false},
                          Case{"100.63.255.255-100.64.0.1", true}, Case{"172.31.255.255-172.32.0.0", true}}) {
        SCOPED_TRACE(c.range);
        // The field is replaced and not just typed into, because a cancelled range leaves its text
        // there.
        retype(page->rangeField(), QString::fromLatin1(c.range));
        QTest::keyClick(page->rangeField(), Qt::Key_Return);
        QMessageBox* asked = publicPrompt(stack.get());
        EXPECT_EQ(asked != nullptr, c.asked);
        // A range that needs no question is in the list as soon as Return is handled; one that
        // does is still missing.
        EXPECT_EQ(rangeList.ranges().contains(QString::fromLatin1(c.range)), !c.asked);
        if (asked)
            answerPrompt(asked, QStringLiteral("Cancel"));
    }

    // Enabling a listed public range asks too; the box stays off until the answer is yes.
    add("1.1.1.0-3", false);
    UsageCell* usage = page->usageCell(QStringLiteral("1.1.1.0-3"));
    ASSERT_NE(usage, nullptr);
    usage->box()->click();
    box = publicPrompt(stack.get());
    ASSERT_NE(box, nullptr);
    // The click alone must not leave the box ticked: box and entry both stay off until the answer,
    // so the page does not show a range as enabled that is not.
    EXPECT_FALSE(usage->box()->isChecked());
    EXPECT_FALSE(rangeList.ranges().find(QStringLiteral("1.1.1.0-3"))->checked);
    answerPrompt(box, QStringLiteral("Cancel"));
    EXPECT_FALSE(rangeList.ranges().find(QStringLiteral("1.1.1.0-3"))->checked);
    // The cell is looked up afresh after the answer instead of trusting that the old one still
    // belongs to the row.
    usage = page->usageCell(QStringLiteral("1.1.1.0-3"));
    usage->box()->click();
    box = publicPrompt(stack.get());
    ASSERT_NE(box, nullptr);
    answerPrompt(box, publicRangeScanText);
    EXPECT_TRUE(rangeList.ranges().find(QStringLiteral("1.1.1.0-3"))->checked);
    EXPECT_TRUE(page->usageCell(QStringLiteral("1.1.1.0-3"))->box()->isChecked());

    // Renaming an enabled private range to a public one asks; Cancel keeps the old range.
    RangeCell* cell = page->rangeCell(QStringLiteral("10.0.0.0-3"));
    ASSERT_NE(cell, nullptr);
    retype(cell->field(), QStringLiteral("9.0.0.0~3"));
    QTest::keyClick(cell->field(), Qt::Key_Return);
    box = publicPrompt(stack.get());
    ASSERT_NE(box, nullptr);
    answerPrompt(box, QStringLiteral("Cancel"));
    EXPECT_TRUE(rangeList.ranges().contains(QStringLiteral("10.0.0.0-3")));
    EXPECT_FALSE(rangeList.ranges().contains(QStringLiteral("9.0.0.0~3")));
}

TEST_F(ScannerFixture, ImportOfPublicRangesAsksFirst) {
    rangeList.setPublicRangeConfirmer(publicRangePrompt(stack.get()));
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("ranges.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One private and one public range in the same file, so the answer can be seen to decide about
    // the file as a whole.
    file.write(R"([{"range":"10.0.0.0/24","descr":"farm"},{"range":"203.0.113.0/24","descr":"far"}])");
    file.close();
    dialogAnswer = file.fileName();

    auto declined = track(page->importRanges());
    QMessageBox* box = publicPrompt(stack.get());
    ASSERT_NE(box, nullptr);
    // Either wording passes: the question may count the public ranges or name them.
    EXPECT_TRUE(box->text().contains(QStringLiteral("1 range outside the private address blocks")) ||
                box->text().contains(QStringLiteral("203.0.113.0/24")))
        << box->text().toStdString();
    // The import waits for the answer; it must neither finish nor add anything before that.
    EXPECT_FALSE(declined.isCompleted());
    answerPrompt(box, QStringLiteral("Cancel"));
    ASSERT_TRUE(waitFor(declined));
    EXPECT_EQ(declined.value(), std::nullopt);
    // Cancel drops the private range as well, so a declined file is not imported in part. The
    // result is empty, as for a cancelled file dialog, and not false.
    EXPECT_TRUE(rangeList.ranges().isEmpty());

    auto confirmed = track(page->importRanges());
    box = publicPrompt(stack.get());
    ASSERT_NE(box, nullptr);
    answerPrompt(box, publicRangeImportText);
    ASSERT_TRUE(waitFor(confirmed));
    EXPECT_EQ(confirmed.value(), std::optional<bool>(true));
    // Both ranges arrive once confirmed, including the private one the question was not about.
    EXPECT_EQ(rangeList.ranges().size(), 2);

    // A file of private ranges only is imported without a question.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Truncating removes the earlier text, which is longer than this one and would otherwise leave
    // its tail behind. The picker still answers with the same path.
    file.write(R"([{"range":"192.168.7.0/24","descr":""}])");
    file.close();
    auto quiet = track(page->importRanges());
    ASSERT_TRUE(waitFor(quiet));
    // The import finished without an answer from anyone, and no box is open either.
    EXPECT_EQ(publicPrompt(stack.get()), nullptr);
    EXPECT_TRUE(rangeList.ranges().contains(QStringLiteral("192.168.7.0/24")));
}

TEST_F(ScannerFixture, EveryControlHasAnAccessibleName) {
    add("10.0.0.1-9", true, "first");
    add("10.0.0.20", false);
    // Opened so that the buttons of the column settings are checked along with those of the page.
    page->table()->openConfigurationOverlay();
    // The search starts at the window and not at the page, to reach buttons placed outside the
    // page as well.
    for (auto* button : stack->window()->findChildren<QAbstractButton*>()) {
        // A button with a text is announced by it, so an explicit name is needed just for buttons
        // that show an icon alone.
        const QString name = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
        EXPECT_FALSE(name.isEmpty()) << button->metaObject()->className();
    }
    // With two ranges listed this covers the text fields in the cells as well as the range input.
    for (auto* field : page->findChildren<QLineEdit*>())
        EXPECT_FALSE(field->accessibleName().isEmpty()) << field->text().toStdString();
    EXPECT_EQ(page->rangeField()->accessibleName(), QStringLiteral("Ip range"));
    EXPECT_EQ(page->rangeField()->placeholderText(),
              QStringLiteral("10.0.0.0-10.0.0.255 or shortening 10.0.0.0-255"));
}

// Writes two pictures for a person to look at. Nothing is compared with a stored image, so the
// test fails only if a picture cannot be taken or saved.
TEST_F(ScannerFixture, Screenshot) {
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("artifacts"));
    // Succeeds as well when the directory is already there, so repeated runs overwrite their
    // pictures.
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    EXPECT_TRUE(stack->grab().save(QDir(dir).filePath(QStringLiteral("scanner_page_empty.png"))));

    add("10.0.0.0-10.0.0.255", true, "Hall A, racks 1-8");
    add("10.0.1.0-255", true, "Hall A, racks 9-16");
    add("10.0.7.10~10.0.7.40", false, "Container 3 (off for repairs)");
    add("192.168.1.50", false);
    // The last part, 300, is out of range, so the picture also shows the input with its error.
    QTest::keyClicks(page->rangeField(), QStringLiteral("10.0.2.0-10.0.2.300"));
    QTest::keyClick(page->rangeField(), Qt::Key_Return);
    // Leaves a half-written range in a cell, so that the picture catches the table in the middle
    // of an edit.
    retype(page->rangeCell(QStringLiteral("10.0.1.0-255"))->field(), QStringLiteral("10.0.1.0~"));
    QCoreApplication::processEvents();
    const QPixmap shot = stack->grab();
    // Guards against an empty grab before it is saved.
    EXPECT_GT(shot.width(), 200);
    EXPECT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("scanner_page.png"))));
}
