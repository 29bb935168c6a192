#include "ioshelper.h"

#include <QFile>

namespace velmora {

TIosHelper *CurrentIosHelper = nullptr;

namespace {
// Status recorded when the mobile-device library is not bound.
constexpr quint32 kLibraryUnavailable = 0xE8000001u;
} // namespace

TIosHelper::TIosHelper(TConnectionHandler onConnection, QObject *owner)
    : OnConnection(std::move(onConnection)), FOwner(owner)
{
}

TIosHelper::~TIosHelper() = default;

bool TIosHelper::Subscribe()
{
    LastError = kLibraryUnavailable;
    return false;
}

bool TIosHelper::AfcFileExists(const QByteArray &)
{
    return false;
}

bool TIosHelper::ReadAfcFile(const QByteArray &, QByteArray &stream)
{
    stream.clear();
    LastError = kLibraryUnavailable;
    return false;
}

bool TIosHelper::CopyAfcFile(const QByteArray &path, const QString &)
{
    QByteArray unused;
    return ReadAfcFile(path, unused);
}

bool TIosHelper::OpenAfcFile(const QByteArray &)
{
    LastError = kLibraryUnavailable;
    return false;
}

bool TIosHelper::ReadAfcBlock(qint64, char *, qint64)
{
    LastError = kLibraryUnavailable;
    return false;
}

void TIosHelper::CloseAfcFile() {}

qint32 TIosHelper::GetFileSize(const QByteArray &)
{
    return 0;
}

bool TIosHelper::IsDirectory(const QByteArray &)
{
    return false;
}

int TIosHelper::ListDirectory(const QByteArray &, int, QStringList &)
{
    LastError = kLibraryUnavailable;
    return 0;
}

int TIosHelper::ListTree(const QByteArray &, QStringList &)
{
    LastError = kLibraryUnavailable;
    return 0;
}

QString TIosHelper::PlistToXml(const QString &source, const QString &target)
{
    // Text property lists pass through; binary ones need the library.
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.peek(6) != "bplist")
        return source;
    Q_UNUSED(target);
    return {};
}

QString TIosHelper::ReadDeviceName()
{
    return {};
}

} // namespace velmora
