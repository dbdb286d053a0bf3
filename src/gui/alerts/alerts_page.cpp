#include "gui/alerts/alerts_page.h"

#include "core/alerts/alert_history.h"
#include "core/util/csv_writer.h"
#include "core/util/text_helpers.h"
#include "gui/alerts/alert_rules_dialog.h"
#include "gui/component/orderable_table.h"
#include "gui/component/plain_label.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QColor linkBlue = QColor::fromRgba(0xFF1565C0);
const QColor openRed = QColor::fromRgba(0xFFC62828);

// The values serve as indexes into the orders table and as the table's column numbers, so
// columns() must append its entries in this order. A new column goes before columnCount and needs
// its own pair in orders.
enum Column {
    ipColumn,
    ruleColumn,
    valueColumn,
    openedColumn,
    closedColumn,
    stateColumn,
    ackColumn,
    columnCount
};

// One ordering per column and direction; the table knows them by address.
struct AlertOrder {
    int column;
    bool ascending;
};
// Indexed by column, then 0 for ascending and 1 for descending. The table hands these addresses
// back as untyped pointers, so the array must live as long as any page, and an entry must be
// passed by address, not copied.
const AlertOrder orders[columnCount][2] = {
    {{ipColumn, true}, {ipColumn, false}},         {{ruleColumn, true}, {ruleColumn, false}},
    {{valueColumn, true}, {valueColumn, false}},   {{openedColumn, true}, {openedColumn, false}},
    {{closedColumn, true}, {closedColumn, false}}, {{stateColumn, true}, {stateColumn, false}},
    {{ackColumn, true}, {ackColumn, false}},
};

QString alertTimeText(const QDateTime& time) {
    return toUserDateTimeString(time.toLocalTime());
}

// A mute hides the acknowledgement: an alert that is both reads "muted". The text is also the sort
// key of its column, so ascending order is muted, no, yes.
QString ackText(const Alert& a) {
    if (a.muted)
        return QStringLiteral("muted");
    return a.acknowledged ? QStringLiteral("yes") : QStringLiteral("no");
}

quint32 ipCode(const QString& ip) {
    quint32 code = 0;
    for (const auto& part : ip.split(u'.'))
        code = code * 256 + part.toUInt();
    return code;
}

// Negative, zero or positive: a against b on the column.
int compare(const Alert& a, const Alert& b, int column) {
    // Needs only the less-than operator, so one helper covers numbers, dates and strings.
    auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column) {
    case ipColumn:
        return cmp(ipCode(a.ip), ipCode(b.ip));
    case ruleColumn:
        return cmp(static_cast<int>(a.kind), static_cast<int>(b.kind));
    case valueColumn:
        // Compares the raw number, not the displayed text, in which "100" would sort before "20".
        return cmp(a.value, b.value);
    case openedColumn:
        return cmp(a.openedAt, b.openedAt);
    case closedColumn:
        // Open alerts (no end yet) after every closed one.
        if (a.closedAt.has_value() != b.closedAt.has_value())
            return a.closedAt ? -1 : 1;
        // Two open alerts have no end to compare and count as equal, which leaves their order to
        // the address in sortAndShow.
        return a.closedAt ? cmp(*a.closedAt, *b.closedAt) : 0;
    case stateColumn:
        // Open counts as 0 and closed as 1, so ascending order lists open alerts first.
        return cmp(a.isOpen() ? 0 : 1, b.isOpen() ? 0 : 1);
    case ackColumn:
        return cmp(ackText(a), ackText(b));
    }
    return 0;
}

// Wraps a cell function that takes an alert into the form the table wants. The wrapper answers a
// null pointer with an empty value, so the cell functions below can use their alert without a
// test. It also ties the column to its two entries in orders, which is why the index must match
// the column's position.
OrderableTableCellDescription<AlertPtr> column(int index, const QString& title,
                                               std::function<QVariant(const Alert&, int role)> cell) {
    OrderableTableCellDescription<AlertPtr> d;
    d.title = title;
    d.titleBuilder = title;
    d.cellBuilder = [cell = std::move(cell)](const AlertPtr& a, int role) {
        return a ? cell(*a, role) : QVariant();
    };
    d.ascComparator = &orders[index][0];
    d.descComparator = &orders[index][1];
    return d;
}

