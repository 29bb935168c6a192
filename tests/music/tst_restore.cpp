// Adding exported tracks, ratings, play counts and playlists to a real MPD
// server, checked through MPD itself.
#include "testipod.h"
#include "itunesdbwriter.h"
#include "mp3writer.h"
#include "mpdlibraryhost.h"
#include "mpdserver.h"
#include "musicdb.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {
// Rating is on a 0–100 scale; MPD gets it divided by 10, so 80 becomes 8. Frames sets the length
// of the silent MP3 and with it the file size.
struct TSong {
    QString Title, Artist;
    quint8 Rating;
    quint32 PlayCount;
    int Frames = 10;
    QString Album = {};
};

// MPD's own import, whose scan is seen as running for the first polls.
class TLongScanImport : public TLibraryHost::TImport {
public:
    // Wraps MPD's real import and counts every Wait call in a counter the test owns.
    TLongScanImport(std::unique_ptr<TImport> inner, int &waits) : FInner(std::move(inner)), FWaits(waits) {}
    // Thanks to the short-circuit, the first kRunningPolls calls (counter values 1 to 5) return
    // false without asking the real import; from the sixth call on, the real Wait decides.
    bool Wait(unsigned long ms) override { return ++FWaits > kRunningPolls && FInner->Wait(ms); }
    std::optional<TLibraryTrack> TrackOf(const QString &path) override { return FInner->TrackOf(path); }
    static constexpr int kRunningPolls = 5;

private:
    std::unique_ptr<TImport> FInner;
    // A reference to the test's local counter, which must outlive this import.
    int &FWaits;
};

class TLongScanHost : public TMpdLibraryHost {
public:
    explicit TLongScanHost(int &waits) : FWaits(waits) {}
    // The base AddFiles still starts the real import; only its waiting is wrapped.
    std::unique_ptr<TImport> AddFiles(const QStringList &paths) override
    {
        return std::make_unique<TLongScanImport>(TMpdLibraryHost::AddFiles(paths), FWaits);
    }

private:
    int &FWaits;
};

// MPD's protocol takes arguments in double quotes, with \ before " and \.
QByteArray Quoted(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + bytes + '"';
}
} // namespace

