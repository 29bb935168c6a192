// Writes one Photos.sqlite of each store generation into a folder: the seeds
// of the Photos.sqlite fuzz target.
//
//   photosqlite_seeds FOLDER
#include "photossqlitewriter.h"

#include <cstdio>

using namespace velmora::fixtures;

// Takes exactly one argument, the folder; it exits with 2 on a wrong argument count, with 1 at the
// first store that cannot be written, and with 0 once all four are written.
int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: photosqlite_seeds FOLDER\n");
        return 2;
    }
    // Each store generation is paired with the name of the file it is written to inside FOLDER.
    const struct {
        TStoreGeneration Generation;
        const char *Name;
    } kGenerations[] = {{TStoreGeneration::Named, "named"},
                        {TStoreGeneration::Unnamed8, "unnamed8"},
                        {TStoreGeneration::GenericAsset34, "genericasset34"},
                        {TStoreGeneration::Asset3, "asset3"}};
    for (const auto &generation : kGenerations) {
        TPhotosSqliteWriter store(generation.Generation);
        // Every generation gets the same assets and albums, so the four seeds differ only in the
        // layout of the store.
        store.Assets = {{1, 0, "DCIM/100APPLE", "IMG_0001.JPG"}, {2, 1, "DCIM/100APPLE", "IMG_0002.JPG", 0, 1},
                        {3, 2, "DCIM/101APPLE", "IMG_0003.MOV", 3}};
        store.Albums = {{10, "Holidays", 2, {1, 2, 3}}, {11, "", 2, {2, 99}}, {12, "Synced", 1550, {1}}};
        // Write reports success with an empty string and failure with a message, and the target is
        // FOLDER/<name>; one failure ends the run, so later generations are not written.
        const QString failure = store.Write(QString::fromLocal8Bit(argv[1]) + u'/' + QLatin1String(generation.Name));
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
