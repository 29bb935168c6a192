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

// Asks the desktop to start nothing when an audio player is plugged in.
// Returns false when the desktop offers no such setting.
bool IgnoreAudioPlayerAutorun();

} // namespace DesktopMedia
} // namespace velmora