class TestRestore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        FMpd = std::make_unique<TMpdServer>();
        // Start returns an empty string on success, or the reason it failed, which is shown.
        const QString failure = FMpd->Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        FFixture = std::make_unique<TTestIpod>();
        QVERIFY(FFixture->Connected);
        // FTemp and FDevice are non-owning and stay valid only until cleanup resets FFixture.
        FTemp = &FFixture->Temp;
        FIpod = FFixture->Root;
        FDevice = FFixture->Device.get();
    }

    void cleanup()
    {
        // FDb goes first because it holds FDevice; the server goes last, after everything that
        // could talk to it.
        FDb.reset();
        FFixture.reset();
        FMpd.reset(); // stops the server
    }

    void tracksRatingsAndPlaylistsReachTheLibrary()
    {
        // Each song is {title, artist, rating, play count}; playlist members are 1-based song
        // numbers.
        Load({{QStringLiteral("Hells Bells"), QStringLiteral("AC/DC"), 80, 12},
              {QStringLiteral("Shoot to Thrill"), QStringLiteral("AC/DC"), 0, 0},
              {QStringLiteral("夜に駆ける"), QStringLiteral("YOASOBI"), 100, 3},
              {QStringLiteral("Left Out"), QStringLiteral("Nobody"), 20, 1}},
             {{QStringLiteral("Road Trip"), {3, 1, 4, 2}}, {QStringLiteral("Smart"), {1}, true}});
        // The position is 0-based: 3 is the fourth song.
        FDb->UncheckItem(3); // "Left Out" is not transferred
        // 3 is the four songs minus the unticked one.
        QCOMPARE(Export(FMpd->MusicFolder() + QStringLiteral("/ipod")), 3);

        QCOMPARE(FDb->RestoreToITunes(), 3);
        // Across the two restores of this test (3, 3, 0 then 3, 0, 3), the second number follows
        // the tracks added and the third the ones already present; Pl counts stored playlists, and
        // the smart one is not among them.
        QVERIFY2(FDb->ErrorLog.endsWith(QStringLiteral("\r\nSync begin...\r\nSync done: 3, 3, 0. Pl: 1\r\n")),
                 qPrintable(FDb->ErrorLog));
        QCOMPARE(FMpd->Command("find title \"Hells Bells\"").count(QStringLiteral("file: ipod/Hells Bells.mp3")), 1);
        QVERIFY(FMpd->Command("find title \"夜に駆ける\"").contains(QStringLiteral("Artist: YOASOBI")));
        // A rating of 80 becomes 8, and 100 becomes 10.
        QCOMPARE(FMpd->Command("sticker get song \"ipod/Hells Bells.mp3\" rating"), QStringLiteral("sticker: rating=8\n"));
        QCOMPARE(FMpd->Command("sticker get song \"ipod/Hells Bells.mp3\" playCount"),
                 QStringLiteral("sticker: playCount=12\n"));
        QCOMPARE(FMpd->Command("sticker get song \"ipod/夜に駆ける.mp3\" rating"), QStringLiteral("sticker: rating=10\n"));
        // Rating 0 and play count 0 are not written.
        QVERIFY(FMpd->Command("sticker get song \"ipod/Shoot to Thrill.mp3\" rating").startsWith(QStringLiteral("ACK")));
        QVERIFY(FMpd->Command("sticker get song \"ipod/Shoot to Thrill.mp3\" playCount").startsWith(QStringLiteral("ACK")));
        // Members in order; the unticked one and the smart playlist are left out.
        QCOMPARE(FMpd->Command("listplaylist \"Road Trip\""),
                 QStringLiteral("file: ipod/夜に駆ける.mp3\nfile: ipod/Hells Bells.mp3\nfile: ipod/Shoot to Thrill.mp3\n"));
        QCOMPARE(FMpd->Command("listplaylists").count(QStringLiteral("playlist: ")), 1);
        // The three added tracks get a source id; the unticked one keeps -1.
        for (int i = 0; i < 3; ++i)
            QVERIFY(FDb->Tracks[i].ITunesSourceId != -1);
        QCOMPARE(FDb->Tracks[3].ITunesSourceId, -1);

        // A second restore finds everything there and adds nothing.
        FDb->ErrorLog.clear();
        // It still returns 3 although nothing is added: tracks found already present count too.
        QCOMPARE(FDb->RestoreToITunes(), 3);
        QVERIFY2(FDb->ErrorLog.endsWith(QStringLiteral("Sync done: 3, 0, 3. Pl: 1\r\n")), qPrintable(FDb->ErrorLog));
        // Three entries again: the second restore does not append members a second time.
        QCOMPARE(FMpd->Command("listplaylist \"Road Trip\"").count(u'\n'), 3);
        QCOMPARE(FMpd->Command("find title \"Hells Bells\"").count(QStringLiteral("file: ")), 1);
    }

    void everyNamingSchemeReachesTheLibrary_data()
    {
        QTest::addColumn<int>("scheme");
        for (int scheme = 0; scheme < 8; ++scheme)
            QTest::addRow("scheme %d", scheme) << scheme;
    }

    // Every scheme puts the tracks at least two folder levels below what
    // MPD's database knows ("Velmora/ipod/..."): one update of the topmost
    // new folder, waited for, brings every track in with its stickers, and
    // the playlist holds its members in order.
    void everyNamingSchemeReachesTheLibrary()
    {
        QFETCH(int, scheme);
        // The fifth field gives each song a different frame count and so a different size; the
        // fourth song has no artist and no album.
        Load({{QStringLiteral("Hells Bells"), QStringLiteral("AC/DC"), 80, 12, 10, QStringLiteral("Back in Black")},
              {QStringLiteral("Shoot to Thrill"), QStringLiteral("AC/DC"), 40, 7, 11, QStringLiteral("Back in Black")},
              {QStringLiteral("夜に駆ける"), QStringLiteral("YOASOBI"), 100, 3, 12, QStringLiteral("THE BOOK")},
              {QStringLiteral("Intro"), QString(), 20, 1, 13, QString()}},
             {{QStringLiteral("Road Trip"), {3, 1, 4, 2}}});
        // The job id of an update issued and finished before the export.
        const unsigned before = NextUpdateJob();
        // Exported below "Velmora/ipod", a folder MPD's database does not know yet.
        QCOMPARE(Export(FMpd->MusicFolder() + QStringLiteral("/Velmora/ipod"), scheme), 4);

        QCOMPARE(FDb->RestoreToITunes(), 4);
        QVERIFY2(FDb->ErrorLog.endsWith(QStringLiteral("Sync done: 4, 4, 0. Pl: 1\r\n")), qPrintable(FDb->ErrorLog));
        QVERIFY2(!FDb->RestoreResult.Failed(), qPrintable(FDb->RestoreResult.Failure));
        // One update job for the whole restore: the next one asked for is
        // the second after the one before the restore.
        QCOMPARE(NextUpdateJob(), before + 2);

        QStringList uris;
        for (int i = 0; i < 4; ++i) {
            const TTrackItem &track = FDb->Tracks[i];
            QVERIFY(track.LocalPath.startsWith(FMpd->MusicFolder() + u'/'));
            // The URI is the path relative to MPD's music folder, the form MPD names songs by.
            const QString uri = track.LocalPath.mid(FMpd->MusicFolder().size() + 1);
            uris << uri;
            // On failure the message adds listall, to show where the files actually landed.
            QVERIFY2(FMpd->Command("lsinfo " + Quoted(uri)).contains(QStringLiteral("Title: ") + track.Title),
                     qPrintable(uri + u'\n' + FMpd->Command("listall")));
            // For example, rating 40 becomes sticker 4.
            QCOMPARE(FMpd->Command("sticker get song " + Quoted(uri) + " rating"),
                     QStringLiteral("sticker: rating=%1\n").arg(track.Rating / 10));
            QCOMPARE(FMpd->Command("sticker get song " + Quoted(uri) + " playCount"),
                     QStringLiteral("sticker: playCount=%1\n").arg(track.PlayCount));
            QVERIFY(track.ITunesSourceId != -1);
        }
        // Members 3, 1, 4, 2 map to uris[2], uris[0], uris[3], uris[1].
        QCOMPARE(FMpd->Command("listplaylist \"Road Trip\""),
                 QStringLiteral("file: %1\nfile: %2\nfile: %3\nfile: %4\n").arg(uris[2], uris[0], uris[3], uris[1]));
    }

    void sameTitleWithAnotherArtistOrSizeIsAdded()
    {
        // The third song differs from the first only in the case of the artist and in frame count
        // (14 against 10); all three must be added, so the same title alone never counts as a
        // match.
        Load({{QStringLiteral("Intro"), QStringLiteral("First Band"), 0, 0, 10},
              {QStringLiteral("Intro"), QStringLiteral("Second Band"), 0, 0, 10},
              {QStringLiteral("Intro"), QStringLiteral("FIRST BAND"), 0, 0, 14}},
             {});
        QCOMPARE(Export(FMpd->MusicFolder() + QStringLiteral("/ipod")), 3);
        QCOMPARE(FDb->RestoreToITunes(), 3);
        QVERIFY2(FDb->ErrorLog.endsWith(QStringLiteral("Sync done: 3, 3, 0. Pl: 0\r\n")), qPrintable(FDb->ErrorLog));
        QCOMPARE(FMpd->Command("find title \"Intro\"").count(QStringLiteral("file: ")), 3);
    }

    void existingPlaylistOfTheSameNameIsFilled()
    {
        Load({{QStringLiteral("One"), QStringLiteral("A"), 0, 0}, {QStringLiteral("Two"), QStringLiteral("A"), 0, 0}},
             {{QStringLiteral("Road Trip"), {1, 2}}});
        QCOMPARE(Export(FMpd->MusicFolder() + QStringLiteral("/ipod")), 2);
        // The library already has "ROAD TRIP" holding "One".
        QVERIFY(FMpd->Command("update").startsWith(QStringLiteral("updating_db: ")));
        QTRY_VERIFY_WITH_TIMEOUT(!FMpd->Command("status").contains(QStringLiteral("updating_db")), 60000);
        QCOMPARE(FMpd->Command("playlistadd \"ROAD TRIP\" \"ipod/One.mp3\""), QStringLiteral("OK"));
        QCOMPARE(FDb->RestoreToITunes(), 2);
        // The restore fills the existing "ROAD TRIP" instead of making "Road Trip", and does not
        // add One a second time.
        QCOMPARE(FMpd->Command("listplaylist \"ROAD TRIP\""), QStringLiteral("file: ipod/One.mp3\nfile: ipod/Two.mp3\n"));
        QCOMPARE(FMpd->Command("listplaylists").count(QStringLiteral("playlist: ")), 1);
    }

    void fileOutsideTheMusicFolderIsRefused()
    {
        Load({{QStringLiteral("Outside"), QStringLiteral("A"), 40, 2}}, {});
        // The export goes to a temporary folder outside MPD's music folder.
        QCOMPARE(Export(FTemp->filePath(QStringLiteral("elsewhere"))), 1);
        QCOMPARE(FDb->RestoreToITunes(), 0);
        // TransferState is 2 here, while the unreachable-server test leaves it at 1.
        QCOMPARE(FDb->Tracks[0].TransferState, 2);
        QVERIFY(FDb->ErrorLog.endsWith(QStringLiteral("Sync done: 0, 0, 0. Pl: 0\r\n")));
        QCOMPARE(FDb->RestoreResult.Refused, 1);
        QVERIFY2(FDb->RestoreResult.Failure.contains(QStringLiteral("not inside MPD's music folder")),
                 qPrintable(FDb->RestoreResult.Failure));
        // A bare "OK" means MPD found no song with that title.
        QCOMPARE(FMpd->Command("find title \"Outside\""), QStringLiteral("OK"));
    }

    // A name MPD refuses for a stored playlist: the tracks still go in,
    // and the restore says which part failed.
    void playlistThatCannotBeMadeIsReported()
    {
        // The first playlist's name holds ':' and '/'; "Fine" checks that the other playlists are
        // still made.
        Load({{QStringLiteral("One"), QStringLiteral("A"), 0, 0}, {QStringLiteral("Two"), QStringLiteral("A"), 0, 0}},
             {{QStringLiteral("Road Trip: Part 1/2"), {1, 2}}, {QStringLiteral("Fine"), {2}}});
        QCOMPARE(Export(FMpd->MusicFolder() + QStringLiteral("/ipod")), 2);
        QCOMPARE(FDb->RestoreToITunes(), 2);
        QCOMPARE(FDb->RestoreResult.PlaylistsFailed, 1);
        QCOMPARE(FDb->RestoreResult.Failure, QStringLiteral("1 playlists could not be made in MPD."));
        QCOMPARE(FMpd->Command("listplaylist \"Fine\""), QStringLiteral("file: ipod/Two.mp3\n"));

        // The library object lives on: the next export, without a restore,
        // reports no restore and no failure of the one before.
        QCOMPARE(Export(FMpd->MusicFolder() + QStringLiteral("/ipod")), 2);
        QVERIFY(!FDb->RestoreResult.Ran);
        QVERIFY(!FDb->RestoreResult.Failed());
        // Both files are counted as already there, and the line carries no restore part.
        QCOMPARE(FDb->ExportCountsLine(), QStringLiteral("Copied: 0, already there: 2, failed: 0"));
    }

    void restoreAfterACancelledExport()
    {
        Load({{QStringLiteral("One"), QStringLiteral("A"), 0, 0}, {QStringLiteral("Two"), QStringLiteral("A"), 0, 0}},
             {{QStringLiteral("List"), {1, 2}}});
        QString folder = FMpd->MusicFolder() + QStringLiteral("/ipod");
        QVERIFY(FDb->PrepareTarget(folder));
        // The first progress report requests a stop, so the export ends after copying one track.
        FDb->OnProgress = [&](const QString &) { FDb->StopRequested = true; };
        QCOMPARE(FDb->ExportTracks(), 1);
        FDb->ErrorLog.clear();
        // Nothing is added, not even the one track that was copied, and no playlist is made.
        QCOMPARE(FDb->RestoreToITunes(), 0);
        QCOMPARE(FDb->ErrorLog, QStringLiteral("\r\nSync begin...\r\nSync done: 0, 0, 0. Pl: 0\r\n"));
        QCOMPARE(FMpd->Command("listplaylists"), QStringLiteral("OK"));
    }

    void stopWhileTheLibraryScans()
    {
        // The restore reports no progress; Stop reaches it through
        // StopAsked, and ends the wait for MPD's scan at once. Nothing more
        // is written to MPD, and the result says the restore stopped.
        Load({{QStringLiteral("One"), QStringLiteral("A"), 60, 2}, {QStringLiteral("Two"), QStringLiteral("A"), 0, 0}},
             {{QStringLiteral("List"), {1, 2}}});
        QCOMPARE(Export(FMpd->MusicFolder() + QStringLiteral("/ipod")), 2);
        int waits = 0;
        // Every restore-side wait now goes through TLongScanHost and raises waits.
        FDb->LibraryHostFactory = [&waits] { return std::make_unique<TLongScanHost>(waits); };
        // A stop is asked as soon as the first wait has happened.
        FDb->StopAsked = [&waits] { return waits > 0; };
        FDb->ErrorLog.clear();
        QCOMPARE(FDb->RestoreToITunes(), 0);
        // A single wait, not kRunningPolls of them: the stop ended the scan wait at its first
        // poll.
        QCOMPARE(waits, 1);
        QVERIFY(FDb->StopRequested);
        QVERIFY(FDb->RestoreResult.Stopped);
        QCOMPARE(FDb->RestoreResult.Added, 0);
        QVERIFY(!FDb->RestoreResult.Failed());
        QCOMPARE(FDb->ErrorLog, QStringLiteral("\r\nSync begin...\r\nSync done: 0, 0, 0. Pl: 0\r\n"));
        // ExportCountsLine adds the restore's count and the fact that it stopped.
        QCOMPARE(FDb->ExportCountsLine(),
                 QStringLiteral("Copied: 2, already there: 0, failed: 0, added to MPD: 0, the restore was stopped"));
        // The first song's rating of 60 was never written, since the restore stopped before
        // writing stickers.
        QVERIFY(FMpd->Command("sticker get song \"ipod/One.mp3\" rating").startsWith(QStringLiteral("ACK")));
        QCOMPARE(FMpd->Command("listplaylists"), QStringLiteral("OK"));
    }

    void noLibraryServer()
    {
        Load({{QStringLiteral("One"), QStringLiteral("A"), 0, 0}}, {});
        QCOMPARE(Export(FMpd->MusicFolder() + QStringLiteral("/ipod")), 1);
        // The server is stopped and MPD_HOST names a socket path that does not exist, so
        // connecting must fail.
        FMpd->Stop();
        qputenv("MPD_HOST", FTemp->filePath(QStringLiteral("no-such-socket")).toUtf8());
        FDb->ErrorLog.clear();
        QCOMPARE(FDb->RestoreToITunes(), 0);
        QVERIFY2(FDb->ErrorLog.startsWith(QStringLiteral("\r\nSync begin...\r\n[X]iTunes error: ")), qPrintable(FDb->ErrorLog));
        QVERIFY(!FDb->ErrorLog.contains(QStringLiteral("Sync done")));
        // TransferState stays at 1, where the export left it, unlike the 2 seen when a file is
        // refused.
        QCOMPARE(FDb->Tracks[0].TransferState, 1);
        // Said in words, with what to check.
        const QString failure = FDb->RestoreResult.Failure;
        QVERIFY2(failure.startsWith(QStringLiteral("MPD could not be reached (")), qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("Check that mpd is running and that MPD_HOST names it (MPD_HOST is ")
                                  + FTemp->filePath(QStringLiteral("no-such-socket"))),
                 qPrintable(failure));
        // Unset so that later tests in this process do not inherit the bad host.
        qunsetenv("MPD_HOST");
    }

