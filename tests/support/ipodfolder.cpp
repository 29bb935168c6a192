/*
 * Small file helpers for tests: an iPod-like folder tree under a mount root, whole-file writes and
 * reads, patterned filler bytes, and QSettings redirected to a folder of the test.
 */
#include "ipodfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace velmora::test {

void MakeIpodFolder(const QString &root, const QString &controlName)
{
    QDir(root).mkpath(controlName + QStringLiteral("/iTunes"));
    QDir(root).mkpath(controlName + QStringLiteral("/Music/F00"));
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // If the file cannot be opened, nothing is written and no error is reported.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray PatternBytes(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // With seed 'a' the bytes run from 'a' to 'w' and start over every 23 bytes, so a copy that is
    // cut short or shifted no longer matches.
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 23);
    return bytes;
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void UseSettingsFolder(const QString &folder)
{
    // Both formats are redirected, so code using either one lands in the folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

} // namespace velmora::test
