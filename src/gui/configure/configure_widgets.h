#pragma once

// Small pieces shared by the configure screen, its dialogs and its pages.

#include <QLabel>
#include <QString>
#include <functional>
#include <optional>

class QLineEdit;
class QWidget;
class Page;

namespace ConfigureGlyphs {
constexpr char16_t uploadFile = 0xe9fc;
constexpr char16_t restoreFromTrash = 0xe938;
constexpr char16_t lockReset = 0xeade;
constexpr char16_t key = 0xe73c;
constexpr char16_t keyOff = 0xeb84;
constexpr char16_t settings = 0xe8b8;
constexpr char16_t stop = 0xe047;
constexpr char16_t playArrow = 0xe037;
constexpr char16_t restartAlt = 0xf053;
constexpr char16_t refresh = 0xe5d5;
constexpr char16_t accountTree = 0xe97a;
constexpr char16_t checkBox = 0xe834;
constexpr char16_t checkBoxOutlineBlank = 0xe835;
constexpr char16_t upload = 0xf09b;
constexpr char16_t filePresent = 0xea0e;
constexpr char16_t warning = 0xe002;
} // namespace ConfigureGlyphs

// Keeps only what `filter` lets through in the field, as the operator types or pastes; the cursor
// stays where it was relative to the kept characters.
void installCharFilter(QLineEdit* field, std::function<QString(const QString&)> filter);

// Autocorrection and suggestions off; hidden input for secrets.
void plainInput(QLineEdit* field, bool secret);

// The red error line under a field: hidden while there is no error.
class FieldErrorLabel : public QLabel {
    Q_OBJECT
public:
    explicit FieldErrorLabel(QWidget* parent = nullptr);
    void setError(const std::optional<QString>& error);
    std::optional<QString> error() const { return error_; }

private:
    std::optional<QString> error_;
};

// A dialog or page title in larger type.
QLabel* headingLabel(const QString& text, QWidget* parent, qreal scale = 1.3);

// Takes the page off its navigation stack, or closes it when it stands alone.
void closePage(Page* page);
// Shows `page` above `from` on its navigation stack, or as a window of its own without a stack.
void pushPage(QWidget* from, Page* page);
