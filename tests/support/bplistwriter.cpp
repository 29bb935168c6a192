/*
 * Serializes a QVariant tree of maps, lists, booleans, integers and strings in two property-list
 * encodings. For the binary one, TWriter::Add walks the tree depth first and stores each value as
 * its own encoded object in FObjects, with containers holding two-byte indexes of their children.
 * Finish then lays the objects out after the header and appends the offset table and trailer.
 * WriteXml produces the XML form in one recursive pass, one tab deeper per level.
 */
#include "bplistwriter.h"

#include <QList>
#include <QString>

namespace velmora::fixtures {

namespace {

// Object markers of the binary format: the high nibble is the type, the low
// nibble a count (0xF: the count follows as an integer object).
constexpr quint8 kFalse = 0x08, kTrue = 0x09, kInt = 0x10, kAscii = 0x50, kUtf16 = 0x60, kArray = 0xA0,
                 kDict = 0xD0;
// Every container reference is two bytes big-endian, so indexes run from 0 to 65535.
constexpr int kRefSize = 2;

// Appends the low size bytes of value, most significant first: value 0x0102 with size 2 gives 01
// 02.
void PutBigEndian(QByteArray &out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

class TWriter {
public:
    // Flattens the tree into objects; returns the index of v.
    int Add(const QVariant &v)
    {
        // The slot is reserved before any child is added, so a container's index is lower than
        // those inside it, and the root gets index 0, which Finish names as the top object.
        const int index = int(FObjects.size());
        FObjects.append(QByteArray());
        QByteArray object;
        if (v.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = v.toMap();
            QList<int> keys, values;
            // All keys are added before any value, so {"a": 1} becomes dict 0, key 1, value 2, and
            // the dict reads D1 0001 0002: key references, then value references.
            for (auto it = map.begin(); it != map.end(); ++it)
                keys << Add(it.key());
            for (auto it = map.begin(); it != map.end(); ++it)
                values << Add(it.value());
            object = Marker(kDict, map.size());
            for (int ref : keys + values)
                PutBigEndian(object, quint64(ref), kRefSize);
        } else if (v.typeId() == QMetaType::QVariantList) {
            const QVariantList list = v.toList();
            QList<int> refs;
            for (const QVariant &item : list)
                refs << Add(item);
            object = Marker(kArray, list.size());
            for (int ref : refs)
                PutBigEndian(object, quint64(ref), kRefSize);
        } else if (v.typeId() == QMetaType::Bool) {
            object.append(char(v.toBool() ? kTrue : kFalse));
        } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
            object = Integer(v.toLongLong());
        } else {
            const QString text = v.toString();
            // Text whose code units are all below 0x80 is stored one byte per character; other
            // text is stored as big-endian UTF-16 units, counted in units.
            bool ascii = true;
            for (QChar c : text)
                ascii = ascii && c.unicode() < 0x80;
            if (ascii) {
                object = Marker(kAscii, text.size()) + text.toLatin1();
            } else {
                object = Marker(kUtf16, text.size());
                for (QChar c : text)
                    PutBigEndian(object, c.unicode(), 2);
            }
        }
        FObjects[index] = object;
        return index;
    }

    QByteArray Finish() const
    {
        // Objects follow the eight-byte header in index order, and each offset is recorded as the
        // object is placed.
        QByteArray out("bplist00");
        QList<quint64> offsets;
        for (const QByteArray &object : FObjects) {
            offsets << quint64(out.size());
            out += object;
        }
        const quint64 tableOffset = quint64(out.size());
        constexpr int kOffsetSize = 8;
        for (quint64 offset : offsets)
            PutBigEndian(out, offset, kOffsetSize);
        // Trailer: 6 unused bytes, offset size, reference size, object
        // count, top object, offset table position.
        out.append(QByteArray(6, '\0'));
        out.append(char(kOffsetSize));
        out.append(char(kRefSize));
        PutBigEndian(out, quint64(FObjects.size()), 8);
        PutBigEndian(out, 0, 8);
        PutBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    // Every integer takes the eight-byte form, marker 0x13 then the value, with negatives in two's
    // complement through the quint64 cast.
    static QByteArray Integer(qint64 value)
    {
        QByteArray out;
        out.append(char(kInt | 3)); // 2^3 = 8 bytes
        PutBigEndian(out, quint64(value), 8);
        return out;
    }
    // Counts below 15 fit in the marker's low nibble; from 15 the nibble is 0xF and an integer
    // object follows, so an array of 20 begins AF 13 then seven zero bytes and 14.
    static QByteArray Marker(quint8 type, qsizetype count)
    {
        QByteArray out;
        if (count < 15) {
            out.append(char(type | quint8(count)));
        } else {
            out.append(char(type | 0x0F));
            out += Integer(count);
        }
        return out;
    }

    QList<QByteArray> FObjects;
};

QByteArray Escape(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

void WriteXml(const QVariant &v, QByteArray &out, int indent)
{
    const QByteArray pad(indent, '\t');
    if (v.typeId() == QMetaType::QVariantMap) {
        out += pad + "<dict>\n";
        const QVariantMap map = v.toMap();
        // Each key line sits one tab deeper than its dict tag, and its value is written right
        // after it at that same depth.
        for (auto it = map.begin(); it != map.end(); ++it) {
            out += pad + "\t<key>" + Escape(it.key()) + "</key>\n";
            WriteXml(it.value(), out, indent + 1);
        }
        out += pad + "</dict>\n";
    } else if (v.typeId() == QMetaType::QVariantList) {
        out += pad + "<array>\n";
        for (const QVariant &item : v.toList())
            WriteXml(item, out, indent + 1);
        out += pad + "</array>\n";
    } else if (v.typeId() == QMetaType::Bool) {
        out += pad + (v.toBool() ? "<true/>\n" : "<false/>\n");
    } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
        out += pad + "<integer>" + QByteArray::number(v.toLongLong()) + "</integer>\n";
    } else {
        out += pad + "<string>" + Escape(v.toString()) + "</string>\n";
    }
}

} // namespace

QByteArray BinaryPlist(const QVariant &root)
{
    TWriter writer;
    writer.Add(root);
    return writer.Finish();
}

QByteArray XmlPlist(const QVariant &root)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    WriteXml(root, out, 0);
    out += "</plist>\n";
    return out;
}

} // namespace velmora::fixtures
