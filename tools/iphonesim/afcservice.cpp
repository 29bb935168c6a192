#include "afcservice.h"

#include "mediaroot.h"
#include "reporter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace velmora::sim {

namespace {

// An AFC packet starts with this header, all fields little-endian:
// magic "CFA6LPAA", the whole packet's length, the length of header plus
// arguments (the rest is payload: file data or names), the packet number
// (an answer repeats the request's) and the operation.
constexpr char Magic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};
constexpr size_t HeaderSize = 40;
// A request larger than this is not one a client sends; the connection is
// dropped rather than buffered.
constexpr uint64_t LargestRequest = 64u << 20;
// The most one read answers; a client asking for more gets this much and
// asks again, as with a real device.
constexpr uint64_t LargestRead = 16u << 20;

enum Operation : uint64_t {
    OpStatus = 0x01,
    OpData = 0x02,
    OpReadDir = 0x03,
    OpReadFile = 0x04,
    OpWriteFile = 0x05,
    OpWritePart = 0x06,
    OpTruncate = 0x07,
    OpRemovePath = 0x08,
    OpMakeDir = 0x09,
    OpGetFileInfo = 0x0A,
    OpGetDevInfo = 0x0B,
    OpWriteFileAtom = 0x0C,
    OpFileOpen = 0x0D,
    OpFileOpenResult = 0x0E,
    OpFileRead = 0x0F,
    OpFileWrite = 0x10,
    OpFileSeek = 0x11,
    OpFileTell = 0x12,
    OpFileTellResult = 0x13,
    OpFileClose = 0x14,
    OpFileSetSize = 0x15,
    OpGetConInfo = 0x16,
    OpSetConOptions = 0x17,
    OpRenamePath = 0x18,
    OpSetFsBlockSize = 0x19,
    OpSetSocketBlockSize = 0x1A,
    OpFileLock = 0x1B,
    OpMakeLink = 0x1C,
    OpGetFileHash = 0x1D,
    OpSetFileModTime = 0x1E,
    OpGetFileHashRange = 0x1F,
    OpFileSetImmutableHint = 0x20,
    OpGetSizeOfPathContents = 0x21,
    OpRemovePathAndContents = 0x22,
    OpDirOpen = 0x23,
    OpDirRead = 0x25,
    OpDirClose = 0x26,
    OpFileReadOffset = 0x27,
    OpFileWriteOffset = 0x28,
};

// Status codes of the protocol (the client's afc_error_t).
enum Status : uint64_t {
    Success = 0,
    UnknownError = 1,
    UnknownPacketType = 6,
    InvalidArg = 7,
    ObjectNotFound = 8,
    ObjectIsDir = 9,
    PermDenied = 10,
    NoResources = 3,
    ReadError = 4,
    OpNotSupported = 15,
};

// Open files one connection may hold; past it an open fails as on a device
// that ran out of descriptors, and the simulator keeps its own.
constexpr size_t MostOpenFiles = 512;

// File open modes; only the first leaves the device unchanged.
constexpr uint64_t OpenReadOnly = 1;

const char *WriteOperationName(uint64_t operation)
{
    switch (operation) {
    case OpWriteFile: return "write file";
    case OpWritePart: return "write part";
    case OpTruncate: return "truncate";
    case OpRemovePath: return "remove";
    case OpMakeDir: return "make folder";
    case OpWriteFileAtom: return "write file atom";
    case OpFileWrite: return "write";
    case OpFileSetSize: return "set file size";
    case OpRenamePath: return "rename";
    case OpMakeLink: return "make link";
    case OpSetFileModTime: return "set modification time";
    case OpFileSetImmutableHint: return "set immutable hint";
    case OpRemovePathAndContents: return "remove with contents";
    case OpFileWriteOffset: return "write at offset";
    default: return nullptr;
    }
}

uint64_t Le64(const char *at)
{
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return le64toh(value);
}

void PutLe64(char *at, uint64_t value)
{
    value = htole64(value);
    std::memcpy(at, &value, sizeof value);
}

// The NUL-terminated strings in an argument block, in order.
std::vector<std::string> Strings(const char *args, size_t size)
{
    std::vector<std::string> result;
    size_t start = 0;
    while (start < size) {
        const char *end = static_cast<const char *>(std::memchr(args + start, '\0', size - start));
        const size_t length = end ? static_cast<size_t>(end - (args + start)) : size - start;
        result.emplace_back(args + start, length);
        start += length + 1;
    }
    return result;
}

void AddPair(std::string &list, const char *key, const std::string &value)
{
    list += key;
    list += '\0';
    list += value;
    list += '\0';
}

