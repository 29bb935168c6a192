#include "messages.h"

#include <QMessageBox>

namespace velmora::Messages {

namespace {
THook &Hook()
{
    static THook hook;
    return hook;
}
} // namespace

QString DisplayText(const QString &text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

void SetHook(THook hook)
{
    Hook() = std::move(hook);
}

bool Show(QWidget *parent, TIcon icon, const QString &text, TButtons buttons)
{
    if (Hook())
        return Hook()(icon, text, buttons);
    QMessageBox box(parent);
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
    return box.exec() == QMessageBox::Ok;
}

} // namespace velmora::Messages
