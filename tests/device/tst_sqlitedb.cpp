// The SQLite wrapper: opening local and device files, the cursor, columns by
// index and by name, value conversions and every way a file can be refused.
#include "sqlitedb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using namespace velmora;

namespace {

// Runs SQL on a file with the bare C library, creating it; the wrapper itself
// never writes.
void Exec(const QString &path, const char *sql)
{
    // sqlite3_open creates the file when it is missing, so this both builds fresh fixtures and
    // adds to existing ones; the tests remove the path first whenever they need a clean file.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // The error text is copied into a QString before sqlite3_free releases it; it stays null on
    // success, hence the empty fallback.
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

// Three rows cover the edge cases: the largest and smallest 64-bit integers, a row that is NULL in
// every column but pid, and a row with the text '17' in the INTEGER column, an empty string and an
// empty blob, which are not NULL.
const char *const SampleSql =
    "CREATE TABLE item (pid INTEGER, Title TEXT, art BLOB, rating REAL);"
    "INSERT INTO item VALUES (9223372036854775807, 'Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac', x'00ff10', 2.5);"
    "INSERT INTO item VALUES (-9223372036854775808, NULL, NULL, NULL);"
    "INSERT INTO item VALUES ('17', '', x'', 0);";

// Maps each file name in the folder, hidden ones included, to its full bytes, so comparing two
// snapshots catches any file created, removed or changed; subfolders and files that fail to open
// are left out.
QMap<QString, QByteArray> Snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

} // namespace

class TestSqliteDb : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function, so each test starts from a rebuilt sample;
    // the file is removed first because Exec would otherwise run CREATE TABLE on an existing table
    // and fail.
    void init()
    {
        QVERIFY(FTemp.isValid());
        FPath = FTemp.filePath(QStringLiteral("sample.sqlitedb"));
        QFile::remove(FPath);
        Exec(FPath, SampleSql);
    }

    void readsValuesByIndexAndName_data()
    {
        QTest::addColumn<bool>("immutable");
        QTest::addRow("local file") << false;
        QTest::addRow("file on a device") << true;
    }

    void readsValuesByIndexAndName()
    {
        QFETCH(bool, immutable);
        // Both open modes must give identical results; the two data rows run the whole body once
        // per mode.
        TSqliteDb db = immutable ? TSqliteDb::OpenImmutable(FPath) : TSqliteDb::OpenLocal(FPath);
        QVERIFY(db.IsOpen());
        TSqliteStatement rows(db, "SELECT pid, title, art, rating FROM item ORDER BY rowid");
        QCOMPARE(rows.ColumnCount(), 4);
        QCOMPARE(rows.ColumnName(1), QStringLiteral("Title")); // as the table spells it

        QVERIFY(rows.Step());
        QCOMPARE(rows.Int64(0), std::numeric_limits<std::int64_t>::max());
        // "TITLE" and "Art" differ in case from both the query and the table, so name lookup must
        // ignore case.
        QCOMPARE(rows.Text("TITLE"), QStringLiteral(u"Café 日本"));
        QCOMPARE(rows.Blob("Art"), QByteArray("\x00\xff\x10", 3));
        QCOMPARE(rows.Double("rating"), 2.5);
        QVERIFY(!rows.IsNull("pid"));

        QVERIFY(rows.Step()); // NULL reads as 0 or empty
        QCOMPARE(rows.Int64("pid"), std::numeric_limits<std::int64_t>::min());
        QVERIFY(rows.IsNull(1));
        QVERIFY(rows.Text(1).isEmpty());
        QVERIFY(rows.Blob(2).isEmpty());
        // rating is NULL in this row, so both numeric readers must fall back to zero rather than
        // throw.
        QCOMPARE(rows.Int64(3), 0);
        QCOMPARE(rows.Double(3), 0.0);

        QVERIFY(rows.Step()); // text holding a number converts
        QCOMPARE(rows.Int64(0), 17);
        // The empty string is not NULL: IsNull tells them apart even though Text returns empty for
        // both.
        QVERIFY(!rows.IsNull(1));
        QVERIFY(rows.Text(1).isEmpty());

        // Three rows, so the fourth Step reports the end.
        QVERIFY(!rows.Step());
        QVERIFY(!rows.Step()); // stays at the end
    }

    void unknownColumnsAndRowsThrow_data()
    {
        // Values 3 and 4 both reach the default case, which reads column 0 while there is no
        // current row.
        QTest::addColumn<int>("read");
        QTest::addRow("unknown name") << 0;
        QTest::addRow("index past the end") << 1;
        QTest::addRow("negative index") << 2;
        QTest::addRow("before the first row") << 3;
        QTest::addRow("after the last row") << 4;
    }

