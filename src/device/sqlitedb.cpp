/*
 * Wraps SQLite in owning C++ types that report each failure by throwing a TSqliteError with a code
 * and message. TSqliteDb holds one connection and opens it in one of three ways: read-write on a
 * local file, read-only with an immutable URI, or, for a database on a mounted device that has a
 * non-empty write-ahead log, on a private copy of the file and its log in a scratch folder. It
 * also owns those scratch files and deletes them when it closes. TSqliteStatement prepares exactly
 * one statement on a database's handle, binds parameters, steps forward only, and checks that a
 * current row exists and the column is in range before each column read.
 */
#include "sqlitedb.h"

#include "filecopy.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <cstring>
#include <utility>

#include <sqlite3.h>

namespace velmora {

namespace {

// Folds ASCII letters only; the bytes of a UTF-8 multibyte character pass through unchanged, so
// "É" and "é" stay different.
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

} // namespace

// ---- TSqliteDb ----

void TSqliteDb::TCloser::operator()(sqlite3 *db) const
{
    // The _v2 form defers the close while statements are still alive, so no
    // order of destruction leaks the connection.
    sqlite3_close_v2(db);
}

TSqliteDb::~TSqliteDb()
{
    Close();
}

// The moved-from object keeps no handle and an empty scratch list, so its destructor deletes
// nothing.
TSqliteDb::TSqliteDb(TSqliteDb &&other) noexcept
    : FDb(std::move(other.FDb)), FScratch(std::exchange(other.FScratch, {}))
{
}

// Without the self-check, Close would drop this object's own connection and delete its files
// before the move.
TSqliteDb &TSqliteDb::operator=(TSqliteDb &&other) noexcept
{
    if (this != &other) {
        Close();
        FDb = std::move(other.FDb);
        FScratch = std::exchange(other.FScratch, {});
    }
    return *this;
}

// The connection is closed before its files are removed; exchanging the list empties it, so a
// second Close does nothing.
void TSqliteDb::Close()
{
    FDb.reset();
    for (const QString &file : std::exchange(FScratch, {}))
        QFile::remove(file);
}

// Name is passed to SQLite as is, a plain path or a URI depending on flags, and path appears only
// in messages.
TSqliteDb TSqliteDb::Open(const QByteArray &name, int flags, const QString &path)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &raw, flags, nullptr);
    TSqliteDb db;
    db.FDb.reset(raw); // closed on every way out, even when the open failed
    if (rc != SQLITE_OK) {
        // raw is null when SQLite could not even allocate a connection, and then only the generic
        // text for rc is left.
        const std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw TSqliteError("cannot open " + path.toStdString() + ": " + message, rc);
    }
    sqlite3_extended_result_codes(raw, 1);
    // The file comes from a device: SQL functions named in its schema
    // (views, triggers) are not run, and the schema cannot be altered.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    return db;
}

TSqliteDb TSqliteDb::OpenLocal(const QString &path)
{
    return Open(QFile::encodeName(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, path);
}

QByteArray TSqliteDb::ImmutableUri(const QString &path)
{
    const QByteArray absolute = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    return "file://" + absolute.toPercentEncoding("/") + "?mode=ro&immutable=1";
}

TSqliteDb TSqliteDb::OpenImmutable(const QString &path)
{
    // Without the file SQLite would answer with an empty database in
    // read-only mode only at the first statement; say so now.
    if (!QFileInfo(path).isFile())
        throw TSqliteError("cannot open " + path.toStdString() + ": no such file", SQLITE_CANTOPEN);
    return Open(ImmutableUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, path);
}

TSqliteDb TSqliteDb::OpenOnMountedDevice(const QString &path, const QString &scratchFolder)
{
    const QString wal = path + QStringLiteral("-wal");
    const QFileInfo walInfo(wal);
    // With no scratch folder, or no log or an empty one, the file is opened in place with nothing
    // copied.
    if (scratchFolder.isEmpty() || !walInfo.isFile() || walInfo.size() == 0)
        return OpenImmutable(path);
    if (!QFileInfo(path).isFile())
        throw TSqliteError("cannot open " + path.toStdString() + ": no such file", SQLITE_CANTOPEN);
    // A random base-36 name keeps several copies in one folder apart.
    const QString copy = scratchFolder + QStringLiteral("/mounted-")
        + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".sqlite");
    // Removed on every way out, with the companions SQLite makes beside it.
    QStringList scratch{copy, copy + QStringLiteral("-wal"), copy + QStringLiteral("-shm"),
                        copy + QStringLiteral("-journal")};
    auto removeScratch = [&scratch] {
        for (const QString &file : scratch)
            QFile::remove(file);
    };
    // The log is copied only if the main file copied, and the error is taken as an errno value (0
    // on success).
    int error = CopyFileNoReplace(path, copy);
    if (error == 0)
        error = CopyFileNoReplace(wal, copy + QStringLiteral("-wal"));
    if (error != 0) {
        removeScratch();
        throw TSqliteError("cannot copy " + path.toStdString() + " with its log: " + std::strerror(error),
                           SQLITE_CANTOPEN);
    }
    try {
        TSqliteDb db = OpenLocal(copy);
        // The scratch list passes to the database only once the open succeeds; from then on Close
        // deletes the files.
        db.FScratch = std::move(scratch);
        return db;
    } catch (...) {
        removeScratch();
        throw;
    }
}

// ---- TSqliteStatement ----

void TSqliteStatement::TFinalizer::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

