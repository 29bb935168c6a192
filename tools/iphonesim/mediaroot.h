#pragma once

#include <string>

namespace velmora::sim {

// The folder served as the device's media partition. Every AFC path is
// resolved beneath it: a ".." component is refused outright, and the kernel
// refuses any symbolic link or absolute path that would lead outside
// (openat2 with RESOLVE_BENEATH), so no name a client sends can reach a
// file outside the folder.
class TMediaRoot {
public:
    enum class TResult { Ok, NotFound, Outside, Denied };

    TMediaRoot() = default;
    ~TMediaRoot();
    TMediaRoot(const TMediaRoot &) = delete;
    TMediaRoot &operator=(const TMediaRoot &) = delete;

    // Opens the folder; false when it is not one.
    bool Open(const std::string &folder);
    const std::string &Folder() const { return FFolder; }
    int Fd() const { return FFd; }

    // Opens an AFC path ("/DCIM/100APPLE", "Recordings/a.m4a", "/") beneath
    // the folder with the given open(2) flags; `fd` is set on Ok.
    TResult OpenPath(const std::string &afcPath, int flags, int &fd) const;

private:
    std::string FFolder;
    int FFd = -1;
};

} // namespace velmora::sim