uint64_t Nanoseconds(const statx_timestamp &time)
{
    return static_cast<uint64_t>(time.tv_sec) * 1000000000u + time.tv_nsec;
}

} // namespace

TAfcSession::TAfcSession(const TMediaRoot &root, const TReporter &reporter, std::string model)
    : FRoot(root), FReporter(reporter), FModel(std::move(model))
{
}

TAfcSession::~TAfcSession()
{
    for (auto &[handle, file] : FFiles)
        ::close(file.Fd);
}

TAfcSession::TStep TAfcSession::Step(TBuffer &in, TBuffer &out)
{
    if (in.Size() < HeaderSize)
        return TStep::NeedMore;
    const char *header = in.Data();
    if (std::memcmp(header, Magic, sizeof Magic) != 0)
        return TStep::Broken;
    const uint64_t entire = Le64(header + 8);
    const uint64_t thisLength = Le64(header + 16);
    const uint64_t packet = Le64(header + 24);
    const uint64_t operation = Le64(header + 32);
    if (thisLength < HeaderSize || entire < thisLength || entire > LargestRequest)
        return TStep::Broken;
    if (in.Size() < entire)
        return TStep::NeedMore;
    Answer(packet, operation, header + HeaderSize, thisLength - HeaderSize, entire - thisLength, out);
    in.Consume(entire);
    return TStep::Answered;
}

void TAfcSession::Answer(uint64_t packet, uint64_t operation, const char *args, size_t argSize,
                         size_t payloadSize, TBuffer &out)
{
    const auto strings = [&] { return Strings(args, argSize); };
    const auto firstString = [&](size_t skip) {
        auto list = Strings(args + std::min(skip, argSize), argSize - std::min(skip, argSize));
        return list.empty() ? std::string() : list.front();
    };
    const auto word = [&](size_t index) -> std::optional<uint64_t> {
        if (argSize < (index + 1) * 8)
            return std::nullopt;
        return Le64(args + index * 8);
    };

    if (const char *name = WriteOperationName(operation)) {
        std::string detail;
        if (operation == OpFileWrite || operation == OpFileSetSize || operation == OpFileWriteOffset) {
            const auto handle = word(0);
            const auto file = handle ? FFiles.find(*handle) : FFiles.end();
            detail = file != FFiles.end() ? file->second.Path : std::string("(no open file)");
        } else if (operation == OpSetFileModTime || operation == OpMakeLink) {
            // Arguments start with a number (the time, the link kind).
            for (const auto &path : Strings(args + std::min<size_t>(8, argSize), argSize - std::min<size_t>(8, argSize)))
                detail += (detail.empty() ? "" : " ") + path;
        } else {
            for (const auto &path : strings())
                detail += (detail.empty() ? "" : " ") + path;
        }
        FReporter.Refusal("write: " + std::string(name) + " " + detail + " (" + std::to_string(payloadSize)
                          + " bytes)");
        Status(packet, PermDenied, out);
        return;
    }

    switch (operation) {
    case OpReadDir:
        FReporter.Trace("afc read directory " + firstString(0));
        ReadDirectory(packet, firstString(0), out);
        return;
    case OpGetFileInfo:
        FReporter.Trace("afc file info " + firstString(0));
        FileInfo(packet, firstString(0), out);
        return;
    case OpGetDevInfo:
        FReporter.Trace("afc device info");
        DeviceInfo(packet, out);
        return;
    case OpFileOpen: {
        const auto mode = word(0);
        FReporter.Trace("afc open " + firstString(8) + " mode " + std::to_string(mode.value_or(0)));
        if (!mode) {
            Status(packet, InvalidArg, out);
            return;
        }
        OpenFile(packet, *mode, firstString(8), out);
        return;
    }
    case OpFileRead: {
        const auto handle = word(0);
        const auto length = word(1);
        FReporter.Trace("afc read " + std::to_string(length.value_or(0)));
        if (!handle || !length) {
            Status(packet, InvalidArg, out);
            return;
        }
        ReadFile(packet, *handle, *length, out);
        return;
    }
    case OpFileReadOffset: {
        const auto handle = word(0);
        const auto offset = word(1);
        const auto length = word(2);
        const auto file = handle ? FFiles.find(*handle) : FFiles.end();
        if (file == FFiles.end() || !offset || !length) {
            Status(packet, InvalidArg, out);
            return;
        }
        file->second.Position = *offset;
        ReadFile(packet, *handle, *length, out);
        return;
    }
    case OpFileSeek: {
        const auto handle = word(0);
        const auto whence = word(1);
        const auto offset = word(2);
        FReporter.Trace("afc seek " + std::to_string(static_cast<int64_t>(offset.value_or(0))) + " from "
                        + std::to_string(whence.value_or(0)));
        if (!handle || !whence || !offset) {
            Status(packet, InvalidArg, out);
            return;
        }
        SeekFile(packet, *handle, *whence, static_cast<int64_t>(*offset), out);
        return;
    }
    case OpFileTell: {
        const auto handle = word(0);
        const auto file = handle ? FFiles.find(*handle) : FFiles.end();
        if (file == FFiles.end()) {
            Status(packet, InvalidArg, out);
            return;
        }
        Value(packet, OpFileTellResult, file->second.Position, out);
        return;
    }
    case OpFileClose: {
        const auto handle = word(0);
        const auto file = handle ? FFiles.find(*handle) : FFiles.end();
        FReporter.Trace("afc close " + std::to_string(handle.value_or(0)));
        if (file == FFiles.end()) {
            Status(packet, InvalidArg, out);
            return;
        }
        ::close(file->second.Fd);
        FFiles.erase(file);
        Status(packet, Success, out);
        return;
    }
    case OpFileLock:
        // Locks guard writers against each other; with no writer they hold
        // nothing back.
    case OpGetConInfo:
    case OpSetConOptions:
    case OpSetFsBlockSize:
    case OpSetSocketBlockSize:
        FReporter.Trace("afc operation " + std::to_string(operation) + " accepted");
        Status(packet, Success, out);
        return;
    case OpReadFile:
    case OpGetFileHash:
    case OpGetFileHashRange:
    case OpGetSizeOfPathContents:
    case OpDirOpen:
    case OpDirRead:
    case OpDirClose:
        FReporter.Trace("afc operation " + std::to_string(operation) + " not supported");
        Status(packet, OpNotSupported, out);
        return;
    default:
        FReporter.Trace("afc unknown operation " + std::to_string(operation));
        Status(packet, UnknownPacketType, out);
        return;
    }
}

