// velmora-sample-device DIR [--tracks N]: writes a folder that acts as a
// mounted iPod, for trying Velmora without one (velmora --device-root DIR).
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
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "usage: velmora-sample-device FOLDER [--tracks N]\n");
        return 2;
    }
    const QString root = parser.positionalArguments().first();
    // Never write into a folder that holds something already.
    if (QFileInfo::exists(root) && !QDir(root).isEmpty()) {
        std::fprintf(stderr, "velmora-sample-device: %s is not empty\n", qPrintable(root));
        return 2;
    }
    const QString failure = velmora::sample::WriteSampleDevice(root, std::max(1, parser.value(tracks).toInt()),
                                                                parser.isSet(compressed));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "velmora-sample-device: %s\n", qPrintable(failure));
        return 1;
    }
    return 0;
}
