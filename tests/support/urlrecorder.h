#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace velmora::test {

// Takes the place of the desktop for web pages and folders the program
// opens (QDesktopServices::setUrlHandler), and remembers them.
class TUrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public Q_SLOTS:
    void open(const QUrl &url) { Opened << url; }
};

} // namespace velmora::test