// Each cell function is asked once per role and must return an empty value for roles it does not
// handle; otherwise its text would also be taken as, say, a colour or a tooltip.
QList<OrderableTableCellDescription<AlertPtr>> columns() {
    QList<OrderableTableCellDescription<AlertPtr>> list;
    list << column(ipColumn, QStringLiteral("IP"), [](const Alert& a, int role) -> QVariant {
        if (role == Qt::DisplayRole)
            return a.ip;
        if (role == Qt::ForegroundRole)
            return linkBlue;
        if (role == Qt::ToolTipRole)
            return QStringLiteral("Show %1 in the miners table").arg(a.ip);
        return {};
    });
    list << column(ruleColumn, QStringLiteral("Rule"), [](const Alert& a, int role) -> QVariant {
        return role == Qt::DisplayRole ? QVariant(AlertKinds::title(a.kind)) : QVariant();
    });
    list << column(valueColumn, QStringLiteral("Value"), [](const Alert& a, int role) -> QVariant {
        return role == Qt::DisplayRole ? QVariant(a.valueText) : QVariant();
    });
    list << column(openedColumn, QStringLiteral("Since"), [](const Alert& a, int role) -> QVariant {
        return role == Qt::DisplayRole ? QVariant(alertTimeText(a.openedAt)) : QVariant();
    });
    list << column(closedColumn, QStringLiteral("Closed"), [](const Alert& a, int role) -> QVariant {
        if (role != Qt::DisplayRole)
            return {};
        return a.closedAt ? alertTimeText(*a.closedAt) : QStringLiteral("–");
    });
    list << column(stateColumn, QStringLiteral("State"), [](const Alert& a, int role) -> QVariant {
        if (role == Qt::DisplayRole)
            return a.isOpen() ? QStringLiteral("Open") : QStringLiteral("Closed");
        // Red is kept for open alerts nobody has acknowledged. A mute alone does not change the
        // colour, so a muted, unacknowledged alert stays red here.
        if (role == Qt::ForegroundRole)
            return a.isOpen() ? (a.acknowledged ? QVariant(Palette::blueGrey800) : QVariant(openRed))
                              : QVariant(Palette::grey600);
        return {};
    });
    list << column(ackColumn, QStringLiteral("Acknowledged"), [](const Alert& a, int role) -> QVariant {
        return role == Qt::DisplayRole ? QVariant(ackText(a)) : QVariant();
    });
    return list;
}

struct MuteChoice {
    const char* text;
    qint64 ms;
};
// The products are computed as int before they are stored in 64 bits. 24 hours is 86,400,000, well
// below the int limit of 2,147,483,647, but a choice of 25 days or more would need a 64-bit
// factor.
const MuteChoice muteChoices[] = {{"15 minutes", 15 * 60'000},
                                  {"1 hour", 3'600'000},
                                  {"4 hours", 4 * 3'600'000},
                                  {"24 hours", 24 * 3'600'000}};
} // namespace

