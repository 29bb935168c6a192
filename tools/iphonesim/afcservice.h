#pragma once

#include "buffer.h"

#include <cstdint>
#include <map>
#include <string>

namespace velmora::sim {

class TMediaRoot;
class TReporter;

// One connection to the device's file service (AFC, "com.apple.afc") over
// the media folder. It answers reads only: file info, folder listings,
// opening read-only, reads, seeks, tells and closes. Every request that
// would change the device is refused with a permission error and reported.
class TAfcSession {
public:
    TAfcSession(const TMediaRoot &root, const TReporter &reporter, std::string model);
    ~TAfcSession();
    TAfcSession(const TAfcSession &) = delete;
    TAfcSession &operator=(const TAfcSession &) = delete;

    enum class TStep { NeedMore, Answered, Broken };
    // Answers the first whole packet in `in` (consuming it) into `out`.
    TStep Step(TBuffer &in, TBuffer &out);

private:
    struct TOpenFile {
        int Fd = -1;
        uint64_t Position = 0;
        std::string Path;
    };

    void Answer(uint64_t packet, uint64_t operation, const char *args, size_t argSize, size_t payloadSize,
                TBuffer &out);
    void Status(uint64_t packet, uint64_t code, TBuffer &out);
    void Value(uint64_t packet, uint64_t operation, uint64_t value, TBuffer &out);
    void Data(uint64_t packet, const std::string &bytes, TBuffer &out);
    char *DataRoom(uint64_t packet, size_t size, TBuffer &out);

    void ReadDirectory(uint64_t packet, const std::string &path, TBuffer &out);
    void FileInfo(uint64_t packet, const std::string &path, TBuffer &out);
    void DeviceInfo(uint64_t packet, TBuffer &out);
    void OpenFile(uint64_t packet, uint64_t mode, const std::string &path, TBuffer &out);
    void ReadFile(uint64_t packet, uint64_t handle, uint64_t length, TBuffer &out);
    void SeekFile(uint64_t packet, uint64_t handle, uint64_t whence, int64_t offset, TBuffer &out);
    // The status for a path that could not be opened, reporting escapes.
    uint64_t PathError(int result, const std::string &path, const char *operation);

    const TMediaRoot &FRoot;
    const TReporter &FReporter;
    std::string FModel;
    std::map<uint64_t, TOpenFile> FFiles;
    uint64_t FNextHandle = 1;
};

} // namespace velmora::sim