void TAfcSession::Status(uint64_t packet, uint64_t code, TBuffer &out)
{
    Value(packet, OpStatus, code, out);
}

void TAfcSession::Value(uint64_t packet, uint64_t operation, uint64_t value, TBuffer &out)
{
    char *at = out.Append(HeaderSize + 8);
    std::memcpy(at, Magic, sizeof Magic);
    PutLe64(at + 8, HeaderSize + 8);
    PutLe64(at + 16, HeaderSize + 8);
    PutLe64(at + 24, packet);
    PutLe64(at + 32, operation);
    PutLe64(at + 40, value);
}

char *TAfcSession::DataRoom(uint64_t packet, size_t size, TBuffer &out)
{
    char *at = out.Append(HeaderSize + size);
    std::memcpy(at, Magic, sizeof Magic);
    PutLe64(at + 8, HeaderSize + size);
    PutLe64(at + 16, HeaderSize);
    PutLe64(at + 24, packet);
    PutLe64(at + 32, OpData);
    return at + HeaderSize;
}

void TAfcSession::Data(uint64_t packet, const std::string &bytes, TBuffer &out)
{
    std::memcpy(DataRoom(packet, bytes.size(), out), bytes.data(), bytes.size());
}

uint64_t TAfcSession::PathError(int result, const std::string &path, const char *operation)
{
    switch (static_cast<TMediaRoot::TResult>(result)) {
    case TMediaRoot::TResult::Outside:
        FReporter.Refusal("path outside the media folder: " + std::string(operation) + " " + path);
        return PermDenied;
    case TMediaRoot::TResult::Denied:
        return PermDenied;
    default:
        return ObjectNotFound;
    }
}

