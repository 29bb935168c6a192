#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmora {

// Client of the file service of iPhones, iPod touch and iPads. Its library
// is bound at run time; until that binding exists in this build the library
// never loads, so the device object serves mounted iPods only and every file
// operation here answers "not available" with a status the caller can log.
class TIosHelper {
public:
    using TConnectionHandler = std::function<void(QObject *owner, TIosHelper *client, bool connected)>;

    TIosHelper(TConnectionHandler onConnection, QObject *owner);
    ~TIosHelper();
    TIosHelper(const TIosHelper &) = delete;
    TIosHelper &operator=(const TIosHelper &) = delete;

    quint32 LastError = 0;
    bool LibraryLoaded = false;
    TConnectionHandler OnConnection;

    bool Subscribe();
    bool AfcFileExists(const QByteArray &path);
    bool ReadAfcFile(const QByteArray &path, QByteArray &stream);
    bool CopyAfcFile(const QByteArray &path, const QString &localFile);
    bool OpenAfcFile(const QByteArray &path);
    bool ReadAfcBlock(qint64 count, char *buffer, qint64 offset);
    void CloseAfcFile();
    qint32 GetFileSize(const QByteArray &path);
    bool IsDirectory(const QByteArray &path);
    // Appends bare names of entries of the given kind (0 files, 1 folders).
    int ListDirectory(const QByteArray &folder, int kind, QStringList &list);
    // Appends full device paths of every regular file below the folder.
    int ListTree(const QByteArray &folder, QStringList &list);
    QString PlistToXml(const QString &source, const QString &target);
    QString ReadDeviceName();

private:
    QObject *FOwner = nullptr;
};

// The client of the current device object, reached by the library's notice
// callback; null while no device object exists.
extern TIosHelper *CurrentIosHelper;

} // namespace velmora