AlertsPage::AlertsPage(AlertEngine* engine, Options options, QWidget* parent)
    : Page(QStringLiteral("Alerts"), parent), engine_(engine), options_(std::move(options)) {
    setObjectName(QStringLiteral("alertsPage"));
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(body());
    bar->setObjectName(QStringLiteral("alertsToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(10);
    summary_ = plainLabel(bar);
    summary_->setObjectName(QStringLiteral("alertsSummary"));
    summary_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
    row->addWidget(summary_, 1);

    acknowledge_ =
        new QPushButton(Icons::icon(0xe876, Palette::blueGrey800, 18), QStringLiteral("Acknowledge"), bar);
    acknowledge_->setToolTip(
        QStringLiteral("Acknowledge the selected alerts (all open ones when none is selected)"));
    acknowledge_->setCursor(Qt::PointingHandCursor);
    connect(acknowledge_, &QPushButton::clicked, this, &AlertsPage::acknowledgeSelected);
    row->addWidget(acknowledge_);

    mute_ = new QToolButton(bar);
    mute_->setText(QStringLiteral("Mute"));
    mute_->setIcon(Icons::icon(0xe7f6, Palette::blueGrey800, 18));
    mute_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    mute_->setPopupMode(QToolButton::InstantPopup);
    mute_->setCursor(Qt::PointingHandCursor);
    mute_->setToolTip(QStringLiteral("Mute the miners or the rules of the selected alerts for a time"));
    auto* menu = new QMenu(mute_);
    auto* minersMenu = menu->addMenu(QStringLiteral("Selected miners for"));
    auto* rulesMenu = menu->addMenu(QStringLiteral("Rules of the selected alerts for"));
    for (const auto& choice : muteChoices) {
        const qint64 ms = choice.ms;
        minersMenu->addAction(QString::fromUtf8(choice.text), this, [this, ms] {
            if (!engine_)
                return;
            QSet<QString> ips;
            for (const auto& a : selectedAlerts())
                ips.insert(a->ip);
            for (const auto& ip : ips)
                engine_->muteMiner(ip, ms);
            refresh();
        });
        rulesMenu->addAction(QString::fromUtf8(choice.text), this, [this, ms] {
            if (!engine_)
                return;
            QSet<int> kinds;
            for (const auto& a : selectedAlerts())
                kinds.insert(static_cast<int>(a->kind));
            for (int kind : kinds)
                engine_->muteRule(static_cast<AlertKind>(kind), ms);
            refresh();
        });
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("End every mute"), this, [this] {
        if (!engine_)
            return;
        for (AlertKind kind : AlertKinds::all())
            engine_->unmuteRule(kind);
        for (const auto& a : engine_->alerts())
            engine_->unmuteMiner(a->ip);
        refresh();
    });
    mute_->setMenu(menu);
    row->addWidget(mute_);

    auto* rules =
        new QPushButton(Icons::icon(Icons::settings, Palette::blueGrey800, 18), QStringLiteral("Rules"), bar);
    rules->setObjectName(QStringLiteral("alertRulesButton"));
    rules->setCursor(Qt::PointingHandCursor);
    connect(rules, &QPushButton::clicked, this, &AlertsPage::openRules);
    row->addWidget(rules);

    auto* exportButton = new QPushButton(Icons::icon(Icons::output, Palette::blueGrey800, 18),
                                         QStringLiteral("Export CSV"), bar);
    exportButton->setCursor(Qt::PointingHandCursor);
    connect(exportButton, &QPushButton::clicked, this, &AlertsPage::exportCsv);
    row->addWidget(exportButton);
    layout->addWidget(bar);

    model_ = new OrderableItemsModel<AlertPtr>(
        columns(), [](const AlertPtr& a) { return a->id; }, this);
    table_ = new OrderableTable(body());
    table_->setModel(model_);
    table_->setDefaultColumnWidth(OrderableTableWidth::intrinsic());
    table_->setCellPadding(QMargins(10, 0, 10, 0));
    QTableView* view = table_->view();
    view->setAccessibleName(QStringLiteral("Alerts"));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->verticalHeader()->setDefaultSectionSize(36);
    view->setFrameShape(QFrame::NoFrame);
    connect(view, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == ipColumn)
            activateAddress(index.row());
    });
    comparator_ = &orders[openedColumn][1];
    table_->setComparator(comparator_);
    table_->setOnComparatorChanged([this](const void* comparator) {
        if (!comparator)
            return;
        comparator_ = comparator;
        table_->setComparator(comparator);
        sortAndShow();
    });
    auto* tableArea = new QWidget(body());
    auto* tableLayout = new QVBoxLayout(tableArea);
    tableLayout->setContentsMargins(12, 0, 12, 0);
    tableLayout->addWidget(table_);
    emptyHint_ = plainLabel(
        QStringLiteral("No alerts. The rules watch every refresh; open or recent alerts are listed here."),
        tableArea);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyHint_->setStyleSheet(QStringLiteral("color: %1; padding: 32px;").arg(Palette::grey600.name()));
    tableLayout->addWidget(emptyHint_);
    layout->addWidget(tableArea, 1);
    status_ = plainLabel(body());
    status_->setContentsMargins(20, 6, 20, 10);
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey600.name()));
    status_->hide();
    layout->addWidget(status_);
    setBodyLayout(layout);

    // The values of open alerts move with every refresh; the list follows every few seconds.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(5'000);
    connect(refreshTimer_, &QTimer::timeout, this, &AlertsPage::refresh);
    refreshTimer_->start();
    if (engine_) {
        connect(engine_, &AlertEngine::alertsChanged, this, &AlertsPage::refresh);
        connect(engine_, &AlertEngine::activeCountChanged, this, &AlertsPage::refresh);
    }
    refresh();
}

