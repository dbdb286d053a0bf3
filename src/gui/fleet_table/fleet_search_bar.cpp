/*
 * Builds the filter controls and keeps them in step with a MinerFilter. A change in any control
 * ends in apply(), which reads all the controls through filter(), passes the result to the table
 * state and emits filterChanged. setFilter() goes the other way, writing the controls while
 * applying_ holds apply() back, then applying once.
 */
#include "gui/fleet_table/fleet_search_bar.h"

#include "gui/fleet_table/fleet_table_state.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

FleetSearchBar::FleetSearchBar(FleetTableState* miners, QWidget* parent) : QWidget(parent), miners_(miners) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(10, 6, 10, 2);
    row_->setSpacing(8);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral(
        "Search: address, range (10.0.3.0-255 or 10.0.0.0/24), model, firmware, pool, worker"));
    search_->setAccessibleName(QStringLiteral("Search the miners table"));
    search_->setToolTip(QStringLiteral("Search the miners table (Ctrl+F); Escape clears it"));
    // The clear button and the leading icon must be added before the loop below, which finds them
    // as child tool buttons.
    search_->setClearButtonEnabled(true);
    search_->addAction(Icons::icon(Icons::search, Palette::blueGrey600, 18), QLineEdit::LeadingPosition);
    // The field's own icon buttons: the magnifier and the clear button.
    for (auto* button : search_->findChildren<QToolButton*>()) {
        // Qt gives its built-in clear action this object name; a button without it is taken for
        // the magnifier.
        const bool clears = button->defaultAction() && button->defaultAction()->objectName() ==
                                                           QStringLiteral("_q_qlineeditclearaction");
        button->setAccessibleName(clears ? QStringLiteral("Clear the search") : QStringLiteral("Search"));
    }
    search_->setMinimumWidth(260);
    // As wide as its hint needs (icon, text, clear button), not the whole row on a wide window.
    const QMargins margins = search_->textMargins() + search_->contentsMargins();
    search_->setMaximumWidth(search_->fontMetrics().horizontalAdvance(search_->placeholderText()) +
                             margins.left() + margins.right() + 2 * 28 + 12);

    quick_ = new QComboBox(this);
    quick_->setAccessibleName(QStringLiteral("Show miners"));
    quick_->setToolTip(QStringLiteral("Show all miners, or only those in one state"));
    for (const auto filter : QuickFilter::all())
        quick_->addItem(QuickFilter::text(filter), QVariant::fromValue(static_cast<int>(filter)));

    percent_ = new QSpinBox(this);
    percent_->setAccessibleName(QStringLiteral("Below the median by"));
    percent_->setToolTip(QStringLiteral("How far below its model's median hash rate a miner must be"));
    percent_->setRange(1, 100);
    // Takes the default from MinerFilter, so the number is kept in one place.
    percent_->setValue(MinerFilter{}.belowMedianPercent);
    percent_->setPrefix(QStringLiteral("by "));
    percent_->setSuffix(QStringLiteral(" %"));
    percent_->hide();
    // The spin box edits through an inner line edit, a widget of its own, so the name is set there
    // too.
    if (auto* field = percent_->findChild<QLineEdit*>())
        field->setAccessibleName(percent_->accessibleName());

    row_->addWidget(search_, 10);
    row_->addWidget(quick_);
    row_->addWidget(percent_);
    // What the screen adds to the row (export, copy) sits at its right end.
    row_->addStretch(1);

    // Connected only after the controls are filled: adding the first item to an empty combo box
    // changes its index, which would run the handler before percent_ exists.
    connect(search_, &QLineEdit::textChanged, this, &FleetSearchBar::apply);
    connect(quick_, &QComboBox::currentIndexChanged, this, [this] {
        percent_->setVisible(filter().quick == QuickFilterEnum::belowMedian);
        apply();
    });
    connect(percent_, &QSpinBox::valueChanged, this, &FleetSearchBar::apply);
    // Adopts the filter the state already holds. Without a state the controls keep their defaults.
    if (miners)
        setFilter(miners->filter());
}

MinerFilter FleetSearchBar::filter() const {
    MinerFilter filter;
    filter.query = search_->text();
    filter.quick = static_cast<QuickFilterEnum>(quick_->currentData().toInt());
    filter.belowMedianPercent = percent_->value();
    return filter;
}

void FleetSearchBar::setFilter(const MinerFilter& filter) {
    // Each setter below can fire a change signal. Without this flag the state could briefly
    // receive a mixture, such as the new text with the old quick filter.
    applying_ = true;
    search_->setText(filter.query);
    // findData gives -1 for a filter that is not in the box; the first entry is chosen then.
    quick_->setCurrentIndex(std::max(0, quick_->findData(static_cast<int>(filter.quick))));
    percent_->setValue(filter.belowMedianPercent);
    // Set explicitly, since the combo box sends no signal when its index stays the same.
    percent_->setVisible(filter.quick == QuickFilterEnum::belowMedian);
    applying_ = false;
    apply();
}

void FleetSearchBar::clearSearch() {
    // The field's textChanged signal leads to apply(); an already empty field sends none.
    search_->clear();
}

void FleetSearchBar::apply() {
    if (applying_)
        return;
    const MinerFilter current = filter();
    // The QPointer becomes null when the state is destroyed; listeners of the signal are still
    // told.
    if (miners_)
        miners_->setFilter(current);
    Q_EMIT filterChanged(current);
}
