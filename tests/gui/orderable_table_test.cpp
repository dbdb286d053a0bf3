/*
 * Checks a keyed table model, and the column handling of the table widget that shows it, with
 * small lists and simulated mouse and key events. The model tests hand whole lists to setItems and
 * count the Qt signals that come out, which pins down how a new list becomes inserts, removes and
 * layout changes. Each fixture test gets a fresh window, table and model, and reads the result
 * from the header, the visible columns and the overlay's rows. A column has a fixed logical index
 * and a movable visible position, and the assertions depend on which of the two a call takes.
 */
#include "gui/component/orderable_table.h"
#include "gui/component/orderable_table_overlay.h"
#include "support/test_support.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCheckBox>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <gtest/gtest.h>

namespace {
struct Row {
    QString name;
    int value = 0;
};

// Comparators are recognised by identity; any distinct addresses do.
const int nameAsc = 0, nameDesc = 0, valueAsc = 0, valueDesc = 0, noteAsc = 0;

// The tests below use the logical indexes 0, 1 and 2 as plain numbers, so the order of the entries
// here matters.
QList<OrderableTableCellDescription<Row>> descriptions() {
    QList<OrderableTableCellDescription<Row>> list;
    list.append({QStringLiteral("Name"),
                 [](const Row& row, int role) -> QVariant {
                     return role == Qt::DisplayRole ? QVariant(row.name) : QVariant();
                 },
                 QStringLiteral("Name"), &nameAsc, &nameDesc});
    list.append({QStringLiteral("Value"),
                 [](const Row& row, int role) -> QVariant {
                     return role == Qt::DisplayRole ? QVariant(QString::number(row.value)) : QVariant();
                 },
                 QStringLiteral("Value"), &valueAsc, &valueDesc});
    // Only one comparator: not sortable.
    list.append({QStringLiteral("Note"),
                 [](const Row& row, int role) -> QVariant {
                     return role == Qt::DisplayRole ? QVariant(QStringLiteral("note ") + row.name)
                                                    : QVariant();
                 },
                 QStringLiteral("Note"), &noteAsc, nullptr});
    return list;
}

// Numbers the rows from 1 by position, so a name gets another value when it moves: "b" is 2 in
// a,b,c and 3 in d,c,b,a.
QList<Row> rows(const QStringList& names) {
    QList<Row> list;
    int value = 0;
    for (const auto& name : names)
        list.append({name, ++value});
    return list;
}

QStringList names(const OrderableItemsModel<Row>& model) {
    QStringList list;
    for (const auto& row : model.items())
        list.append(row.name);
    return list;
}

// Ownership follows Qt parents: the window holds the table and the table holds the model, so the
// raw pointers last for the whole test and need no delete.
struct TableFixture : ::testing::Test {
    QMainWindow window;
    OrderableTable* table = nullptr;
    OrderableItemsModel<Row>* model = nullptr;
    // Comparators in the order the table asked for them; a tap that sorts nothing leaves no entry.
    QList<const void*> picked;

