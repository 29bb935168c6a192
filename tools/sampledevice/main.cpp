// velmora-sample-device DIR [--tracks N]: writes a folder that acts as a
// mounted iPod, for trying Velmora without one (velmora --device-root DIR).
// velmora-sample-device --iphone DIR: writes the media folder of an iPhone,
// which velmora-iphone-sim serves as a connected iPhone; --pictures N gives
// it a photo library of N pictures, the size of a real phone's.
// velmora-sample-device --itlp DIR: an iPod whose library is the SQLite set in
// "iTunes Library.itlp" (later iPod nano models), without an iTunesDB.
#include "sampledevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a sample iPod folder."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where to write it; must be empty or absent."));
    const QCommandLineOption tracks(QStringLiteral("tracks"), QStringLiteral("Number of tracks (default 300)."),
                                    QStringLiteral("N"), QStringLiteral("300"));
    parser.addOption(tracks);
    const QCommandLineOption compressed(QStringLiteral("compressed"),
                                        QStringLiteral("Write the compressed database (iTunesCDB) of newer iPods."));
    parser.addOption(compressed);
    const QCommandLineOption iphone(QStringLiteral("iphone"),
                                    QStringLiteral("Write the media folder of an iPhone instead of an iPod."));
    parser.addOption(iphone);
    const QCommandLineOption itlp(QStringLiteral("itlp"),
                                  QStringLiteral("Keep the iPod's library as the SQLite set \"iTunes Library.itlp\" "
                                                 "of the later iPod nano models, without an iTunesDB."));
    parser.addOption(itlp);
    const QCommandLineOption pictures(QStringLiteral("pictures"),
                                      QStringLiteral("With --iphone: a photo library of N pictures (Photos.sqlite, "
                                                     "JPEG and HEIC files, a few large videos)."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(pictures);
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "usage: velmora-sample-device [--iphone [--pictures N] | --itlp] FOLDER [--tracks N]\n");
        return 2;
    }
    const QString root = parser.positionalArguments().first();
    // Never write into a folder that holds something already.
    if (QFileInfo::exists(root) && !QDir(root).isEmpty()) {
        std::fprintf(stderr, "velmora-sample-device: %s is not empty\n", qPrintable(root));
        return 2;
    }
    const int trackCount = std::max(1, parser.value(tracks).toInt());
    const QString failure = parser.isSet(iphone)
        ? velmora::sample::WriteSampleIphone(root, parser.isSet(tracks) ? trackCount : 40,
                                             std::max(0, parser.value(pictures).toInt()))
        : velmora::sample::WriteSampleDevice(root, trackCount, parser.isSet(compressed), parser.isSet(itlp));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "velmora-sample-device: %s\n", qPrintable(failure));
        return 1;
    }
    return 0;
}
