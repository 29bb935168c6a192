// How to get a whole music database from the page cache into the reader:
// the ways the iTunesDB reader could take, each timed in a fresh process
// (forked) over the same file, with a pass over every byte standing in for
// the parse, and the peak memory of that process:
//   read      the whole file read into a fresh buffer (the former reader)
//   hugepage  the same into a buffer marked MADV_HUGEPAGE (2 MiB pages)
//   mmap      a read-only mapping of the file (SIGBUS when it shrinks)
//   blocks    pread in blocks into one reused buffer while scanning
// Prints the median of each and, last, the ratio of the fastest other way
// to the block reads the reader uses.
//
//   bench_dbread FILE [--rounds R] [--block KIB]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Stands in for the parse: every byte is loaded once.
uint64_t Scan(const unsigned char *data, size_t size)
{
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        sum += word;
    }
    for (; i < size; ++i)
        sum += data[i];
    return sum;
}

bool ReadAll(int fd, unsigned char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

enum TWay { kRead, kHugePage, kMap, kBlocks, kWays };
const char *const kNames[kWays] = {"read", "hugepage", "mmap", "blocks"};

uint64_t Run(TWay way, const char *path, size_t block)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        std::exit(2);
    const size_t size = size_t(st.st_size);
    uint64_t sum = 0;
    switch (way) {
    case kRead: {
        auto *buffer = static_cast<unsigned char *>(std::malloc(size));
        if (!ReadAll(fd, buffer, size))
            std::exit(2);
        sum = Scan(buffer, size);
        std::free(buffer);
        break;
    }
    case kHugePage: {
        constexpr size_t kHuge = size_t(2) << 20;
        const size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
        void *buffer = std::aligned_alloc(kHuge, rounded);
        ::madvise(buffer, rounded, MADV_HUGEPAGE);
        if (!ReadAll(fd, static_cast<unsigned char *>(buffer), size))
            std::exit(2);
        sum = Scan(static_cast<unsigned char *>(buffer), size);
        std::free(buffer);
        break;
    }
    case kMap: {
        void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED)
            std::exit(2);
        ::madvise(map, size, MADV_SEQUENTIAL);
        sum = Scan(static_cast<unsigned char *>(map), size);
        ::munmap(map, size);
        break;
    }
    case kBlocks: {
        std::vector<unsigned char> buffer(block);
        for (size_t at = 0; at < size;) {
            const ssize_t n = ::pread(fd, buffer.data(), block, off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                std::exit(2);
            sum += Scan(buffer.data(), size_t(n));
            at += size_t(n);
        }
        break;
    }
    case kWays: break;
    }
    ::close(fd);
    return sum;
}

struct TSample {
    double Seconds;
    long PeakKib;
};

// One way in a process of its own: its time and its peak resident size.
TSample Measure(TWay way, const char *path, size_t block)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(2);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        volatile uint64_t sum = Run(way, path, block);
        (void)sum;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool ok = ::write(fds[1], &seconds, sizeof seconds) == sizeof seconds;
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    double seconds = -1;
    if (::read(fds[0], &seconds, sizeof seconds) != sizeof seconds)
        seconds = -1;
    ::close(fds[0]);
    struct rusage usage {};
    int status = 0;
    ::wait4(child, &status, 0, &usage);
    if (seconds < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::exit(2);
    return {seconds, usage.ru_maxrss};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_dbread FILE [--rounds R] [--block KIB]\n");
        return 2;
    }
    int rounds = 9;
    size_t block = size_t(256) << 10; // the iTunesDB reader's block
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (std::string(argv[i]) == "--block")
            block = size_t(std::atol(argv[i + 1])) << 10;
    }
    std::vector<double> times[kWays];
    std::vector<double> peaks[kWays];
    Run(kBlocks, argv[1], block); // the file into the page cache
    for (int round = 0; round < rounds; ++round)
        for (int w = 0; w < kWays; ++w) {
            const TWay way = TWay((w + round) % kWays); // each way goes first in turn
            const TSample sample = Measure(way, argv[1], block);
            times[way].push_back(sample.Seconds);
            peaks[way].push_back(double(sample.PeakKib));
        }
    double bestOther = 1e30;
    for (int w = 0; w < kWays; ++w) {
        const double median = Median(times[w]);
        std::printf("%-9s median %.4f s, peak %.1f MiB\n", kNames[w], median, Median(peaks[w]) / 1024);
        if (w != kBlocks)
            bestOther = std::min(bestOther, median);
    }
    std::printf("ratio fastest other way/blocks: %.2f\n", bestOther / Median(times[kBlocks]));
    return 0;
}
