#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace velmora::fixtures {

// The entries of a property-list dictionary in the order they are written:
// texts, integers and truth values as QVariant.
using TPlistPairs = QList<QPair<QString, QVariant>>;

struct TRingtoneEntry {
    QString FileName;       // the key, such as ABCD.m4r
    TPlistPairs Properties; // Name, Artist, GUID, Total Time ...
};

// Ringtones.plist as an iOS device keeps it: a top dictionary whose key
// "Ringtones" holds one dictionary per ringtone file. listKey replaces
// "Ringtones" to make a list without the expected key.
QByteArray RingtonesPlist(const QList<TRingtoneEntry> &ringtones, bool binary,
                          const QString &listKey = QStringLiteral("Ringtones"));
// Books.plist: a top dictionary whose key "Books" holds an array of one
// dictionary per book (Name, Artist, Path, ...).
QByteArray BooksPlist(const QList<TPlistPairs> &books, bool binary,
                      const QString &listKey = QStringLiteral("Books"));
// Any property list (binary or XML) as XML text, as the device layer hands
// lists over; empty when the bytes are no property list.
QByteArray PlistToXml(const QByteArray &plist);

} // namespace velmora::fixtures