void TAfcSession::ReadDirectory(uint64_t packet, const std::string &path, TBuffer &out)
{
    int fd = -1;
    const auto result = FRoot.OpenPath(path, O_RDONLY | O_DIRECTORY, fd);
    if (result != TMediaRoot::TResult::Ok) {
        // A file named as a folder is not a missing object.
        int fileFd = -1;
        if (result == TMediaRoot::TResult::NotFound
            && FRoot.OpenPath(path, O_PATH, fileFd) == TMediaRoot::TResult::Ok) {
            ::close(fileFd);
            Status(packet, InvalidArg, out);
            return;
        }
        Status(packet, PathError(static_cast<int>(result), path, "list"), out);
        return;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        Status(packet, ReadError, out);
        return;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    std::string list(".\0..\0", 5);
    for (const auto &name : names) {
        list += name;
        list += '\0';
    }
    Data(packet, list, out);
}

void TAfcSession::FileInfo(uint64_t packet, const std::string &path, TBuffer &out)
{
    int fd = -1;
    const auto result = FRoot.OpenPath(path, O_PATH, fd);
    if (result != TMediaRoot::TResult::Ok) {
        Status(packet, PathError(static_cast<int>(result), path, "file info"), out);
        return;
    }
    struct statx info{};
    const int failed = ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info);
    ::close(fd);
    if (failed != 0) {
        Status(packet, ReadError, out);
        return;
    }
    const char *kind = S_ISDIR(info.stx_mode) ? "S_IFDIR" : S_ISREG(info.stx_mode) ? "S_IFREG" : "S_IFIFO";
    if (S_ISCHR(info.stx_mode))
        kind = "S_IFCHR";
    else if (S_ISBLK(info.stx_mode))
        kind = "S_IFBLK";
    else if (S_ISSOCK(info.stx_mode))
        kind = "S_IFSOCK";
    const uint64_t modified = Nanoseconds(info.stx_mtime);
    const uint64_t born = (info.stx_mask & STATX_BTIME) ? Nanoseconds(info.stx_btime) : modified;
    std::string list;
    AddPair(list, "st_size", std::to_string(info.stx_size));
    AddPair(list, "st_blocks", std::to_string(info.stx_blocks));
    AddPair(list, "st_nlink", std::to_string(info.stx_nlink));
    AddPair(list, "st_ifmt", kind);
    AddPair(list, "st_mtime", std::to_string(modified));
    AddPair(list, "st_birthtime", std::to_string(born));
    Data(packet, list, out);
}

void TAfcSession::DeviceInfo(uint64_t packet, TBuffer &out)
{
    struct statvfs space{};
    ::fstatvfs(FRoot.Fd(), &space);
    std::string list;
    AddPair(list, "Model", FModel);
    AddPair(list, "FSTotalBytes", std::to_string(static_cast<uint64_t>(space.f_blocks) * space.f_frsize));
    AddPair(list, "FSFreeBytes", std::to_string(static_cast<uint64_t>(space.f_bavail) * space.f_frsize));
    AddPair(list, "FSBlockSize", std::to_string(space.f_bsize));
    Data(packet, list, out);
}

void TAfcSession::OpenFile(uint64_t packet, uint64_t mode, const std::string &path, TBuffer &out)
{
    if (mode != OpenReadOnly) {
        FReporter.Refusal("write: open for writing (mode " + std::to_string(mode) + ") " + path);
        Status(packet, PermDenied, out);
        return;
    }
    if (FFiles.size() >= MostOpenFiles) {
        Status(packet, NoResources, out);
        return;
    }
    int fd = -1;
    // Not blocking on open: a named pipe in the folder must not stall the
    // device for every other client.
    const auto result = FRoot.OpenPath(path, O_RDONLY | O_NONBLOCK, fd);
    if (result != TMediaRoot::TResult::Ok) {
        Status(packet, PathError(static_cast<int>(result), path, "open"), out);
        return;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        Status(packet, folder ? ObjectIsDir : PermDenied, out);
        return;
    }
    const uint64_t handle = FNextHandle++;
    FFiles[handle] = TOpenFile{fd, 0, path};
    Value(packet, OpFileOpenResult, handle, out);
}

void TAfcSession::ReadFile(uint64_t packet, uint64_t handle, uint64_t length, TBuffer &out)
{
    const auto file = FFiles.find(handle);
    if (file == FFiles.end()) {
        Status(packet, InvalidArg, out);
        return;
    }
    const size_t wanted = static_cast<size_t>(std::min(length, LargestRead));
    char *room = DataRoom(packet, wanted, out);
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(file->second.Fd, room + got, wanted - got,
                                  static_cast<off_t>(file->second.Position + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.Unappend(HeaderSize + wanted);
            Status(packet, ReadError, out);
            return;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < wanted) {
        out.Unappend(wanted - got);
        // The header was written for the full length; it says what came.
        PutLe64(room - HeaderSize + 8, HeaderSize + got);
    }
    file->second.Position += got;
}

void TAfcSession::SeekFile(uint64_t packet, uint64_t handle, uint64_t whence, int64_t offset, TBuffer &out)
{
    const auto file = FFiles.find(handle);
    if (file == FFiles.end()) {
        Status(packet, InvalidArg, out);
        return;
    }
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<int64_t>(file->second.Position);
    } else if (whence == SEEK_END) {
        struct stat info{};
        if (::fstat(file->second.Fd, &info) != 0) {
            Status(packet, ReadError, out);
            return;
        }
        base = info.st_size;
    } else if (whence != SEEK_SET) {
        Status(packet, InvalidArg, out);
        return;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        Status(packet, InvalidArg, out);
        return;
    }
    file->second.Position = static_cast<uint64_t>(target);
    Status(packet, Success, out);
}

} // namespace velmora::sim
