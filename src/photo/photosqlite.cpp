// The photo library of iOS devices: the Core Data store "Photos.sqlite",
// read into the same model as the Photo Database of classic iPods.
//
// Core Data numbers each entity (Z_PRIMARYKEY lists them by name) and names
// the tables of to-many relationships after those numbers: the album-to-
// asset join table of an album entity 6 is "Z_6ASSETS", with the column
// "Z_6ALBUMS" for the album and "Z_<n>ASSETS" for the asset, n being the
// entity that owns the relationship. Older stores keep the pictures in
// "ZGENERICASSET" and name that entity "GenerateAsset"; newer ones keep them
// in "ZASSET", and the owning entity is found from the join table itself.
#include "photodb.h"

#include "ipoddevice.h"
#include "sqlitedb.h"

#include <QRegularExpression>

#include <unordered_map>

namespace velmora {

namespace {

// Entity numbers of stores that do not name them, by the join table present.
struct TKnownStore {
    const char *JoinTable;
    int Album, Join, Asset;
};
constexpr TKnownStore kKnownStores[] = {
    {"Z_6ASSETS", 6, 11, 12},
    {"Z_8ASSETS", 8, 14, 15},
    {"Z_11ASSETS", 11, 17, 18},
};
constexpr TKnownStore kOtherStore = {nullptr, 16, 23, 24};

// Album kinds: 2 a user's album, 1550 a synced one.
const char *const kAlbumCondition = " AND ZKIND=1550 OR ZKIND=2";

struct TEntities {
    int Album = -1, Asset = -1, Join = -1;
    bool Complete() const { return Album > 0 && Asset > 0 && Join > 0; }
};

class TSchema {
public:
    explicit TSchema(const TSqliteDb &db) : FDb(db)
    {
        TSqliteStatement tables(db, "SELECT name FROM sqlite_master WHERE type='table'");
        while (tables.Step())
            FTables << tables.Text(0);
    }

    bool HasTable(const QString &name) const { return FTables.contains(name, Qt::CaseInsensitive); }
    const QStringList &Tables() const { return FTables; }

