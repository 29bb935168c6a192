/*
 * Resolves the paths a client sends against the served folder so that no name can reach a file
 * outside it. RelativeName first normalises the path and refuses any "..". OpenPath then asks the
 * kernel for openat2 relative to the folder's descriptor with RESOLVE_BENEATH. Where openat2 is
 * unavailable, it falls back to realpath plus a prefix check with Beneath. Errors are folded into
 * the four TResult values. Open must succeed before OpenPath is used, because OpenPath relies on
 * both FFd and the canonical FFolder that Open sets.
 */
#include "mediaroot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::sim {

namespace {

// Splits a client's path into components, dropping empty ones and ".";
// false when a ".." appears anywhere.
bool RelativeName(const std::string &afcPath, std::string &relative)
{
    // Example: "/DCIM//./100APPLE/" yields "DCIM/100APPLE", and both "/" and "" yield ".", which
    // opens the folder itself. The condition `start <= size` lets the loop look at the part after
    // the last slash even when that part is empty.
    relative.clear();
    size_t start = 0;
    while (start <= afcPath.size()) {
        size_t end = afcPath.find('/', start);
        if (end == std::string::npos)
            end = afcPath.size();
        const std::string part = afcPath.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".") {
            if (!relative.empty())
                relative += '/';
            relative += part;
        }
        start = end + 1;
    }
    if (relative.empty())
        relative.assign(1, '.');
    return true;
}

// The prefix must end at a slash, so "/srv/media2" does not count as lying beneath "/srv/media". A
// root of "/" contains every path.
bool Beneath(const std::string &real, const std::string &root)
{
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0
                            && (root == "/" || real[root.size()] == '/'));
}

} // namespace

TMediaRoot::~TMediaRoot()
{
    if (FFd >= 0)
        ::close(FFd);
}

// realpath makes FFolder canonical, which the fallback in OpenPath needs because it compares
// against other realpath results.
bool TMediaRoot::Open(const std::string &folder)
{
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real))
        return false;
    FFd = ::open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0)
        return false;
    FFolder = real;
    return true;
}

TMediaRoot::TResult TMediaRoot::OpenPath(const std::string &afcPath, int flags, int &fd) const
{
    std::string relative;
    // An embedded NUL would cut the name short at c_str(), so such a path is refused as Outside
    // before any lookup.
    if (afcPath.find('\0') != std::string::npos || !RelativeName(afcPath, relative))
        return TResult::Outside;
    open_how how{};
    // openat2 takes no other flag beside O_PATH.
    const int extra = (flags & O_PATH) ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
    how.flags = static_cast<uint64_t>(flags | extra);
    // Under RESOLVE_BENEATH the kernel fails with EXDEV for absolute names or links that climb
    // out. RESOLVE_NO_MAGICLINKS rejects /proc-style descriptor links.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    fd = static_cast<int>(::syscall(SYS_openat2, FFd, relative.c_str(), &how, sizeof how));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        // Kernels before 5.6 (or a sandbox that hides openat2): resolve the
        // name, then accept it only if its real path lies inside the folder.
        char real[PATH_MAX];
        const std::string full = FFolder + "/" + relative;
        if (!::realpath(full.c_str(), real))
            return errno == EACCES ? TResult::Denied : TResult::NotFound;
        if (!Beneath(real, FFolder))
            return TResult::Outside;
        // realpath returns a name with no links left in it. O_NOFOLLOW therefore fails with ELOOP
        // if a link is put in place between the check and the open.
        fd = ::open(real, flags | extra | O_NOFOLLOW);
    }
    if (fd >= 0)
        return TResult::Ok;
    // EXDEV from RESOLVE_BENEATH and ELOOP from O_NOFOLLOW both mean the path escaped the folder.
    // Anything else, such as ENOENT or ENOTDIR, is reported as not found.
    switch (errno) {
    case EXDEV:
    case ELOOP:
        return TResult::Outside;
    case EACCES:
    case EPERM:
        return TResult::Denied;
    default:
        return TResult::NotFound;
    }
}

} // namespace velmora::sim
