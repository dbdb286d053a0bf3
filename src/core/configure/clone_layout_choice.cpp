/*
 * Holds an optional layout and a tick that can change only while that layout exists, announcing
 * each flip.
 */
#include "core/configure/clone_layout_choice.h"

// Testing the member is required, because the parameter has been moved from; layout_ is declared
// before state_ and so is initialised first.
CloneLayoutChoice::CloneLayoutChoice(std::optional<AntminerConfigLayoutDto> layout, QObject* parent)
    : QObject(parent), layout_(std::move(layout)), state_(layout_.has_value()) {}

void CloneLayoutChoice::switchChecked() {
    if (!layout_)
        return;
    state_ = !state_;
    Q_EMIT stateChanged(state_);
}