    void SetUp() override {
        window.resize(900, 600);
        table = new OrderableTable(&window);
        window.setCentralWidget(table);
        // The second argument gives a row its key, by which the model recognises it across two
        // lists.
        model = new OrderableItemsModel<Row>(
            descriptions(), [](const Row& row) { return row.name; }, table);
        table->setModel(model);
        table->setDefaultColumnWidth(OrderableTableWidth::fixed(150));
        table->setOnComparatorChanged([this](const void* comparator) {
            picked.append(comparator);
            table->setComparator(comparator); // the owner stores it and rebuilds
        });
        model->setItems(rows({"a", "b", "c"}));
        window.show();
        // A fatal failure in SetUp makes gtest skip the test body, so no test sends events to a
        // window that was not exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Visible order, with hidden columns left out; columnTitle takes the logical index that
    // visibleColumns yields.
    QStringList titles() const {
        QStringList list;
        for (int column : table->visibleColumns())
            list.append(table->columnTitle(column));
        return list;
    }

    // Clicks 12 pixels in from the section's left edge, at half height. The point is in viewport
    // coordinates, so the event goes to the header's viewport and not to the header itself.
    void tapHeader(int logical) {
        auto* header = table->header();
        const QPoint at(header->sectionViewportPosition(logical) + 12, header->viewport()->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    // Events run once after opening, so that pending layout work is done before drag() reads the
    // rows' geometry.
    OrderableTableConfigurationOverlay* overlay() {
        auto* open = table->openConfigurationOverlay();
        QCoreApplication::processEvents();
        return open;
    }

    // Drags overlay row `from` with real mouse events and drops it over row `onto`.
    void drag(OrderableTableConfigurationOverlay* o, int from, int onto) {
        QWidget* source = o->row(from);
        QWidget* target = o->row(onto);
        const QPoint start = source->rect().center();
        // Both ends are fixed in global coordinates before the first event, so the path stays the
        // same even if rows shift during the drag.
        const QPoint startGlobal = source->mapToGlobal(start);
        const QPoint endGlobal = target->mapToGlobal(target->rect().center());
        // All events go to the source row, as Qt keeps sending moves to the pressed widget until
        // the release. A move has no causing button, so it carries NoButton there and the held
        // button in the mask.
        auto send = [source](QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
            QMouseEvent event(type, source->mapFromGlobal(global), global,
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              Qt::NoModifier);
            QApplication::sendEvent(source, &event);
        };
        send(QEvent::MouseButtonPress, startGlobal, Qt::LeftButton);
        // Several steps, as a hand moves.
        for (int step = 1; step <= 8; ++step)
            send(QEvent::MouseMove, startGlobal + (endGlobal - startGlobal) * step / 8, Qt::LeftButton);
        // On a path of 80 pixels the eight moves land at 10, 20 and so on up to 80, so the last is
        // exactly on the target's centre.
        ASSERT_TRUE(o->isDragging());
        // The mask is empty because it describes the buttons still down after the release.
        send(QEvent::MouseButtonRelease, endGlobal, Qt::NoButton);
        QCoreApplication::processEvents();
    }
};
} // namespace

// Each step starts from the list the previous one left, so the steps cannot be reordered without
// new counts. The tester stays attached throughout and aborts when the model breaks the item model
// rules.
TEST(OrderableItemsModel, AppliesNewListsInPlaceAndPassesTheModelTester) {
    OrderableItemsModel<Row> model(descriptions(), [](const Row& row) { return row.name; });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Not cleared between steps, so the zero checked at the end covers the whole chain.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);

    // The counts are signals, and one signal covers a run of adjacent rows.
    struct Step {
        QStringList next;
        int inserts;
        int removes;
        int layoutChanges;
    };
    // Step four starts from d,c,b,a: c is at row 1 and a at row 3, hence two removals, while d and
    // b keep their order. Step five starts from x,d,b,y,z: b and y are neighbours and go together,
    // x,d,z has to become z,x,d, and q is one insert.
    const QList<Step> steps = {
        {{"a", "b", "c", "d"}, 1, 0, 0},      // first fill: one run
        {{"a", "b", "c", "d"}, 0, 0, 0},      // a refresh of the same set
        {{"d", "c", "b", "a"}, 0, 0, 1},      // new order only
        {{"x", "d", "b", "y", "z"}, 2, 2, 0}, // c and a leave (two runs), x and y,z arrive (two runs)
        {{"z", "x", "q", "d"}, 1, 1, 1},      // b and y leave (one run); z moves up; q arrives
        {{}, 0, 1, 0},                        // everything leaves
    };
    for (const auto& step : steps) {
        inserted.clear();
        removed.clear();
        layouts.clear();
        changed.clear();
        model.setItems(rows(step.next));
        EXPECT_EQ(names(model), step.next);
        EXPECT_EQ(model.rowCount(), step.next.size());
        EXPECT_EQ(inserted.count(), step.inserts) << step.next.join(',').toStdString();
        EXPECT_EQ(removed.count(), step.removes) << step.next.join(',').toStdString();
        EXPECT_EQ(layouts.count(), step.layoutChanges) << step.next.join(',').toStdString();
        // One dataChanged per refresh, whatever changed.
        EXPECT_EQ(changed.count(), step.next.isEmpty() ? 0 : 1);
    }
    EXPECT_EQ(resets.count(), 0);
}

TEST(OrderableItemsModel, SelectionFollowsItsItemThroughAReorder) {
    OrderableItemsModel<Row> model(descriptions(), [](const Row& row) { return row.name; });
    model.setItems(rows({"a", "b", "c", "d"}));
    QItemSelectionModel selection(&model);
    selection.select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index and leaves the selection alone, so the two are tracked
    // separately. Column 1 shows that the column survives along with the row.
    selection.setCurrentIndex(model.index(1, 1), QItemSelectionModel::NoUpdate);
    model.setItems(rows({"d", "c", "e", "b", "a"}));
    ASSERT_EQ(selection.selectedRows().size(), 1);
    EXPECT_EQ(selection.selectedRows().first().row(), 3); // "b" went from row 1 to row 3
    EXPECT_EQ(selection.currentIndex().row(), 3);
    EXPECT_EQ(selection.currentIndex().column(), 1);
}

// A change scattered over many runs of rows (a search narrowing the list, a share of the items
// replaced) is one layout change: no run of signals, and the selection and current index stay on
// their items; a selected item that left takes its selection with it.
TEST(OrderableItemsModel, AScatteredChangeIsOneLayoutChangeKeepingTheSelection) {
    OrderableItemsModel<Row> model(descriptions(), [](const Row& row) { return row.name; });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QStringList before;
    for (int i = 0; i < 40; ++i)
        before << QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0'));
    model.setItems(rows(before));
    QItemSelectionModel selection(&model);
    // 10 % 4 and 26 % 4 are 2, so those rows stay below; 13 % 4 is 1, so that one leaves.
    for (const int row : {10, 13, 26})
        selection.select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection.setCurrentIndex(model.index(26, 1), QItemSelectionModel::NoUpdate);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // Every fourth item leaves (r13 among them), one new item after every fifth: 20 runs.
    QStringList after;
    // 30 of the 40 names stay and 8 new ones arrive. For r26, 7 of the 26 names before it leave
    // and 5 new ones come in, so it moves from row 26 to row 24.
    for (int i = 0; i < 40; ++i) {
        if (i % 4 != 1)
            after << before[i];
        if (i % 5 == 4)
            after << QStringLiteral("n%1").arg(i);
    }
    model.setItems(rows(after));
    EXPECT_EQ(names(model), after);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 1);
    QStringList selected;
    for (const auto& index : selection.selectedRows())
        selected << model.items().at(index.row()).name;
    // Sorted because the test is about which rows are selected, not about the order selectedRows
    // lists them in.
    selected.sort();
    EXPECT_EQ(selected, QStringList({"r10", "r26"}));
    ASSERT_TRUE(selection.currentIndex().isValid());
    EXPECT_EQ(model.items().at(selection.currentIndex().row()).name, QStringLiteral("r26"));
    EXPECT_EQ(selection.currentIndex().column(), 1);

