#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velmora::Messages {

enum class TIcon { Information, Warning, Question };
enum class TButtons { Ok, OkCancel };

// Shows a modal message box. Texts separate their lines with a carriage
// return alone (or CR LF); both become line breaks on screen. Returns true
// when the user pressed OK.
bool Show(QWidget *parent, TIcon icon, const QString &text, TButtons buttons = TButtons::Ok);

inline bool Information(QWidget *parent, const QString &text) { return Show(parent, TIcon::Information, text); }
inline bool Warning(QWidget *parent, const QString &text) { return Show(parent, TIcon::Warning, text); }
inline bool Confirm(QWidget *parent, const QString &text)
{
    return Show(parent, TIcon::Question, text, TButtons::OkCancel);
}

// How many boxes are up right now (hooked ones included): a box runs its
// own event loop, and whoever frees objects from a timer must wait for it.
int OpenCount();

// The text as it appears on screen: CR LF and lone CR made line feeds.
QString DisplayText(const QString &text);

// Replaces the boxes, for tests and scripted runs: the hook gets what would
// be shown and answers as the user would. An empty hook restores the boxes.
using THook = std::function<bool(TIcon icon, const QString &text, TButtons buttons)>;
void SetHook(THook hook);

} // namespace velmora::Messages