    QStringList Columns(const QString &table) const
    {
        QStringList columns;
        TSqliteStatement info(FDb, "SELECT name FROM pragma_table_info(?1)");
        info.BindText(1, table);
        while (info.Step())
            columns << info.Text(0);
        return columns;
    }

private:
    const TSqliteDb &FDb;
    QStringList FTables;
};

TEntities NamedEntities(const TSqliteDb &db)
{
    TEntities found;
    TSqliteStatement rows(db, "SELECT Z_ENT,Z_NAME FROM Z_PRIMARYKEY");
    while (rows.Step()) {
        const QString name = rows.Text(1);
        const int entity = int(rows.Int64(0));
        if (name.compare(QLatin1String("Album"), Qt::CaseInsensitive) == 0)
            found.Album = entity;
        else if (name.compare(QLatin1String("Asset"), Qt::CaseInsensitive) == 0)
            found.Asset = entity;
        else if (name.compare(QLatin1String("GenerateAsset"), Qt::CaseInsensitive) == 0)
            found.Join = entity;
        if (found.Complete())
            break;
    }
    return found;
}

// The album-to-asset join table read from the schema: a table "Z_<a>ASSETS"
// with the columns "Z_<a>ALBUMS" and "Z_<n>ASSETS". With a known album
// entity only its own table counts.
void DiscoverJoinTable(const TSchema &schema, TEntities &entities)
{
    static const QRegularExpression kJoinTable(QStringLiteral("^Z_(\\d+)ASSETS$"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kAssetColumn(QStringLiteral("^Z_(\\d+)ASSETS$"),
                                                 QRegularExpression::CaseInsensitiveOption);
    for (const QString &table : schema.Tables()) {
        const QRegularExpressionMatch match = kJoinTable.match(table);
        if (!match.hasMatch())
            continue;
        const int album = match.captured(1).toInt();
        if (entities.Album > 0 && album != entities.Album)
            continue;
        const QStringList columns = schema.Columns(table);
        const QString albumColumn = QStringLiteral("Z_%1ALBUMS").arg(album);
        if (!columns.contains(albumColumn, Qt::CaseInsensitive))
            continue;
        for (const QString &column : columns) {
            const QRegularExpressionMatch asset = kAssetColumn.match(column);
            if (asset.hasMatch()) {
                entities.Album = album;
                if (entities.Join <= 0)
                    entities.Join = asset.captured(1).toInt();
                return;
            }
        }
    }
}

// The entity most of the asset table's rows belong to.
int CommonEntity(const TSqliteDb &db, const QString &assetTable)
{
    TSqliteStatement rows(db, (QStringLiteral("SELECT Z_ENT FROM ") + assetTable
                               + QStringLiteral(" GROUP BY Z_ENT ORDER BY COUNT(*) DESC LIMIT 1"))
                                  .toStdString());
    return rows.Step() ? int(rows.Int64(0)) : -1;
}

TEntities Entities(const TSqliteDb &db, const TSchema &schema, const QString &assetTable)
{
    TEntities entities = NamedEntities(db);
    if (entities.Complete())
        return entities;
    // Newer stores name no "GenerateAsset": the join table's own columns tell.
    DiscoverJoinTable(schema, entities);
    if (entities.Asset <= 0 && entities.Join > 0 && schema.Columns(assetTable).contains(QStringLiteral("Z_ENT")))
        entities.Asset = CommonEntity(db, assetTable);
    if (entities.Complete())
        return entities;
    TKnownStore store = kOtherStore;
    for (const TKnownStore &known : kKnownStores)
        if (schema.HasTable(QLatin1String(known.JoinTable))) {
            store = known;
            break;
        }
    return {store.Album, store.Asset, store.Join};
}

} // namespace

bool TIpodPhotoDb::LoadPhotosSqlite(const QString &path)
{
    // A copy fetched from an iOS device is ours, and its "-wal" lies beside
    // it; a store on a mounted volume is opened so that nothing is written
    // there (through a private copy when a "-wal" holds rows).
    TSqliteDb db = Device ? Device->OpenDeviceDatabase(path) : TSqliteDb::OpenImmutable(path);
    const TSchema schema(db);

    FindPreviewFile();
    SetPreviewCell();

    TPhotoAlbumItem &library = Albums.Add();
    library.Name = QStringLiteral("Pictures");
    library.Count = 0;
    library.AlbumId = 0;
    const int libraryIndex = Albums.Count() - 1;

    const QString assetTable = schema.HasTable(QStringLiteral("ZGENERICASSET")) || !schema.HasTable(QStringLiteral("ZASSET"))
        ? QStringLiteral("ZGENERICASSET")
        : QStringLiteral("ZASSET");
    const TEntities entities = Entities(db, schema, assetTable);

    // Albums; those in the trash are left out like the pictures there.
    {
        QString sql = QStringLiteral("SELECT Z_PK,ZTITLE FROM ZGENERICALBUM WHERE Z_ENT=") + QString::number(entities.Album)
            + QLatin1String(kAlbumCondition);
        if (schema.Columns(QStringLiteral("ZGENERICALBUM")).contains(QStringLiteral("ZTRASHEDSTATE"), Qt::CaseInsensitive))
            sql = QStringLiteral("SELECT Z_PK,ZTITLE FROM ZGENERICALBUM WHERE (Z_ENT=") + QString::number(entities.Album)
                + QLatin1String(kAlbumCondition) + QStringLiteral(") AND IFNULL(ZTRASHEDSTATE,0)<>1");
        TSqliteStatement albums(db, sql.toStdString());
        int untitled = 0;
        while (albums.Step()) {
            const qint64 id = albums.Int64(0);
            if (id == 0)
                continue;
            TPhotoAlbumItem &album = Albums.Add();
            album.AlbumId = qint32(id);
            album.Count = 0;
            album.Name = albums.Text(1);
            if (album.Name.isEmpty())
                album.Name = QStringLiteral("Photo Album ") + QString::number(++untitled);
        }
    }

    // Pictures. Columns a generation lacks read as their neutral value;
    // pictures in the trash are left out.
    std::vector<int> hiddenPhotos;
    {
        const QStringList columns = schema.Columns(assetTable);
        auto has = [&](const char *column) { return columns.contains(QLatin1String(column), Qt::CaseInsensitive); };
        // Hidden pictures (ZHIDDEN 1) are listed apart, as the phone does.
        QString sql = QStringLiteral("SELECT Z_PK,") + (has("ZTHUMBNAILINDEX") ? "ZTHUMBNAILINDEX" : "0")
            + QStringLiteral(",ZDIRECTORY,ZFILENAME,") + (has("ZHIDDEN") ? "IFNULL(ZHIDDEN,0)" : "0")
            + QStringLiteral(" FROM ") + assetTable + QStringLiteral(" WHERE Z_ENT=") + QString::number(entities.Asset);
        if (has("ZSAVEDASSETTYPE"))
            sql += QStringLiteral(" AND ZSAVEDASSETTYPE<>3");
        if (has("ZTRASHEDSTATE"))
            sql += QStringLiteral(" AND IFNULL(ZTRASHEDSTATE,0)<>1");
        TSqliteStatement assets(db, sql.toStdString());
        while (assets.Step()) {
            TPhotoItem &photo = Photos.Add();
            const bool hidden = assets.Int64(4) == 1;
            if (hidden)
                hiddenPhotos.push_back(Photos.Count() - 1);
            // A hidden picture is copied only when the user ticks it.
            photo.Checked = !hidden;
            if (!hidden)
                ++Photos.CheckedCount;
            photo.ImageId = quint32(assets.Int64(0));
            photo.Name = QString::number(qint64(assets.Int64(0)));
            // The block's offset in the named file, as a 32-bit product.
            photo.PreviewOffset = quint32(quint64(assets.Int64(1)) * quint64(quint32(PreviewFormat.BlockSize)));
            photo.Path = assets.Text(2) + u'/' + assets.Text(3);
            photo.AlbumIndex = 0;
        }
    }

    // The whole library shows what the phone shows in it: hidden pictures
    // are in their own album only.
    std::vector<bool> isHidden(size_t(Photos.Count()), false);
    for (const int index : hiddenPhotos)
        isHidden[size_t(index)] = true;
    TPhotoAlbumItem &all = Albums.GetItem(libraryIndex);
    all.Indices.reserve(size_t(Photos.Count()));
    for (int i = 0; i < Photos.Count(); ++i)
        if (!isHidden[size_t(i)])
            all.Indices.push_back(i);
    all.Count = qint32(all.Indices.size());

    // Members. Ids name the first picture of that id; hidden pictures stay
    // out of the albums.
    std::unordered_map<quint32, int> firstOfId;
    for (int i = 0; i < Photos.Count(); ++i)
        if (!isHidden[size_t(i)])
            firstOfId.try_emplace(Photos.GetItem(i).ImageId, i);
    const QString album = QString::number(entities.Album);
    const std::string members = (QStringLiteral("SELECT Z_") + QString::number(entities.Join) + QStringLiteral("ASSETS FROM Z_")
                                 + album + QStringLiteral("ASSETS WHERE Z_") + album + QStringLiteral("ALBUMS=?1"))
                                    .toStdString();
    for (int k = libraryIndex; k < Albums.Count(); ++k) {
        TPhotoAlbumItem &item = Albums.GetItem(k);
        TSqliteStatement rows(db, members);
        rows.BindInt64(1, item.AlbumId);
        while (rows.Step()) {
            const auto found = firstOfId.find(quint32(rows.Int64(0)));
            if (found == firstOfId.end())
                continue; // no loaded picture (a video, a picture in the trash)
            item.Indices.push_back(found->second);
            ++item.Count;
            Photos.GetItem(found->second).AlbumIndex = k;
        }
    }

    if (!hiddenPhotos.empty()) {
        TPhotoAlbumItem &hidden = Albums.Add();
        hidden.Name = QStringLiteral("Hidden");
        hidden.AlbumId = 0;
        const int hiddenIndex = Albums.Count() - 1;
        for (const int index : hiddenPhotos) {
            hidden.Indices.push_back(index);
            Photos.GetItem(index).AlbumIndex = hiddenIndex;
        }
        hidden.Count = qint32(hidden.Indices.size());
    }

    db.Close();
    HasFullSizeFiles = true;
    return true;
}

} // namespace velmora
