#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace velmora::fixtures {

struct TStoreAsset {
    qint64 Pk = 0;
    qint64 ThumbnailIndex = 0;
    QString Directory;           // "DCIM/100APPLE"
    QString FileName;            // "IMG_0001.JPG"
    int SavedType = 0;           // 3: a saved type the library leaves out
    int Trashed = 0;             // 1: in the trash (stores that know a trash)
    int Hidden = 0;              // 1: hidden by the user (the same stores)
    int Kind = 0;                // 0 a photo, 1 a video (the same stores)
    int Entity = -1;             // -1: the store's asset entity
};

struct TStoreAlbum {
    qint64 Pk = 0;
    QString Title;
    int Kind = 2;                // 2 a user's album, 1550 a synced one
    QList<qint64> Members;       // asset ids, in join-table order
    int Trashed = 0;             // 1: in the trash (stores that know a trash)
    int Entity = -1;             // -1: the store's album entity
};

// The generations of the photo store "Photos.sqlite" seen on devices.
enum class TStoreGeneration {
    Named,            // Z_PRIMARYKEY names Album 6, GenerateAsset 11, Asset 12
    Unnamed6,         // no "GenerateAsset": the join table Z_6ASSETS
    Unnamed8,         // the join table Z_8ASSETS
    Unnamed11,        // the join table Z_11ASSETS
    UnnamedOther,     // none of those: Z_16ASSETS
    GenericAsset34,   // Album 26, GenericAsset 34, Asset 35, Z_26ASSETS(Z_26ALBUMS, Z_34ASSETS)
    Asset3,           // ZASSET, Asset 3, Album 28, Z_28ASSETS(Z_28ALBUMS, Z_3ASSETS), a trash
};

// Writes a Photos.sqlite of a generation through SQLite itself, with the
// tables, columns and entity numbers that generation uses.
class TPhotosSqliteWriter {
public:
    explicit TPhotosSqliteWriter(TStoreGeneration generation);

    QString AssetTable;
    int AlbumEntity = 0, AssetEntity = 0, JoinEntity = 0;
    QList<QPair<int, QString>> PrimaryKeys;  // rows of Z_PRIMARYKEY
    bool TrashColumn = false;
    QList<TStoreAsset> Assets;
    QList<TStoreAlbum> Albums;

    // An empty text, or what failed.
    QString Write(const QString &path) const;
};

} // namespace velmora::fixtures
