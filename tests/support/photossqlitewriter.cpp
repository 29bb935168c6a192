/*
 * Writes a Photos.sqlite fixture through SQLite. The constructor picks, per store generation, the
 * asset table name, the entity numbers of albums, assets and the join, the Z_PRIMARYKEY rows, and
 * whether trash columns exist. Callers then fill Assets and Albums and call Write. Write creates
 * Z_PRIMARYKEY, ZGENERICALBUM, the asset table and the Z_<album>ASSETS join table inside one
 * transaction, and returns the first failing statement with its message.
 */
#include "photossqlitewriter.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace velmora::fixtures {

TPhotosSqliteWriter::TPhotosSqliteWriter(TStoreGeneration generation)
{
    // ZGENERICASSET applies to every generation except Asset3; Write also uses the entity numbers
    // chosen below to name the join table and its columns.
    AssetTable = QStringLiteral("ZGENERICASSET");
    switch (generation) {
    case TStoreGeneration::Named:
        AlbumEntity = 6, JoinEntity = 11, AssetEntity = 12;
        PrimaryKeys = {{6, "Album"}, {11, "GenerateAsset"}, {12, "Asset"}, {13, "Moment"}};
        break;
    case TStoreGeneration::Unnamed6:
        AlbumEntity = 6, JoinEntity = 11, AssetEntity = 12;
        PrimaryKeys = {{6, "Album"}, {12, "Asset"}};
        break;
    case TStoreGeneration::Unnamed8:
        AlbumEntity = 8, JoinEntity = 14, AssetEntity = 15;
        PrimaryKeys = {{8, "Album"}, {15, "Asset"}};
        break;
    case TStoreGeneration::Unnamed11:
        AlbumEntity = 11, JoinEntity = 17, AssetEntity = 18;
        PrimaryKeys = {{11, "Album"}, {18, "Asset"}};
        break;
    case TStoreGeneration::UnnamedOther:
        AlbumEntity = 16, JoinEntity = 23, AssetEntity = 24;
        PrimaryKeys = {{16, "Album"}, {24, "Asset"}};
        break;
    case TStoreGeneration::GenericAsset34:
        AlbumEntity = 26, JoinEntity = 34, AssetEntity = 35;
        PrimaryKeys = {{25, "GenericAlbum"}, {26, "Album"}, {34, "GenericAsset"}, {35, "Asset"}};
        break;
    case TStoreGeneration::Asset3:
        AssetTable = QStringLiteral("ZASSET");
        // Asset and join entity are both 3 here, so the join table becomes Z_28ASSETS with the
        // columns Z_28ALBUMS and Z_3ASSETS.
        AlbumEntity = 28, JoinEntity = 3, AssetEntity = 3;
        PrimaryKeys = {{3, "Asset"}, {27, "GenericAlbum"}, {28, "Album"}, {31, "FolderAlbum"}};
        TrashColumn = true;
        break;
    }
}

QString TPhotosSqliteWriter::Write(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).path());
    sqlite3 *db = nullptr;
    // The handle is closed even when opening fails, because sqlite3_open may still hand one back.
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot create ") + path;
    }
    QString failure;
    // Once a statement has failed, every later one is skipped, COMMIT included, so failure keeps
    // the first error together with the SQL that caused it.
    auto run = [&](const QString &sql) {
        if (!failure.isEmpty())
            return;
        char *message = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
            failure = sql + QStringLiteral(": ") + QString::fromUtf8(message);
        sqlite3_free(message);
    };
    // Quotes a text as an SQL literal and doubles inner quotes: O'Hara becomes 'O''Hara'.
    auto text = [](const QString &value) { return u'\'' + QString(value).replace(u'\'', QStringLiteral("''")) + u'\''; };
    const QString a = QString::number(AlbumEntity), j = QString::number(JoinEntity);

    run(QStringLiteral("BEGIN"));
    run(QStringLiteral("CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER)"));
    for (const auto &key : PrimaryKeys)
        run(QStringLiteral("INSERT INTO Z_PRIMARYKEY VALUES (%1, %2, 0, 0)").arg(key.first).arg(text(key.second)));
    // Stores that know a trash also know hidden pictures and their kind.
    run(QStringLiteral("CREATE TABLE ZGENERICALBUM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                       "ZKIND INTEGER, %1ZTITLE VARCHAR)")
            .arg(TrashColumn ? QStringLiteral("ZTRASHEDSTATE INTEGER, ") : QString()));
    // An album Entity below zero takes the generation's AlbumEntity; a null Title is written as
    // SQL NULL, while an empty one becomes an empty string.
    for (const TStoreAlbum &album : Albums)
        run(QStringLiteral("INSERT INTO ZGENERICALBUM VALUES (%1, %2, 1, %3, %4%5)")
                .arg(album.Pk)
                .arg(album.Entity < 0 ? AlbumEntity : album.Entity)
                .arg(album.Kind)
                .arg(TrashColumn ? QString::number(album.Trashed) + QStringLiteral(", ") : QString())
                .arg(album.Title.isNull() ? QStringLiteral("NULL") : text(album.Title)));
    run(QStringLiteral("CREATE TABLE %1 (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZTHUMBNAILINDEX "
                       "INTEGER, ZSAVEDASSETTYPE INTEGER, %2ZDIRECTORY VARCHAR, ZFILENAME VARCHAR)")
            .arg(AssetTable, TrashColumn ? QStringLiteral("ZTRASHEDSTATE INTEGER, ZHIDDEN INTEGER, ZKIND INTEGER, ")
                                         : QString()));
    // With TrashColumn, the Trashed, Hidden and Kind values come before the directory, in the
    // column order the CREATE above uses.
    for (const TStoreAsset &asset : Assets)
        run(QStringLiteral("INSERT INTO %1 VALUES (%2, %3, 1, %4, %5, %6%7, %8)")
                .arg(AssetTable)
                .arg(asset.Pk)
                .arg(asset.Entity < 0 ? AssetEntity : asset.Entity)
                .arg(asset.ThumbnailIndex)
                .arg(asset.SavedType)
                .arg(TrashColumn ? QStringLiteral("%1, %2, %3, ").arg(asset.Trashed).arg(asset.Hidden).arg(asset.Kind)
                                 : QString())
                .arg(text(asset.Directory), text(asset.FileName)));
    // For Named, a is 6 and j is 11, giving Z_6ASSETS(Z_6ALBUMS, Z_11ASSETS, Z_FOK_11ASSETS).
    run(QStringLiteral("CREATE TABLE Z_%1ASSETS (Z_%1ALBUMS INTEGER, Z_%2ASSETS INTEGER, Z_FOK_%2ASSETS INTEGER, "
                       "PRIMARY KEY (Z_%1ALBUMS, Z_%2ASSETS))")
            .arg(a, j));
    for (const TStoreAlbum &album : Albums) {
        // The order is raised before each insert, so an album's members get 2048, 3072, 4096 and
        // so on, in Members order.
        int order = 1024;
        for (qint64 member : album.Members)
            run(QStringLiteral("INSERT INTO Z_%1ASSETS VALUES (%2, %3, %4)").arg(a).arg(album.Pk).arg(member).arg(order += 1024));
    }
    run(QStringLiteral("COMMIT"));
    sqlite3_close(db);
    return failure;
}

} // namespace velmora::fixtures