TSqliteStatement::TSqliteStatement(const TSqliteDb &db, std::string_view sql)
    : FDb(db.Handle())
{
    if (!FDb)
        throw TSqliteError("statement on a closed database", SQLITE_MISUSE);
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    // The length is passed, so sql need not end in a NUL; tail points just past the first
    // statement.
    const int rc = sqlite3_prepare_v2(FDb, sql.data(), int(sql.size()), &raw, &tail);
    FStatement.reset(raw);
    if (rc != SQLITE_OK)
        Fail(rc, "prepare");
    // For text that is empty or only a comment, SQLite returns OK with no statement.
    if (!raw)
        throw TSqliteError("empty statement", SQLITE_MISUSE);
    // Only blanks and semicolons may follow: "SELECT 1;\n" passes, "SELECT 1; SELECT 2" throws.
    for (const char *end = sql.data() + sql.size(); tail && tail < end; ++tail)
        if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';')
            throw TSqliteError("more than one statement", SQLITE_MISUSE);
    // Names are copied at prepare time, so FindColumn and ColumnIndex work before the first Step.
    const int count = sqlite3_column_count(raw);
    FNames.reserve(count);
    for (int i = 0; i < count; ++i) {
        const char *name = sqlite3_column_name(raw, i);
        FNames.emplace_back(name ? name : "");
    }
}

TSqliteStatement::~TSqliteStatement() = default;
TSqliteStatement::TSqliteStatement(TSqliteStatement &&other) noexcept = default;
TSqliteStatement &TSqliteStatement::operator=(TSqliteStatement &&other) noexcept = default;

// Always throws, e.g. "step: database disk image is malformed", with the connection's message when
// a handle exists.
void TSqliteStatement::Fail(int code, const char *what) const
{
    std::string message = what;
    message += ": ";
    message += FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(code);
    throw TSqliteError(message, code);
}

void TSqliteStatement::BindInt64(int parameter, std::int64_t value)
{
    const int rc = sqlite3_bind_int64(FStatement.get(), parameter, value);
    if (rc != SQLITE_OK)
        Fail(rc, "bind");
}

void TSqliteStatement::BindText(int parameter, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is destroyed when this returns.
    const int rc = sqlite3_bind_text64(FStatement.get(), parameter, utf8.constData(),
                                       sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        Fail(rc, "bind");
}

void TSqliteStatement::Reset()
{
    FHasRow = false;
    FAtEnd = false;
    // Bindings survive the reset, so the same values run again unless rebound.
    sqlite3_reset(FStatement.get()); // the error of the last step was already thrown
}

bool TSqliteStatement::Step()
{
    // SQLite would start over after the end; a forward cursor stays there.
    if (FAtEnd)
        return false;
    const int rc = sqlite3_step(FStatement.get());
    // FHasRow is true only on SQLITE_ROW, so a column read after the end or after an error throws
    // in CheckColumn.
    FHasRow = rc == SQLITE_ROW;
    if (rc == SQLITE_ROW)
        return true;
    FAtEnd = true;
    if (rc == SQLITE_DONE)
        return false;
    Fail(rc, "step");
}

QString TSqliteStatement::ColumnName(int column) const
{
    if (column < 0 || column >= ColumnCount())
        throw TSqliteError("column " + std::to_string(column) + " out of range", 0);
    return QString::fromStdString(FNames[size_t(column)]);
}

int TSqliteStatement::FindColumn(std::string_view name) const
{
    // The first match wins when names repeat; -1 means not found, where ColumnIndex throws
    // instead.
    for (size_t i = 0; i < FNames.size(); ++i)
        if (SameIgnoringAsciiCase(FNames[i], name))
            return int(i);
    return -1;
}

int TSqliteStatement::ColumnIndex(std::string_view name) const
{
    const int index = FindColumn(name);
    if (index < 0)
        throw TSqliteError("no column named " + std::string(name), 0);
    return index;
}

void TSqliteStatement::CheckColumn(int column) const
{
    if (!FHasRow)
        throw TSqliteError("column read without a current row", SQLITE_MISUSE);
    if (column < 0 || column >= ColumnCount())
        throw TSqliteError("column " + std::to_string(column) + " out of range", 0);
}

bool TSqliteStatement::IsNull(int column) const
{
    CheckColumn(column);
    return sqlite3_column_type(FStatement.get(), column) == SQLITE_NULL;
}

TSqliteType TSqliteStatement::Type(int column) const
{
    CheckColumn(column);
    return TSqliteType(sqlite3_column_type(FStatement.get(), column));
}

std::int64_t TSqliteStatement::Int64(int column) const
{
    CheckColumn(column);
    return sqlite3_column_int64(FStatement.get(), column);
}

double TSqliteStatement::Double(int column) const
{
    CheckColumn(column);
    return sqlite3_column_double(FStatement.get(), column);
}

QString TSqliteStatement::Text(int column) const
{
    CheckColumn(column);
    // Text first, then its length: the documented order for one conversion.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(FStatement.get(), column));
    if (!text)
        return QString();
    // The length is in bytes, so text with embedded NULs is kept whole.
    return QString::fromUtf8(text, sqlite3_column_bytes(FStatement.get(), column));
}

std::string_view TSqliteStatement::Utf8(int column) const
{
    CheckColumn(column);
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(FStatement.get(), column));
    if (!text)
        return {};
    // The view points into SQLite's own buffer and stays valid only until the next Step, Reset or
    // another read of this column.
    return std::string_view(text, size_t(sqlite3_column_bytes(FStatement.get(), column)));
}

QByteArray TSqliteStatement::Blob(int column) const
{
    CheckColumn(column);
    const void *data = sqlite3_column_blob(FStatement.get(), column);
    // An empty blob also gives a null pointer, so empty and NULL both return an empty array;
    // IsNull tells them apart.
    if (!data)
        return QByteArray();
    return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(FStatement.get(), column));
}

} // namespace velmora
