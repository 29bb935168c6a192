#pragma once

#include <string>

namespace velmora::sim {

// Where the simulated device says what it did: every refused request goes
// to standard error and, when a report file is named, is appended to it,
// so tests can show that nothing ever tried to write. Protocol traces go to
// standard error with --verbose only.
class TReporter {
public:
    void SetReportFile(const std::string &path) { FReportFile = path; }
    void SetVerbose(bool verbose) { FVerbose = verbose; }
    bool Verbose() const { return FVerbose; }

    void Refusal(const std::string &line) const;
    void Trace(const std::string &line) const;
    void Note(const std::string &line) const;

private:
    std::string FReportFile;
    bool FVerbose = false;
};

} // namespace velmora::sim
