#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// The desktop's own handling of plugged-in music players.
namespace DesktopMedia {

// Process names of desktop music players that manage iPods themselves and
// may sync or lock the device while Velmora reads it.
QStringList ManagingPlayers();

// True when such a player runs. procRoot is the proc filesystem to look at.
bool ManagingPlayerRunning(const QString &procRoot = QStringLiteral("/proc"));

// Whether the main window's "Stop iTunes auto-sync" command is offered.
// Linux has no iTunes and nothing syncs a plugged-in iPod by itself; what the
// command could change is a desktop-wide autorun setting, which its name
// does not promise. So the command is not shown here.
bool OffersAutoSyncStop();

// Asks the desktop to start nothing when an audio player is plugged in.
// Returns false when the desktop offers no such setting.
bool IgnoreAudioPlayerAutorun();

} // namespace DesktopMedia
} // namespace velmora
