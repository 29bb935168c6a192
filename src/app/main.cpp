/*
 * Sets up the application and reads its command line, then builds the main window around a volume
 * source. Before the event loop starts, it gives the window the two factories that create its
 * music and picture browsers.
 */
#include "mainform.h"
#include "mediaframe.h"
#include "mounttable.h"
#include "picframe.h"
#include "productinfo.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(velmora::kVersionText);
    // The installed desktop entry's name: the window's icon and the dock's entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.example.velmora.Velmora"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Copies music and photos off iPods, iPhones and iPads."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption deviceRoot(QStringLiteral("device-root"),
                                        QStringLiteral("A folder holding an iPod's files, served as a mounted iPod."),
                                        QStringLiteral("DIR"));
    parser.addOption(deviceRoot);
    parser.process(app);

    // parser.values returns every --device-root given, so several folders may be passed, and an
    // empty list is passed when there are none. Declared before the window, the source outlives
    // it; the window keeps only its pointer.
    velmora::TMountTableSource volumes(parser.values(deviceRoot));
    velmora::TMainForm window(&volumes, QCoreApplication::applicationDirPath());
    // The window builds browsers only through these factories, and the activation queued by show
    // can build one once the loop runs, so both are set before exec.
    window.MusicFrameFactory = [](QWidget *owner) -> velmora::TBrowserFrame * { return new velmora::TMediaFrame(owner); };
    window.PictureFrameFactory = [](QWidget *owner) -> velmora::TBrowserFrame * { return new velmora::TPicFrame(owner); };
    window.show();
    return app.exec();
}