    // And back: the same holds the other way.
    model.setItems(rows(before));
    EXPECT_EQ(names(model), before);
    // The spy still holds the first change, so two means one more.
    EXPECT_EQ(layouts.count(), 2);
    EXPECT_EQ(selection.currentIndex().row(), 26);
}

// A tap on a column that is not the sorted one asks for ascending, and a tap on the sorted one
// flips it. This works because the handler in SetUp feeds each comparator back to the table.
TEST_F(TableFixture, HeaderTapsSortAscendingFirstThenAlternate) {
    tapHeader(0);
    tapHeader(0);
    tapHeader(0);
    tapHeader(1);
    tapHeader(2); // not sortable: nothing
    // Compared by address; the ints behind the pointers are all 0 and would not tell them apart.
    const QList<const void*> expected = {&nameAsc, &nameDesc, &nameAsc, &valueAsc};
    EXPECT_EQ(picked, expected);
    EXPECT_TRUE(table->header()->isSortedAscending(1));
    EXPECT_FALSE(table->header()->isSortedAscending(0));
    EXPECT_FALSE(table->header()->isSortable(2));
}

// An empty function makes even a column with both comparators unsortable.
TEST_F(TableFixture, WithoutACallbackNoColumnIsSortable) {
    table->setOnComparatorChanged({});
    EXPECT_FALSE(table->header()->isSortable(0));
    tapHeader(0);
    EXPECT_TRUE(picked.isEmpty());
}

TEST_F(TableFixture, NoItemsShowsOnlyTheHeader) {
    model->setItems({});
    EXPECT_EQ(table->view()->model()->rowCount(), 0);
    EXPECT_TRUE(table->header()->isVisible());
    EXPECT_EQ(titles(), (QStringList{"Name", "Value", "Note"}));
}

// Hiding leaves the column's place in the order alone, so Value returns to visual index 1 and is
// not appended after Note.
TEST_F(TableFixture, HidingAColumnKeepsItsPlaceForWhenItIsShownAgain) {
    auto* o = overlay();
    ASSERT_EQ(o->rowCount(), 3);
    EXPECT_EQ(o->rowTitle(1), QStringLiteral("Value"));
    o->checkBox(1)->click();
    EXPECT_EQ(titles(), (QStringList{"Name", "Note"}));
    EXPECT_TRUE(table->header()->isSectionHidden(1));
    o->checkBox(1)->click();
    EXPECT_EQ(titles(), (QStringList{"Name", "Value", "Note"}));
    EXPECT_EQ(table->header()->visualIndex(1), 1);
}

// Taking Name out leaves Value, Note, and it goes back in before Note. Dropping on the last row
// thus gives the second place, not the last.
TEST_F(TableFixture, DraggingTheFirstColumnOntoTheThirdLandsBeforeIt) {
    auto* o = overlay();
    drag(o, 0, 2);
    EXPECT_EQ(titles(), (QStringList{"Value", "Name", "Note"}));
    EXPECT_EQ(table->header()->visualIndex(0), 1);
    EXPECT_EQ(o->rowTitle(1), QStringLiteral("Name")); // the overlay rebuilt from the same list
}

TEST_F(TableFixture, DraggingTheThirdColumnOntoTheFirstLandsBeforeIt) {
    auto* o = overlay();
    drag(o, 2, 0);
    EXPECT_EQ(titles(), (QStringList{"Note", "Name", "Value"}));
}

// After the drop, row number and logical column differ: row 0 is Note, whose logical index is 2. A
// box tied to its row number would hide Name instead.
TEST_F(TableFixture, AfterReorderingACheckBoxTogglesTheColumnNamedOnItsRow) {
    auto* o = overlay();
    drag(o, 2, 0); // Note, Name, Value
    ASSERT_EQ(o->rowTitle(0), QStringLiteral("Note"));
    o->checkBox(0)->click();
    EXPECT_EQ(titles(), (QStringList{"Name", "Value"}));
    EXPECT_TRUE(table->header()->isSectionHidden(2));
}

// Checks the rule without widgets. An entry pairs a logical index with its visible flag, and a
// drop of an entry onto itself changes nothing.
TEST(OrderableTableOverlay, DropRuleLandsBeforeTheTarget) {
    const OrderableTableSettings three = {{0, true}, {1, true}, {2, false}};
    auto order = [](const OrderableTableSettings& s) {
        QList<int> list;
        for (const auto& e : s)
            list.append(e.index);
        return list;
    };
    EXPECT_EQ(order(OrderableTableConfigurationOverlay::dropped(three, 0, 2)), (QList<int>{1, 0, 2}));
    EXPECT_EQ(order(OrderableTableConfigurationOverlay::dropped(three, 2, 0)), (QList<int>{2, 0, 1}));
    EXPECT_EQ(order(OrderableTableConfigurationOverlay::dropped(three, 1, 1)), (QList<int>{0, 1, 2}));
    EXPECT_FALSE(
        OrderableTableConfigurationOverlay::dropped(three, 2, 0).at(0).visible); // flags travel along
}

TEST_F(TableFixture, ColumnWidthsFollowVisiblePositions) {
    table->setColumnWidths({{0, OrderableTableWidth::fixed(60)}, {1, OrderableTableWidth::fixed(90)}});
    EXPECT_EQ(table->header()->sectionSize(0), 60);
    EXPECT_EQ(table->header()->sectionSize(1), 90);
    auto* o = overlay();
    o->checkBox(0)->click(); // hide "Name": "Value" moves into first place and takes its width
    // columnWidthAt takes a visible position, sectionSize a logical index. Position 0 is now
    // logical column 1 with 60, and position 1 is Note, which takes the 90 that Value had.
    EXPECT_EQ(table->columnWidthAt(0), 60);
    EXPECT_EQ(table->header()->sectionSize(1), 60);
    EXPECT_EQ(table->columnWidthAt(1), 90);
}

// The bounds are lower bounds, which leaves room for padding. Column 0 is ruled by its longest
// cell; the cells of column 1 are the digits 1 to 3, so there the header's own hint is the bound
// that counts.
TEST_F(TableFixture, IntrinsicWidthFitsTheWidestCellAndTheHeader) {
    model->setItems(rows({"a", "a much longer name than the others", "c"}));
    table->setDefaultColumnWidth(OrderableTableWidth::intrinsic());
    QCoreApplication::processEvents();
    const QFontMetrics metrics(table->view()->font());
    EXPECT_GE(table->header()->sectionSize(0),
              metrics.horizontalAdvance(QStringLiteral("a much longer name than the others")));
    EXPECT_GE(table->header()->sectionSize(1), table->header()->headerWidthHint(1));
}

// The overlay has to outlast the last visible column, because its check boxes bring a column back
// when the header is gone.
TEST_F(TableFixture, HidingEveryColumnLeavesNoHeaderAndNoCells) {
    auto* o = overlay();
    for (int i = 0; i < 3; ++i)
        o->checkBox(i)->click();
    EXPECT_TRUE(table->visibleColumns().isEmpty());
    EXPECT_FALSE(table->header()->isVisible());
    EXPECT_TRUE(o->isVisible()); // the overlay allows it and stays
    o->checkBox(1)->click();
    EXPECT_EQ(titles(), (QStringList{"Value"}));
    EXPECT_TRUE(table->header()->isVisible());
}

// Hover switches at once, while the button's progress runs over time; the first is checked
// directly and the second is waited for.
TEST_F(TableFixture, SettingsButtonAppearsOnHoverAndOpensTheOverlay) {
    auto* header = table->header();
    const QPoint inside(header->sectionViewportPosition(1) + 20, header->viewport()->height() / 2);
    QTest::mouseMove(header->viewport(), inside);
    EXPECT_EQ(header->hoverValue(1), 1.0);
    EXPECT_EQ(header->hoverValue(0), 0.0);
    // It slides in after its delay.
    EXPECT_EQ(header->settingsButtonProgress(1), 0.0);
    ASSERT_TRUE(spinUntil([&] { return header->settingsButtonProgress(1) == 1.0; }, 5000));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, header->settingsButtonRect(1).center());
    EXPECT_TRUE(picked.isEmpty()); // the button does not sort
    auto* o = table->configurationOverlay();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->geometry(), window.rect());
    // Leaving the header turns the button back.
    QEvent leave(QEvent::Leave);
    // This event goes to the header itself, while the moves and clicks above went to its viewport.
    QApplication::sendEvent(header, &leave);
    EXPECT_EQ(header->hoverValue(1), 0.0);
    ASSERT_TRUE(spinUntil([&] { return header->settingsButtonProgress(1) == 0.0; }, 5000));
}

