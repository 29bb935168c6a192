#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::test {

// Lays out the folders a mounted iPod has (iPod_Control/iTunes, Music/F00)
// under root, which acts as the iPod's mount point.
void MakeIpodFolder(const QString &root, const QString &controlName = QStringLiteral("iPod_Control"));

// Writes a file with the given bytes, creating its folders.
void WriteFile(const QString &path, const QByteArray &bytes);

// size bytes of a repeating pattern, so truncation shows.
QByteArray PatternBytes(qint64 size, char seed = 'a');

QByteArray ReadFile(const QString &path);

// Points every QSettings of this process at a folder of its own.
void UseSettingsFolder(const QString &folder);

} // namespace velmora::test
