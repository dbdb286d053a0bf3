#include "gui/configure/pool_settings_page.h"

#include "gui/component/plain_label.h"
#include "gui/component/scroll_pane.h"
#include "gui/component/text_input.h"
#include "gui/configure/configure_widgets.h"
#include "gui/task_history/tasks_progress.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Holds `change` by reference, so the position must outlive the row. Edits go straight to it
// rather than into a buffer, so closing the page without submitting does not roll them back.
PoolRow::PoolRow(const QString& title, PoolChange& change, QWidget* parent)
    : QWidget(parent), change_(change) {
    // The style sheet selects by this name, which keeps the border and background off the child
    // widgets. A QWidget subclass also needs WA_StyledBackground to paint them.
    setObjectName(QStringLiteral("poolRow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("QWidget#poolRow { background: white; border: 1px solid %1; border-radius: 6px; }")
            .arg(Palette::blueGrey100.name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    auto* head = new QHBoxLayout;
    auto* heading = headingLabel(title, this, 1.2);
    marker_ = new QComboBox(this);
    marker_->setAccessibleName(title);
    // Each item carries its marker as an integer, and showMarker() finds items by that value, so
    // the rows of the list may be reordered freely.
    for (const auto& item : dropdownItems())
        marker_->addItem(item.caption, static_cast<int>(item.marker));
    marker_->setMinimumWidth(220);
    head->addWidget(heading);
    head->addSpacing(16);
    head->addWidget(marker_);
    head->addStretch(1);
    layout->addLayout(head);

    fields_ = new QWidget(this);
    auto* form = new QFormLayout(fields_);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const auto field = [&](const QString& label) {
        auto* edit = new QLineEdit(fields_);
        edit->setAccessibleName(label);
        edit->setMinimumWidth(360);
        form->addRow(label, edit);
        return edit;
    };
    url_ = field(QStringLiteral("Pool address"));
    worker_ = field(QStringLiteral("Worker"));
    pass_ = field(QStringLiteral("Password"));
    plainInput(url_, false);
    plainInput(worker_, false);
    installCharFilter(url_, filterPoolAddress);
    installCharFilter(worker_, filterPoolWorker);
    layout->addWidget(fields_);

    error_ = new FieldErrorLabel(this);
    layout->addWidget(error_);

    // The row starts from what the position holds.
    setProgramText(url_, change_.url());
    setProgramText(worker_, change_.worker());
    setProgramText(pass_, change_.pass());
    // Connected ahead of the first set() calls, so that a state they emit already reaches the
    // label and the combo box.
    connect(&errors_, &PoolErrors::stateChanged, error_, &FieldErrorLabel::setError);
    connect(&markers_, &PoolMarkers::stateChanged, this, &PoolRow::showMarker);
    errors_.set(change_.validate());
    markers_.set(change_.marker());

    // activated fires on a user's choice only, so the setCurrentIndex() in showMarker() does not
    // come back through this handler.
    connect(marker_, &QComboBox::activated, this, [this](int index) {
        const QVariant data = marker_->itemData(index);
        const PoolMarker marker = data.isValid() ? static_cast<PoolMarker>(data.toInt()) : PoolMarker::skip;
        markers_.set(marker);
        errors_.set(change_.setMarker(marker));
    });
    // Hooked up after the fields are filled, so that loading stored values is not taken for an
    // edit.
    onTextInput(url_, this, [this](const QString& text) { errors_.set(change_.setUrl(text)); });
    onTextInput(worker_, this, [this](const QString& text) { errors_.set(change_.setWorker(text)); });
    onTextInput(pass_, this, [this](const QString& text) { errors_.set(change_.setPass(text)); });
}

// A marker with no matching item gives index -1, which leaves the box without a selection. Hiding
// the fields keeps their text, so switching from edit to another choice and back loses nothing
// typed.
void PoolRow::showMarker(PoolMarker marker) {
    const int index = marker_->findData(static_cast<int>(marker));
    if (marker_->currentIndex() != index)
        marker_->setCurrentIndex(index);
    fields_->setVisible(marker == PoolMarker::edit);
}

PoolSettingsPage::PoolSettingsPage(int count, const QString& model, TaskQueue* tasks, QWidget* parent)
    : Page(QStringLiteral("Configure pools"), parent) {
    if (tasks)
        appBar()->addAction(new TasksProgress(tasks));
    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new ScrollPane(body());
    QWidget* content = scroll->content();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(12);
    auto* help = plainLabel(helpText, content);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::grey700.name()));
    column->addWidget(help);
    const QList<PoolChange*> changes = {&poolChange1State(), &poolChange2State(), &poolChange3State()};
    for (int i = 0; i < 3; ++i) {
        rows_.append(new PoolRow(QStringLiteral("Pool %1").arg(i + 1), *changes[i], content));
        column->addWidget(rows_.last());
    }
    column->addStretch(1);
    outer->addWidget(scroll);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(24, 8, 24, 16);
    submit_ = new QPushButton(Icons::icon(ConfigureGlyphs::accountTree, Palette::blueGrey800, 20),
                              QStringLiteral("Configure pools for ") + QString::number(count) +
                                  QStringLiteral(" miners ") + model,
                              body());
    submit_->setMinimumHeight(36);
    connect(submit_, &QPushButton::clicked, this, &PoolSettingsPage::submit);
    bottom->addWidget(submit_);
    bottom->addStretch(1);
    outer->addLayout(bottom);
    setBodyLayout(outer);
}

void PoolSettingsPage::submit() {
    // One invalid position blocks the whole submission: nothing is emitted and the page stays
    // open.
    for (PoolChange* change : {&poolChange1State(), &poolChange2State(), &poolChange3State()})
        if (change->validate())
            return;
    // Receivers get clones because the positions live on and will be edited again the next time
    // the page opens.
    Q_EMIT submitted(ChangePoolsTarget{poolChange1State().clone(), poolChange2State().clone(),
                                       poolChange3State().clone()});
    closePage(this);
}