TEST_F(TableFixture, OverlayClosesByItsButtonOrTheBackdropButNotByTheCard) {
    auto* o = overlay();
    QSignalSpy closed(o, &OrderableTableConfigurationOverlay::closed);
    // Sent straight to the overlay with a point inside the card, so the overlay has to tell card
    // from backdrop by position. The later point (3, 3) lies near the corner, outside the card.
    QTest::mouseClick(o, Qt::LeftButton, {}, o->card()->geometry().center());
    EXPECT_EQ(closed.count(), 0);
    QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(closed.count(), 1);

    auto* again = overlay();
    QSignalSpy closedAgain(again, &OrderableTableConfigurationOverlay::closed);
    EXPECT_EQ(again->closeButton()->text(), QStringLiteral("Close"));
    again->closeButton()->click();
    EXPECT_EQ(closedAgain.count(), 1);
    // Closing makes the table forget the overlay, and the next request yields another object, so a
    // kept pointer must not be used after closed().
    EXPECT_EQ(table->configurationOverlay(), nullptr);
    EXPECT_NE(table->openConfigurationOverlay(), again);
}

// Alt+Down on a row's check box moves that row down one place, which gives the same order as
// dragging row 0 onto row 2.
TEST_F(TableFixture, KeyboardMovesARowForThoseWhoCannotDrag) {
    auto* o = overlay();
    o->checkBox(0)->setFocus();
    QTest::keyClick(o->checkBox(0), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(titles(), (QStringList{"Value", "Name", "Note"}));
}

TEST_F(TableFixture, AssistiveTechnologyReadsColumnTitlesAndCells) {
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(table->view());
    ASSERT_NE(view, nullptr);
    QAccessibleTableInterface* grid = view->tableInterface();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->columnCount(), 3);
    // Rows count from 0 and the header is not among them, so row 1 is the second item.
    QAccessibleInterface* cell = grid->cellAt(1, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("b"));
    const auto headers = cell->tableCellInterface()->columnHeaderCells();
    // Header cells come back unregistered; a screen reader's bridge registers whatever it is handed,
    // which gives it to Qt's cache to own (and delete), and so does this test.
    for (QAccessibleInterface* header : headers)
        QAccessible::uniqueId(header);
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers.first()->text(QAccessible::Name), QStringLiteral("Name"));
}
