#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora {

// Failure of an SQLite call: the file is missing, damaged, encrypted or not a
// database at all, a statement does not fit the schema, or a column name is
// unknown. The text carries SQLite's own message; Code() its result code
// (0 for errors of this wrapper, such as an unknown column name).
class TSqliteError : public std::runtime_error {
public:
    TSqliteError(const std::string &what, int code) : std::runtime_error(what), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// The storage class of a value, numbered as SQLite numbers them.
enum class TSqliteType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

// One SQLite database connection. Two ways in:
//  - OpenLocal: a file of our own (a copy fetched from a device into the
//    temporary folder). Opened read-write without creating, so a "-wal"
//    companion beside it is applied as SQLite normally does.
//  - OpenImmutable: a file on a mounted device. Opened read-only with
//    SQLite's immutable flag, so SQLite never creates a journal, "-shm" or
//    "-wal" file beside it and runs no checkpoint: the device stays untouched.
//  - OpenOnMountedDevice: a file on a mounted device that may have a "-wal"
//    beside it. Immutable SQLite ignores a log, and the rows only the log
//    holds would be missing; so with a non-empty "-wal" the database and
//    its log are copied into a private folder of ours and that copy is
//    opened as a local file (and removed when the connection closes).
//    Without one it is OpenImmutable.
// Every schema-defined function is untrusted: the file comes from a device.
// A connection and its statements are used by one thread at a time (SQLite
// then takes no lock per call). Throws TSqliteError when the file cannot be
// opened.
class TSqliteDb {
public:
    TSqliteDb() = default;
    ~TSqliteDb();
    TSqliteDb(TSqliteDb &&other) noexcept;
    TSqliteDb &operator=(TSqliteDb &&other) noexcept;
    TSqliteDb(const TSqliteDb &) = delete;
    TSqliteDb &operator=(const TSqliteDb &) = delete;

    static TSqliteDb OpenLocal(const QString &path);
    static TSqliteDb OpenImmutable(const QString &path);
    // scratchFolder: a private folder (mode 0700) for the copy; when empty,
    // the file is opened immutable whatever lies beside it.
    static TSqliteDb OpenOnMountedDevice(const QString &path, const QString &scratchFolder);
    // The "file:" URI OpenImmutable opens: the absolute path with every byte
    // outside the unreserved set and "/" percent-encoded, so "?", "#" and "%"
    // in a folder name stay part of the path.
    static QByteArray ImmutableUri(const QString &path);

    bool IsOpen() const { return FDb != nullptr; }
    sqlite3 *Handle() const { return FDb.get(); }
    // Closes now; statements still alive keep the connection until they end.
    void Close();

private:
    struct TCloser {
        void operator()(sqlite3 *db) const;
    };
    static TSqliteDb Open(const QByteArray &name, int flags, const QString &path);

    std::unique_ptr<sqlite3, TCloser> FDb;
    // Files of a private copy, removed when the connection closes.
    QStringList FScratch;
};

// One prepared statement walked with a forward cursor: Step() moves to the
// next row and answers false after the last. Columns are read by index
// (0-based) or by name; a name is matched ignoring ASCII case, and a name the
// statement does not return throws. NULL reads as 0, an empty text or an
// empty blob. Values of the current row stay valid until the next Step().
// A reader that walks many rows resolves names once with ColumnIndex.
class TSqliteStatement {
public:
    // Prepares one statement (text after the first statement is refused).
    // Throws TSqliteError when the statement does not compile, which is also
    // where a damaged, encrypted or foreign file first shows itself.
    TSqliteStatement(const TSqliteDb &db, std::string_view sql);
    ~TSqliteStatement();
    TSqliteStatement(TSqliteStatement &&other) noexcept;
    TSqliteStatement &operator=(TSqliteStatement &&other) noexcept;
    TSqliteStatement(const TSqliteStatement &) = delete;
    TSqliteStatement &operator=(const TSqliteStatement &) = delete;

    // Parameters, numbered from 1 as in SQL ("?1"). Values come in through
    // binding, never through the statement's text.
    void BindInt64(int parameter, std::int64_t value);
    void BindText(int parameter, const QString &value);
    // Back to before the first row, keeping the bindings.
    void Reset();

    // Next row: true while there is one, then false for good (until
    // Reset). Throws on a read error (a damaged page met half way through a
    // table); the cursor then stays at its end.
    bool Step();

    int ColumnCount() const { return int(FNames.size()); }
    QString ColumnName(int column) const;
    // Index of a column by name, ignoring ASCII case; -1 when unknown.
    int FindColumn(std::string_view name) const;
    // Index of a column by name, ignoring ASCII case; throws when unknown.
    int ColumnIndex(std::string_view name) const;

    bool IsNull(int column) const;
    TSqliteType Type(int column) const;
    std::int64_t Int64(int column) const;
    double Double(int column) const;
    QString Text(int column) const;
    // The column's UTF-8 text in place, valid until the next Step; empty for
    // NULL. For a reader that builds a longer text from it in one go.
    std::string_view Utf8(int column) const;
    QByteArray Blob(int column) const;

    bool IsNull(std::string_view name) const { return IsNull(ColumnIndex(name)); }
    std::int64_t Int64(std::string_view name) const { return Int64(ColumnIndex(name)); }
    double Double(std::string_view name) const { return Double(ColumnIndex(name)); }
    QString Text(std::string_view name) const { return Text(ColumnIndex(name)); }
    QByteArray Blob(std::string_view name) const { return Blob(ColumnIndex(name)); }

private:
    struct TFinalizer {
        void operator()(sqlite3_stmt *statement) const;
    };
    void CheckColumn(int column) const;
    [[noreturn]] void Fail(int code, const char *what) const;

    std::unique_ptr<sqlite3_stmt, TFinalizer> FStatement;
    sqlite3 *FDb = nullptr;
    std::vector<std::string> FNames;
    bool FHasRow = false;
    bool FAtEnd = false;
};

} // namespace velmora