private:
    // One playlist for Load: its name, its members and whether it is smart.
    struct TList {
        QString Name;
        QList<int> Members; // 1-based track numbers
        bool Smart = false;
    };

    // Writes a silent MP3 and a track for each song, with ids from 100 on and a master playlist
    // holding all of them, then writes the device's database and loads it into a new FDb.
    void Load(const QList<TSong> &songs, const QList<TList> &lists)
    {
        TITunesDbWriter writer;
        TDbPlaylist master;
        master.Name = QStringLiteral("iPod");
        for (int i = 0; i < songs.size(); ++i) {
            const TSong &song = songs[i];
            // The track's Size is taken from these bytes, so Frames, title, artist and album all
            // affect it.
            const QByteArray bytes = SilentMp3(song.Frames, song.Title, song.Artist, song.Album);
            const QString name = QStringLiteral("T%1.mp3").arg(i);
            WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/") + name, bytes);
            TDbTrack track;
            track.Id = quint32(100 + i);
            track.Title = song.Title;
            track.Artist = song.Artist;
            track.Album = song.Album;
            track.Rating = song.Rating;
            track.PlayCount = song.PlayCount;
            track.Size = quint32(bytes.size());
            track.Location = QStringLiteral(":iPod_Control:Music:F00:") + name;
            writer.Tracks << track;
            master.TrackIds << track.Id;
        }
        writer.Playlists << master;
        for (const TList &list : lists) {
            TDbPlaylist playlist;
            playlist.Name = list.Name;
            playlist.Smart = list.Smart;
            for (int member : list.Members)
                playlist.TrackIds << quint32(100 + member - 1);
            writer.Playlists << playlist;
        }
        WriteFile(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), writer.Build());
        FDb = std::make_unique<TIpodMusicDb>(FDevice);
        QVERIFY(FDb->LoadMediaLibrary(true));
    }

    // Returns -1 when the target cannot be prepared, so it cannot be mistaken for an export of 0
    // tracks. Scheme 1 puts files straight under the folder by title, as in ipod/Hells Bells.mp3.
    int Export(QString folder, int scheme = 1)
    {
        if (!FDb->PrepareTarget(folder))
            return -1;
        FDb->NamingScheme = quint8(scheme);
        return FDb->ExportTracks();
    }

    // Asks the server for a full update, waits for it, and returns its job
    // id: jobs are numbered one after the other.
    unsigned NextUpdateJob()
    {
        const QString answer = FMpd->Command("update");
        // 0 when MPD does not start an update.
        if (!answer.startsWith(QStringLiteral("updating_db: ")))
            return 0;
        QDeadlineTimer deadline(60000);
        // Polls every 10 ms for up to 60 s; on timeout the job id is returned anyway.
        while (FMpd->Command("status").contains(QStringLiteral("updating_db")) && !deadline.hasExpired())
            QThread::msleep(10);
        // mid(13) skips "updating_db: ", which is 13 characters long.
        return answer.mid(13).trimmed().toUInt();
    }

    std::unique_ptr<TMpdServer> FMpd;
    std::unique_ptr<TTestIpod> FFixture;
    // Non-owning; it points into FFixture.
    QTemporaryDir *FTemp = nullptr;
    TIpodDevice *FDevice = nullptr;
    QString FIpod;
    std::unique_ptr<TIpodMusicDb> FDb;
};

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
