/*
 * Lists files recursively with paths relative to folder, sorted so the result does not depend on
 * directory order.
 */
#include "filetree.h"

#include <QDir>
#include <QDirIterator>

namespace velmora::test {

QStringList FilesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace velmora::test
