/*
 * Builds the page that shows the program's name, version and build date. The constructor reads the
 * values once and puts them into labels, and the two line getters return the text of those labels,
 * so a caller gets exactly what is on screen. The app bar also carries a progress widget for the
 * given task queue.
 */
#include "gui/app_info/app_info_screen.h"

#include "gui/app_info/constants.h"
#include "gui/component/plain_label.h"
#include "gui/task_history/tasks_progress.h"
#include "gui/theme/icons.h"
#include "gui/theme/palette.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
// Fixed English names, so the date reads the same under every system locale. The order matters:
// January sits at index 0.
const QStringList monthNames = {
    QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
    QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
    QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
    QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
}

QString AppInfoScreen::formatDate(const QDateTime& date) {
    // A build date that could not be parsed ends here; its month would be 0 and find no name.
    if (!date.isValid())
        return QStringLiteral("unknown");
    const QDate day = date.date();
    // Months count from 1 and the list from 0: 5 March 2024 looks up index 2 and gives "March 5,
    // 2024".
    return monthNames.value(day.month() - 1) + u' ' + QString::number(day.day()) + QStringLiteral(", ") +
           QString::number(day.year());
}

AppInfoScreen::AppInfoScreen(TaskQueue* tasks, QWidget* parent)
    : Page(QStringLiteral("About application"), parent) {
    appBar()->addAction(new TasksProgress(tasks));

    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(10);
    auto* icon = plainLabel(body());
    icon->setPixmap(Icons::pixmap(Icons::info, Palette::blueGrey400, 48, devicePixelRatioF()));
    auto* name = plainLabel(QStringLiteral("Vantorq Toolkit"), body());
    QFont nameFont = name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    name->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey900.name()));
    version_ = plainLabel(QStringLiteral("Version: ") + Constants::versionString(), body());
    // The conversion to local time comes before the day is taken, so a build late in the evening
    // UTC can show the next day in zones east of it.
    buildDate_ =
        plainLabel(QStringLiteral("Build date: ") + formatDate(Constants::date().toLocalTime()), body());
    for (QLabel* line : {version_, buildDate_}) {
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::blueGrey800.name()));
    }
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addSpacing(6);
    layout->addWidget(version_);
    layout->addWidget(buildDate_);
    layout->addStretch(1);
    setBodyLayout(layout);
}

QString AppInfoScreen::versionLine() const {
    return version_->text();
}
QString AppInfoScreen::buildDateLine() const {
    return buildDate_->text();
}
