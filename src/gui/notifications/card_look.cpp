/*
 * Picks a card's colours by its kind; the information and both processing kinds share the
 * blue-grey pair returned after the switch, as would a value that matches no case.
 */
#include "gui/notifications/card_look.h"

#include "gui/theme/palette.h"

CardLook cardLook(NotificationKind kind) {
    switch (kind) {
    case NotificationKind::error:
        return {Palette::red, Palette::white};
    case NotificationKind::success:
        return {Palette::lightGreen, Palette::white};
    case NotificationKind::warning:
        return {Palette::amberAccent, Palette::black};
    case NotificationKind::information:
    case NotificationKind::taskProcessing:
    case NotificationKind::taskDetailedProcessing:
        break;
    }
    return {Palette::blueGrey50, Palette::blueGrey600};
}
