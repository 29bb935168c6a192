/*
 * Shows modal message boxes whose answers can be supplied by a replaceable hook, and counts how
 * many boxes are up. Show holds a scoped counter for its whole run, then either asks the hook or
 * builds a QMessageBox with the product name as its title and plain-text content. The hook and the
 * count are function-local statics shared by every call.
 */
#include "messages.h"

#include "productinfo.h"

#include <QMessageBox>

namespace velmora::Messages {

namespace {
THook &Hook()
{
    static THook hook;
    return hook;
}

int &Open()
{
    static int open = 0;
    return open;
}

// Counts a box as up from before it shows until after it closed.
struct TOpenBox {
    TOpenBox() { ++Open(); }
    ~TOpenBox() { --Open(); }
    TOpenBox(const TOpenBox &) = delete;
    TOpenBox &operator=(const TOpenBox &) = delete;
};
} // namespace

QString DisplayText(const QString &text)
{
    QString shown = text;
    // CR LF must become a line feed before lone CRs are replaced: otherwise "a\r\nb" would turn
    // into "a\n\nb" and show a blank line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

int OpenCount()
{
    return Open();
}

void SetHook(THook hook)
{
    Hook() = std::move(hook);
}

bool Show(QWidget *parent, TIcon icon, const QString &text, TButtons buttons)
{
    // The counter starts before the hook check, so hooked answers count as open boxes too.
    const TOpenBox open;
    if (Hook())
        return Hook()(icon, text, buttons);
    QMessageBox box(parent);
    // The application title (the brand's name) heads every box.
    box.setWindowTitle(ProductInfo.Name);
    box.setIcon(icon == TIcon::Information ? QMessageBox::Information
                : icon == TIcon::Warning   ? QMessageBox::Warning
                                           : QMessageBox::Question);
    box.setText(DisplayText(text));
    box.setTextFormat(Qt::PlainText);
    if (buttons == TButtons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    // Any result other than OK, such as Cancel, gives false.
    return box.exec() == QMessageBox::Ok;
}

} // namespace velmora::Messages