AlertsPage::~AlertsPage() {
    // The child widgets are deleted by the base class destructor, when this class's members are
    // already gone. Cutting the table's connections first keeps its signals from reaching a
    // half-destroyed page.
    disconnect(table_, nullptr, this, nullptr);
}

// Updates the rows and then the summary. Without an engine the rows are cleared but the summary
// keeps its last text.
void AlertsPage::refresh() {
    sortAndShow();
    if (!engine_)
        return;
    int open = 0;
    // The engine's active count leaves out acknowledged and muted alerts, while the loop below
    // counts every open one. With 5 open, 3 active and 7 in the list the summary reads 3 needing
    // attention, 2 acknowledged or muted, 7 listed.
    int active = engine_->activeCount();
    for (const auto& a : engine_->alerts())
        open += a->isOpen() ? 1 : 0;
    QStringList parts;
    parts << (active == 1 ? QStringLiteral("1 open alert needs attention")
                          : QStringLiteral("%1 open alerts need attention").arg(active));
    if (open > active)
        parts << QStringLiteral("%1 acknowledged or muted").arg(open - active);
    parts << QStringLiteral("%1 listed").arg(engine_->alerts().size());
    QStringList muted;
    // The end of a mute is on the scale of the clock's nowMs(), so only the remaining time is used
    // and added to the wall clock. An end at 5,900,000 with nowMs() at 5,000,000 leaves 900,000
    // ms; at 14:05 that shows as 14:20.
    for (AlertKind kind : AlertKinds::all())
        if (const auto until = engine_->ruleMutedUntil(kind))
            muted << QStringLiteral("%1 muted until %2")
                         .arg(AlertKinds::title(kind), engine_->clock()
                                                           .now()
                                                           .addMSecs(*until - engine_->clock().nowMs())
                                                           .toString(QStringLiteral("HH:mm")));
    summary_->setText((parts + muted).join(QStringLiteral("  ·  ")));
}

void AlertsPage::sortAndShow() {
    // Sorting works on a local list, so the order chosen here does not affect the engine's.
    QList<AlertPtr> list = engine_ ? engine_->alerts() : QList<AlertPtr>();
    const auto* order = static_cast<const AlertOrder*>(comparator_);
    if (order)
        std::stable_sort(list.begin(), list.end(), [order](const AlertPtr& a, const AlertPtr& b) {
            int c = compare(*a, *b, order->column);
            // Ties go to the lower address in both directions. In descending order the result is
            // negated because the return below tests for c > 0: for .5 against .9 the comparison
            // gives -1, negated 1, so .5 still comes first.
            if (c == 0 && order->column != ipColumn)
                c = order->ascending ? compare(*a, *b, ipColumn) : -compare(*a, *b, ipColumn);
            // Equal items must yield false in either direction, as std::stable_sort requires a
            // strict ordering. That is why descending tests c > 0 instead of negating the
            // ascending result.
            return order->ascending ? c < 0 : c > 0;
        });
    model_->setItems(std::move(list));
    // Read back from the model because the local list has been moved from. The hint and the table
    // swap places, so exactly one of them is shown.
    const bool empty = model_->items().isEmpty();
    emptyHint_->setVisible(empty);
    table_->setVisible(!empty);
}

