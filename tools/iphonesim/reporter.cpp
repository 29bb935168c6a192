/*
 * Sends the simulator's three kinds of message line to standard error: refusals always, traces
 * only when verbose, notes always. Refusals are also appended to the report file, which is
 * reopened for each refusal, so it can be removed or read between requests.
 */
#include "reporter.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::sim {

void TReporter::Refusal(const std::string &line) const
{
    std::fprintf(stderr, "velmora-iphone-sim: refused %s\n", line.c_str());
    if (FReportFile.empty())
        return;
    // One write of one whole line in append mode: lines of several
    // connections never interleave.
    const int fd = ::open(FReportFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("velmora-iphone-sim: report file");
        return;
    }
    const std::string text = "refused " + line + "\n";
    // A short or failed write is reported on standard error and not retried; the line is still on
    // standard error.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::perror("velmora-iphone-sim: report file");
    ::close(fd);
}

void TReporter::Trace(const std::string &line) const
{
    if (FVerbose)
        std::fprintf(stderr, "velmora-iphone-sim: %s\n", line.c_str());
}

void TReporter::Note(const std::string &line) const
{
    std::fprintf(stderr, "velmora-iphone-sim: %s\n", line.c_str());
}

} // namespace velmora::sim