    void unknownColumnsAndRowsThrow()
    {
        QFETCH(int, read);
        TSqliteDb db = TSqliteDb::OpenLocal(FPath);
        TSqliteStatement rows(db, "SELECT pid FROM item");
        // FindColumn returns -1 instead of throwing: title exists in the table but is not in this
        // result set.
        QCOMPARE(rows.FindColumn("PID"), 0);
        QCOMPARE(rows.FindColumn("title"), -1);
        if (read != 3)
            QVERIFY(rows.Step());
        if (read == 4)
            while (rows.Step()) {}
        // Only TSqliteError counts; any other exception escapes and fails the test.
        bool threw = false;
        try {
            switch (read) {
            case 0: rows.Int64("title"); break;
            case 1: rows.Text(1); break;
            case 2: rows.Blob(-1); break;
            default: rows.Int64(0); break;
            }
        } catch (const TSqliteError &) {
            threw = true;
        }
        QVERIFY(threw);
    }

    void bindsParametersAndResets()
    {
        TSqliteDb db = TSqliteDb::OpenImmutable(FPath);
        TSqliteStatement rows(db, "SELECT count(*) FROM item WHERE pid > ?1 OR title = ?2");
        // Parameters are numbered from 1. With 16, pid > 16 matches rows one and three and the
        // title matches row one, giving 2.
        rows.BindInt64(1, 16);
        rows.BindText(2, QStringLiteral(u"Café 日本"));
        QVERIFY(rows.Step());
        QCOMPARE(rows.Int64(0), 2);
        rows.Reset();
        // With 100 only row one passes pid > 100; it also matches the title, so the count of 1
        // holds whether or not ?2 keeps its earlier binding after Reset.
        rows.BindInt64(1, 100);
        QVERIFY(rows.Step());
        QCOMPARE(rows.Int64(0), 1);
    }