// Maps selected view rows to alerts by their position in the model's items. The view selects whole
// rows, which selectedRows() relies on, and the bound check skips an index beyond the current
// list.
QList<AlertPtr> AlertsPage::selectedAlerts() const {
    QList<AlertPtr> out;
    const auto rows = table_->view()->selectionModel()->selectedRows();
    for (const QModelIndex& index : rows)
        if (index.row() < model_->items().size())
            out << model_->items().at(index.row());
    return out;
}

void AlertsPage::activateAddress(int row) {
    // An empty callback has to be caught here, since calling an empty std::function throws.
    if (row < 0 || row >= model_->items().size() || !options_.selectMiner)
        return;
    // The callback may take this page off the navigation stack, so it stays the last step and
    // nothing of the page is used after it.
    options_.selectMiner(model_->items().at(row)->ip);
}

void AlertsPage::acknowledgeSelected() {
    if (!engine_)
        return;
    QList<AlertPtr> chosen = selectedAlerts();
    // With no selection the button acts on every open alert and leaves closed ones out. An
    // explicit selection is passed on as it is, closed alerts included.
    if (chosen.isEmpty())
        for (const auto& a : engine_->alerts())
            if (a->isOpen())
                chosen << a;
    QStringList ids;
    for (const auto& a : chosen)
        ids << a->id;
    engine_->acknowledge(ids);
}

void AlertsPage::openRules() {
    if (!engine_)
        return;
    auto* dialog = new AlertRulesDialog(engine_->rules(), this);
    // open() returns at once, so the dialog cannot live on the stack; it deletes itself once
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &AlertRulesDialog::rulesAccepted, this, [this](const AlertRules& rules) {
        // Tested again because the handler runs when the operator saves, which can be long after
        // the check at the top.
        if (!engine_)
            return;
        // The engine gets the new rules before the callback runs, so whatever the callback reads
        // from the engine is already up to date.
        engine_->setRules(rules);
        if (options_.afterRulesChanged)
            options_.afterRulesChanged();
    });
    dialog->open();
}

// Returns the error text on failure and nothing on success. It writes the rows in the order shown,
// as the model holds them sorted.
std::optional<QString> AlertsPage::exportTo(const QString& path) const {
    return Csv::writeAtomically(path, AlertRecords::csv(model_->items()));
}

void AlertsPage::exportCsv() {
    auto* dialog = new QFileDialog(this, QStringLiteral("Export the alerts"),
                                   QDir::home().filePath(QStringLiteral("alerts.csv")),
                                   QStringLiteral("CSV files (*.csv);;All files (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // What the page lists when the operator asks.
    const QByteArray bytes = AlertRecords::csv(model_->items());
    // Taken together with the bytes, since the dialog does not block and the timer may change the
    // list while it is open. The status line then gives the number of alerts actually written.
    const auto count = model_->items().size();
    QPointer<AlertsPage> self = this;
    connect(dialog, &QFileDialog::fileSelected, this, [self, bytes, count](const QString& path) {
        // The page may be closed while the dialog is up, and an empty path names no file.
        if (!self || path.isEmpty())
            return;
        const auto error = Csv::writeAtomically(path, bytes);
        self->status_->setText(
            error ? QStringLiteral("Export failed: %1").arg(*error)
                  : QStringLiteral("Exported %1 alerts to %2").arg(count).arg(QFileInfo(path).fileName()));
        // The status line is hidden until the first export ends and then stays, showing the latest
        // result or error.
        self->status_->show();
    });
    dialog->open();
}
