#pragma once

#include "afcservice.h"
#include "buffer.h"
#include "devicekeys.h"
#include "mediaroot.h"
#include "plist.h"
#include "reporter.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velmora::sim {

struct TSimOptions {
    std::string Root;
    std::string Socket;
    std::string Name = "Velmora iPhone";
    std::string Udid = "00008101-000A4D2E3C5B001E";
    std::string ProductVersion = "16.4";
    std::string ReportFile;
    bool Untrusted = false;
    // With Untrusted: how long after the first pairing request the "user"
    // taps Trust; negative waits for SIGHUP only.
    int TrustAfterMs = 1500;
    bool Verbose = false;
};

// One simulated iOS device behind a usbmuxd socket of its own. Everything
// runs on one thread around poll(): the usbmuxd requests, the lockdown
// service on port 62078, the file service on the ports lockdown hands out,
// and the signals that unplug (SIGUSR1), plug in again (SIGUSR2) and make
// the device trust the host (SIGHUP).
class TSimulator {
public:
    explicit TSimulator(TSimOptions options);
    ~TSimulator();
    TSimulator(const TSimulator &) = delete;
    TSimulator &operator=(const TSimulator &) = delete;

    // Serves until SIGTERM or SIGINT; the process exit code.
    int Run();

private:
    enum class TRole { Mux, Listener, Lockdown, Afc };
    struct TConnection {
        int Fd = -1;
        TRole Role = TRole::Mux;
        TBuffer In;
        TBuffer Out;
        std::unique_ptr<TAfcSession> Afc;
        bool Session = false;
        bool CloseWhenSent = false;
    };
    enum class TStep { NeedMore, Answered, Broken };

    bool Listen();
    void Accept();
    void HandleSignals();
    void Readable(uint64_t id);
    void Writable(uint64_t id);
    void Process(uint64_t id);
    bool Flush(TConnection &connection);
    void Close(uint64_t id);

    TStep StepMux(TConnection &connection);
    TStep StepLockdown(TConnection &connection);
    void SendMux(TConnection &connection, const TPlist &message, uint32_t tag);
    void SendMuxResult(TConnection &connection, uint64_t number, uint32_t tag);
    void SendLockdown(TConnection &connection, const TPlist &message);

    void MuxRequest(TConnection &connection, const TPlist &request, uint32_t tag);
    TPlist LockdownAnswer(TConnection &connection, const TPlist &request);
    TPlist DeviceValues(bool withKey);
    TPlist DiskUsage();
    TPlist AttachedMessage();

    void Detach();
    void Attach();
    void Trust();
    void Announce(const char *state);
    void Notify(const TPlist &message);

    TSimOptions FOptions;
    TReporter FReporter;
    TMediaRoot FRoot;
    TDeviceKeys FKeys;
    int FListenFd = -1;
    // The socket file this process made: only that one is removed at exit.
    bool FSocketMade = false;
    uint64_t FSocketDevice = 0;
    uint64_t FSocketInode = 0;
    int FSignalFd = -1;
    bool FRunning = true;
    std::map<uint64_t, std::unique_ptr<TConnection>> FConnections;
    uint64_t FNextConnection = 1;

    bool FAttached = true;
    uint32_t FDeviceId = 1;
    // The host ids the device trusts, and usbmuxd's pair records by UDID.
    std::set<std::string> FTrustedHosts;
    std::map<std::string, std::string> FPairRecords;
    bool FTrusting = true;
    std::optional<std::chrono::steady_clock::time_point> FTrustAt;
    std::set<uint16_t> FServicePorts;
    uint16_t FNextServicePort = 49152;
    uint64_t FNextSession = 1;
};

} // namespace velmora::sim