    void refusesBadFilesAndStatements_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<bool>("immutable");
        QTest::addColumn<QByteArray>("sql");
        const QByteArray select = "SELECT pid FROM item";
        const QByteArray text = "This is not a database, just a text file that is long enough.\n";
        // A fixed formula fills 4096 bytes, so the bytes are the same on every run.
        QByteArray random(4096, 0);
        for (int i = 0; i < random.size(); ++i)
            random[i] = char((i * 7919 + 13) % 251); // what an encrypted file looks like
        QTest::addRow("missing local file") << QByteArray() << false << select;
        QTest::addRow("missing device file") << QByteArray() << true << select;
        QTest::addRow("text file, local") << text << false << select;
        QTest::addRow("text file, on a device") << text << true << select;
        QTest::addRow("encrypted, local") << random << false << select;
        QTest::addRow("encrypted, on a device") << random << true << select;
        // Only the 16-byte header string, with no page data after it.
        QTest::addRow("truncated header") << QByteArray("SQLite format 3\0", 16) << true << select;
        // "db" is a marker, not content: these rows copy the valid sample and test statements that
        // fail on a good file.
        QTest::addRow("unknown table") << QByteArray("db") << true << QByteArray("SELECT x FROM nothing");
        QTest::addRow("syntax error") << QByteArray("db") << false << QByteArray("SELEC pid FROM item");
        // Trailing statements must be refused, not silently dropped after the first.
        QTest::addRow("two statements") << QByteArray("db") << false << QByteArray("SELECT 1; SELECT 2");
        QTest::addRow("empty statement") << QByteArray("db") << false << QByteArray(" ;");
    }

    void refusesBadFilesAndStatements()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, immutable);
        QFETCH(QByteArray, sql);
        const QString path = FTemp.filePath(QStringLiteral("bad.sqlitedb"));
        QFile::remove(path);
        if (content == "db") {
            QVERIFY(QFile::copy(FPath, path));
        } else if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The QFile closes when it leaves scope, flushing the bytes before the wrapper opens
            // the path.
            file.write(content);
        }
        // Taken after the bad file is written, so only changes made by the wrapper show up.
        const auto before = Snapshot(FTemp.path());
        bool threw = false;
        try {
            TSqliteDb db = immutable ? TSqliteDb::OpenImmutable(path) : TSqliteDb::OpenLocal(path);
            // The SQL goes in with an explicit length. Open, prepare and Step all sit inside the
            // try, so the failure may come from any of them.
            TSqliteStatement rows(db, std::string_view(sql.constData(), size_t(sql.size())));
            while (rows.Step()) {}
        } catch (const TSqliteError &error) {
            threw = true;
            // The error must carry a non-empty message.
            QVERIFY(*error.what());
        }
        QVERIFY(threw);
        // A missing file must not be created in either mode, and an immutable open must leave
        // everything untouched; existing files opened locally are not compared.
        if (immutable || content.isEmpty())
            QCOMPARE(Snapshot(FTemp.path()), before); // nothing created, nothing changed
    }

    void truncatedDatabaseFailsMidway()
    {
        // A table spread over many pages, cut short: the first rows may come,
        // a later step throws rather than crashing or stopping quietly.
        const QString full = FTemp.filePath(QStringLiteral("big.sqlitedb"));
        QFile::remove(full);
        // 2000 rows of 100 characters on 1024-byte pages span hundreds of pages, so halving the
        // file cuts off much of the table.
        Exec(full, "PRAGMA page_size=1024; CREATE TABLE t (v TEXT);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                   " INSERT INTO t SELECT printf('%0100d', i) FROM n;");
        QFile file(full);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The start of the file survives, so the break only shows when a later page is read.
        QVERIFY(file.resize(file.size() / 2));
        file.close();
        bool threw = false;
        int rows = 0;
        try {
            TSqliteDb db = TSqliteDb::OpenImmutable(full);
            TSqliteStatement statement(db, "SELECT v FROM t");
            while (statement.Step())
                ++rows;
        } catch (const TSqliteError &) {
            threw = true;
        }
        QVERIFY(threw);
        // Some rows may be returned, but never all 2000.
        QVERIFY(rows < 2000);
    }

    void deviceFileIsNeverWritten_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addRow("plain folder") << QStringLiteral("iTunes");
        // Unescaped, these characters would alter the URI, ending the path at the query or
        // fragment, or being read as an escape.
        QTest::addRow("characters a URI reserves") << QStringLiteral("a?b#c%20d&e=f");
        QTest::addRow("spaces and letters beyond ASCII") << QStringLiteral(u"iTunes Library é 日.itlp");
    }

    void deviceFileIsNeverWritten()
    {
        QFETCH(QString, folder);
        // A database in WAL mode with a "-wal" holding rows not yet
        // checkpointed: read in place it must stay exactly as it was.
        const QString dir = FTemp.filePath(folder);
        QVERIFY(QDir().mkpath(dir));
        const QString path = QDir(dir).filePath(QStringLiteral("Library.itdb"));
        QFile::remove(path);
        Exec(path, "PRAGMA journal_mode=WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);");
        // Taken after Exec has closed its connection, so the comparison covers only what the read
        // does.
        const auto before = Snapshot(dir);
        {
            TSqliteDb db = TSqliteDb::OpenImmutable(path);
            TSqliteStatement rows(db, "SELECT v FROM t");
            while (rows.Step()) {}
        }
        QCOMPARE(Snapshot(dir), before);
    }

    void immutableUriEncodesThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("uri");
        QTest::addRow("plain") << "/media/IPOD/iPod_Control/iTunes/Library.itdb"
                               << QByteArray("file:///media/IPOD/iPod_Control/iTunes/Library.itdb?mode=ro&immutable=1");
        // Slashes stay and the open options are appended; space, '?' and '#' become escapes.
        QTest::addRow("space, query and fragment") << "/m/a b?c#d/x.db"
                                                   << QByteArray("file:///m/a%20b%3Fc%23d/x.db?mode=ro&immutable=1");
        // A literal "%25" in the path must not pass as an existing escape, so its '%' becomes
        // "%25" again.
        QTest::addRow("percent stays literal") << "/m/100%25/x.db"
                                               << QByteArray("file:///m/100%2525/x.db?mode=ro&immutable=1");
        QTest::addRow("UTF-8 bytes") << QStringLiteral(u"/m/é/x.db")
                                     << QByteArray("file:///m/%C3%A9/x.db?mode=ro&immutable=1");
    }

    void immutableUriEncodesThePath()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, uri);
        QCOMPARE(TSqliteDb::ImmutableUri(path), uri);
    }

    void localCopyAppliesItsWal()
    {
        // A copy of a database and its "-wal" taken while the writer still
        // had them open: the rows live only in the "-wal", and the local
        // open applies it.
        const QString source = FTemp.filePath(QStringLiteral("live.sqlitedb"));
        const QString copy = FTemp.filePath(QStringLiteral("copy.sqlitedb"));
        // Removes leftovers, including side files, so neither database picks up an old "-wal" or
        // "-shm".
        for (const QString &p : {source, copy})
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(p + QLatin1String(suffix));
        sqlite3 *writer = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(source).constData(), &writer), SQLITE_OK);
        // With automatic checkpoints off, the inserted rows stay in the "-wal" instead of reaching
        // the main file.
        QCOMPARE(sqlite3_exec(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                                      "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (41), (42);",
                              nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(QFile::copy(source, copy));
        QVERIFY(QFile::copy(source + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        // The writer closes only after both copies are taken, so whatever its close does to the
        // source cannot reach the copy, which has no "-shm".
        sqlite3_close(writer);

        TSqliteDb db = TSqliteDb::OpenLocal(copy);
        TSqliteStatement rows(db, "SELECT sum(v) FROM t");
        QVERIFY(rows.Step());
        // 41 + 42 = 83, reachable only if the copied "-wal" was applied.
        QCOMPARE(rows.Int64(0), 83);
    }

    void statementOutlivesItsDatabase()
    {
        // The optional lets the statement be built inside the inner scope and still be stepped
        // after the database object is destroyed there.
        std::optional<TSqliteStatement> rows;
        {
            TSqliteDb db = TSqliteDb::OpenLocal(FPath);
            rows.emplace(db, "SELECT pid FROM item");
        }
        int count = 0;
        while (rows->Step())
            ++count;
        // All three sample rows still come back after the TSqliteDb is gone.
        QCOMPARE(count, 3);
    }

private:
    // One temporary directory is shared by every test in the object and removed with it, which is
    // why each test deletes its files before recreating them.
    QTemporaryDir FTemp;
    QString FPath;
};

// Runs the tests with a QCoreApplication, as no GUI is needed.
QTEST_GUILESS_MAIN(TestSqliteDb)
#include "tst_sqlitedb.moc"
