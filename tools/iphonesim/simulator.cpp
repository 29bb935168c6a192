/*
 * Simulates one iOS device on a single thread: one poll loop serves the listening socket, a
 * signalfd and every client connection. Each connection starts out speaking usbmuxd. A Connect
 * request switches it to lockdown or to an AFC session, and whatever bytes follow in its input are
 * parsed under the new role. Readable fills a connection's In buffer, Process steps the role's
 * parser over whole messages, answers are appended to Out, and Flush sends them. Signals and the
 * trust timer change the shared device state (attached, DeviceID, trust, trusted hosts, service
 * ports, pair records), which every connection reads. A client must follow the order Pair,
 * StartSession, StartService, then a usbmuxd Connect to the returned port.
 */
#include "simulator.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace velmora::sim {

namespace {

// usbmuxd packets: a 16-byte little-endian header (whole length, protocol
// version, message kind, tag) and an XML property list. Version 1 with
// message kind 8 is the property-list protocol every current client speaks.
constexpr size_t MuxHeaderSize = 16;
constexpr uint32_t MuxPlistVersion = 1;
constexpr uint32_t MuxPlistMessage = 8;
// usbmuxd's result numbers.
constexpr uint64_t MuxOk = 0;
constexpr uint64_t MuxBadCommand = 1;
constexpr uint64_t MuxBadDevice = 2;
constexpr uint64_t MuxConnectionRefused = 3;
// Lockdown messages carry a 32-bit big-endian length, then a property list.
constexpr size_t LockdownHeaderSize = 4;
// Compared in MuxRequest against the port after it has been converted from network byte order.
constexpr uint16_t LockdownPort = 62078;
// Neither protocol has messages near this size; a larger one is garbage.
constexpr uint32_t LargestMessage = 4u << 20;
// A connection whose answers pile up beyond this is not read from until its
// client has taken them: one slow client cannot grow the simulator's memory.
constexpr size_t OutputHighWater = 32u << 20;

constexpr const char *AfcService = "com.apple.afc";
constexpr const char *ProductType = "iPhone14,5";
constexpr const char *SystemBuid = "7C5F2B1E-9A34-4D6B-8E21-3F0A6C9D5B47";

// memcpy avoids an unaligned read, since a header can start at any offset inside the input buffer.
uint32_t Le32(const char *at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return le32toh(value);
}

void PutLe32(char *at, uint32_t value)
{
    value = htole32(value);
    std::memcpy(at, &value, sizeof value);
}

// Drops everything before the first "<dict>", caps the text at 600 characters, and folds newlines,
// tabs and spaces into single spaces. A space is kept only before text that is not a tag. Example:
// "<key>A</key>\n\t<string>B C</string>" becomes "<key>A</key><string>B C</string>".
std::string RequestSummary(const TPlist &request)
{
    std::string text = request.Xml();
    const size_t body = text.find("<dict>");
    if (body != std::string::npos)
        text.erase(0, body);
    if (text.size() > 600)
        text = text.substr(0, 600) + "...";
    // One line per message in the trace.
    std::string line;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\t' || c == ' ') {
            space = true;
            continue;
        }
        if (space && !line.empty() && c != '<')
            line += ' ';
        space = false;
        line += c;
    }
    return line;
}

// Supplies the escrow bag that a successful Pair returns; the result is always `count` bytes long.
std::string RandomBytes(size_t count)
{
    std::string bytes(count, '\0');
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, bytes.data(), count) != static_cast<ssize_t>(count))
            bytes.assign(count, '\x5a');
        ::close(fd);
    }
    return bytes;
}

// The counter fills the last 12 hex digits, so session 26 ends in "00000000001A".
std::string SessionIdentifier(uint64_t number)
{
    char text[40];
    std::snprintf(text, sizeof text, "5E55104E-0000-4000-8000-%012llX", static_cast<unsigned long long>(number));
    return text;
}

} // namespace

// The device starts out trusting every host unless --untrusted was given.
TSimulator::TSimulator(TSimOptions options) : FOptions(std::move(options))
{
    FReporter.SetReportFile(FOptions.ReportFile);
    FReporter.SetVerbose(FOptions.Verbose);
    FTrusting = !FOptions.Untrusted;
}

TSimulator::~TSimulator()
{
    for (auto &[id, connection] : FConnections)
        ::close(connection->Fd);
    if (FListenFd >= 0)
        ::close(FListenFd);
    // Whatever took the path since (another simulator's socket, a file of
    // the user's) stays.
    struct stat st;
    // The socket file is removed only if it is still the one this process bound, identified by the
    // device and inode recorded in Listen.
    if (FSocketMade && ::lstat(FOptions.Socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)
        && uint64_t(st.st_dev) == FSocketDevice && uint64_t(st.st_ino) == FSocketInode)
        ::unlink(FOptions.Socket.c_str());
    if (FSignalFd >= 0)
        ::close(FSignalFd);
}

bool TSimulator::Listen()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, hence the `>=`.
    if (FOptions.Socket.size() >= sizeof address.sun_path) {
        FReporter.Note("socket path too long: " + FOptions.Socket);
        return false;
    }
    std::memcpy(address.sun_path, FOptions.Socket.c_str(), FOptions.Socket.size() + 1);
    // Only a socket left by an earlier run that nobody serves any more is
    // replaced; any other file at the path is the user's and is kept.
    struct stat st;
    if (::lstat(FOptions.Socket.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            FReporter.Note("refusing " + FOptions.Socket + ": it exists and is not a socket");
            return false;
        }
        // A connect that succeeds means a live server owns the socket. If it fails, the socket was
        // left behind by an earlier run and can be unlinked.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool served = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (served) {
            FReporter.Note("refusing " + FOptions.Socket + ": another program listens on it");
            return false;
        }
        ::unlink(FOptions.Socket.c_str());
    }
    // The socket is non-blocking so Accept can loop until accept4 reports that no connection is
    // waiting.
    FListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FListenFd < 0 || ::bind(FListenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        FReporter.Note("cannot listen on " + FOptions.Socket + ": " + std::strerror(errno));
        return false;
    }
    // The identity is recorded right after bind, before anything else could replace the path, so
    // the destructor can tell its own socket apart.
    if (::lstat(FOptions.Socket.c_str(), &st) == 0) {
        FSocketMade = true;
        FSocketDevice = uint64_t(st.st_dev);
        FSocketInode = uint64_t(st.st_ino);
    }
    if (::listen(FListenFd, 64) != 0) {
        FReporter.Note("cannot listen on " + FOptions.Socket + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

int TSimulator::Run()
{
    if (!FRoot.Open(FOptions.Root)) {
        FReporter.Note("not a folder: " + FOptions.Root);
        return 1;
    }
    // These signals must be blocked before signalfd is created. Otherwise SIGUSR1, SIGUSR2 and
    // SIGHUP would take their default action and end the process instead of reaching the loop.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT})
        sigaddset(&signals, signal);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // A client that hangs up mid-answer must not kill the process; Flush also passes MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    FSignalFd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FSignalFd < 0 || !Listen())
        return 1;
    FReporter.Note("serving " + FRoot.Folder() + " as \"" + FOptions.Name + "\" (" + FOptions.Udid + ") on "
                   + FOptions.Socket);
    Announce("ready");

    // Rebuilt on each pass. polls[0] is the listening socket, polls[1] the signalfd, and polls[i +
    // 2] belongs to ids[i].
    std::vector<pollfd> polls;
    std::vector<uint64_t> ids;
    while (FRunning) {
        polls.clear();
        ids.clear();
        polls.push_back({FListenFd, POLLIN, 0});
        polls.push_back({FSignalFd, POLLIN, 0});
        for (auto &[id, connection] : FConnections) {
            short events = 0;
            // Above the high-water mark, or once the connection is closing, its input is left in
            // the kernel. That pushes back on the client until Writable drains Out.
            if (connection->Out.Size() < OutputHighWater && !connection->CloseWhenSent)
                events |= POLLIN;
            if (!connection->Out.Empty())
                events |= POLLOUT;
            polls.push_back({connection->Fd, events, 0});
            ids.push_back(id);
        }
        // Without a pending trust timer, poll waits indefinitely. With one, it waits for the
        // remaining milliseconds, clamped at 0, so a deadline already passed makes poll return at
        // once.
        int timeout = -1;
        if (FTrustAt) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *FTrustAt - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        const int ready = ::poll(polls.data(), polls.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            FReporter.Note(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        // Checked even after a timeout or EINTR, since reaching the deadline is the usual reason
        // poll returned with nothing ready.
        if (FTrustAt && std::chrono::steady_clock::now() >= *FTrustAt)
            Trust();
        if (ready <= 0)
            continue;
        // Signals are handled first. Detach may close connections listed in ids, which is why
        // Writable and Readable look each id up again.
        if (polls[1].revents)
            HandleSignals();
        if (polls[0].revents)
            Accept();
        for (size_t i = 0; i < ids.size(); ++i) {
            const short revents = polls[i + 2].revents;
            if (!revents)
                continue;
            // Writing first frees room below the high-water mark before more input is parsed on
            // the same pass.
            if (revents & POLLOUT)
                Writable(ids[i]);
            if (revents & (POLLIN | POLLHUP | POLLERR))
                Readable(ids[i]);
        }
    }
    return 0;
}

// Drains every queued signal in one call. SIGTERM and SIGINT, the other masked signals, clear
// FRunning, and the loop ends after the current pass.
void TSimulator::HandleSignals()
{
    signalfd_siginfo info;
    while (::read(FSignalFd, &info, sizeof info) == sizeof info) {
        switch (info.ssi_signo) {
        case SIGUSR1:
            Detach();
            break;
        case SIGUSR2:
            Attach();
            break;
        case SIGHUP:
            Trust();
            break;
        default:
            FRunning = false;
            break;
        }
    }
}

// Accepts until the queue is empty. Every connection gets a fresh id from a counter that only
// grows, so an id in a stale ids list can never name a newer connection.
void TSimulator::Accept()
{
    for (;;) {
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto connection = std::make_unique<TConnection>();
        connection->Fd = fd;
        FConnections.emplace(FNextConnection++, std::move(connection));
    }
}

// Reads at most four 256 KiB chunks per wakeup so one busy client cannot starve the rest. Append
// reserves the chunk and Unappend returns the unused part. Example: n = 1000 keeps 1000 bytes, and
// n < 0 gives back the whole chunk. n == 0 means the peer has closed.
void TSimulator::Readable(uint64_t id)
{
    const auto found = FConnections.find(id);
    if (found == FConnections.end())
        return;
    TConnection &connection = *found->second;
    constexpr size_t Chunk = 256 * 1024;
    for (int round = 0; round < 4; ++round) {
        char *room = connection.In.Append(Chunk);
        const ssize_t n = ::recv(connection.Fd, room, Chunk, MSG_DONTWAIT);
        connection.In.Unappend(Chunk - static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            Close(id);
            return;
        }
        // A read shorter than the chunk means the socket is drained for now.
        if (n < static_cast<ssize_t>(Chunk))
            break;
    }
    Process(id);
}

// After output drains, Process resumes parsing input that was held back while Out was above the
// high-water mark.
void TSimulator::Writable(uint64_t id)
{
    const auto found = FConnections.find(id);
    if (found == FConnections.end())
        return;
    if (!Flush(*found->second)) {
        Close(id);
        return;
    }
    Process(id);
}

// Steps one message at a time until the parser needs more bytes, Out passes the high-water mark,
// the connection is marked to close, or it has gone. The id is looked up again on each round
// because a step can change the connection's role mid-buffer.
void TSimulator::Process(uint64_t id)
{
    for (;;) {
        const auto found = FConnections.find(id);
        if (found == FConnections.end())
            return;
        TConnection &connection = *found->second;
        if (connection.Out.Size() >= OutputHighWater || connection.CloseWhenSent)
            break;
        TStep step = TStep::NeedMore;
        switch (connection.Role) {
        case TRole::Mux:
        case TRole::Listener:
            step = StepMux(connection);
            break;
        case TRole::Lockdown:
            step = StepLockdown(connection);
            break;
        case TRole::Afc:
            switch (connection.Afc->Step(connection.In, connection.Out)) {
            case TAfcSession::TStep::NeedMore: step = TStep::NeedMore; break;
            case TAfcSession::TStep::Answered: step = TStep::Answered; break;
            case TAfcSession::TStep::Broken: step = TStep::Broken; break;
            }
            break;
        }
        if (step == TStep::Broken) {
            FReporter.Trace("dropping a connection that sent a malformed message");
            Close(id);
            return;
        }
        if (step == TStep::NeedMore)
            break;
    }
    const auto found = FConnections.find(id);
    if (found != FConnections.end() && !Flush(*found->second))
        Close(id);
}

// Sends until Out is empty or the socket would block. It returns false on a hard send error, and
// also once Out is fully sent on a connection marked CloseWhenSent, which the caller then closes.
// If the socket blocks, it returns true, and a later POLLOUT finishes the job.
bool TSimulator::Flush(TConnection &connection)
{
    while (!connection.Out.Empty()) {
        const ssize_t n = ::send(connection.Fd, connection.Out.Data(), connection.Out.Size(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        connection.Out.Consume(static_cast<size_t>(n));
    }
    return !connection.CloseWhenSent;
}

void TSimulator::Close(uint64_t id)
{
    const auto found = FConnections.find(id);
    if (found == FConnections.end())
        return;
    ::close(found->second->Fd);
    FConnections.erase(found);
}

// ---- usbmuxd ---------------------------------------------------------------

TSimulator::TStep TSimulator::StepMux(TConnection &connection)
{
    // Broken is returned only for a bad length or a protocol other than the plist one; the caller
    // closes the connection on it.
    if (connection.In.Size() < MuxHeaderSize)
        return TStep::NeedMore;
    const char *header = connection.In.Data();
    const uint32_t length = Le32(header);
    const uint32_t version = Le32(header + 4);
    const uint32_t message = Le32(header + 8);
    const uint32_t tag = Le32(header + 12);
    // The length is checked before waiting for the body. A bogus header can therefore never make
    // the buffer wait for gigabytes of input.
    if (length < MuxHeaderSize || length > LargestMessage)
        return TStep::Broken;
    if (connection.In.Size() < length)
        return TStep::NeedMore;
    if (version != MuxPlistVersion || message != MuxPlistMessage) {
        FReporter.Trace("usbmuxd: binary protocol request " + std::to_string(message) + " refused");
        return TStep::Broken;
    }
    // The header points into In, so the body is parsed before Consume may move or reset the
    // buffer.
    TPlist request = TPlist::Parse(header + MuxHeaderSize, length - MuxHeaderSize);
    connection.In.Consume(length);
    if (!request.IsDict())
        return TStep::Broken;
    FReporter.Trace("usbmuxd <- " + request.String("MessageType").value_or("?") + " " + RequestSummary(request));
    MuxRequest(connection, request, tag);
    return TStep::Answered;
}

// The header's length counts the header too: 300 bytes of XML give a length field of 316.
void TSimulator::SendMux(TConnection &connection, const TPlist &message, uint32_t tag)
{
    const std::string xml = message.Xml();
    FReporter.Trace("usbmuxd -> " + RequestSummary(message));
    char *at = connection.Out.Append(MuxHeaderSize + xml.size());
    PutLe32(at, static_cast<uint32_t>(MuxHeaderSize + xml.size()));
    PutLe32(at + 4, MuxPlistVersion);
    PutLe32(at + 8, MuxPlistMessage);
    PutLe32(at + 12, tag);
    std::memcpy(at + MuxHeaderSize, xml.data(), xml.size());
}

void TSimulator::SendMuxResult(TConnection &connection, uint64_t number, uint32_t tag)
{
    TPlist result = TPlist::Dict();
    result.SetString("MessageType", "Result");
    result.SetUint("Number", number);
    SendMux(connection, result, tag);
}

// DeviceID follows FDeviceId, which Attach raises on each plug-in, so every arrival carries a new
// number.
TPlist TSimulator::AttachedMessage()
{
    TPlist properties = TPlist::Dict();
    properties.SetUint("ConnectionSpeed", 480000000);
    properties.SetString("ConnectionType", "USB");
    properties.SetUint("DeviceID", FDeviceId);
    properties.SetUint("LocationID", 0x14100000);
    properties.SetUint("ProductID", 0x12a8);
    properties.SetString("SerialNumber", FOptions.Udid);
    properties.SetString("USBSerialNumber", FOptions.Udid);
    TPlist message = TPlist::Dict();
    message.SetUint("DeviceID", FDeviceId);
    message.SetString("MessageType", "Attached");
    message.Set("Properties", properties.Release());
    return message;
}

void TSimulator::MuxRequest(TConnection &connection, const TPlist &request, uint32_t tag)
{
    const std::string type = request.String("MessageType").value_or("");
    if (type == "ListDevices") {
        plist_t list = plist_new_array();
        // While detached, the list is empty rather than an error.
        if (FAttached)
            plist_array_append_item(list, AttachedMessage().Release());
        TPlist answer = TPlist::Dict();
        answer.Set("DeviceList", list);
        SendMux(connection, answer, tag);
    } else if (type == "Listen") {
        // The Result is sent first, then an Attached event with tag 0 if the device is plugged in.
        // From then on, Notify pushes Attached and Detached events to this connection.
        SendMuxResult(connection, MuxOk, tag);
        connection.Role = TRole::Listener;
        if (FAttached)
            SendMux(connection, AttachedMessage(), 0);
    } else if (type == "Connect") {
        const uint64_t device = request.Uint("DeviceID").value_or(0);
        const uint64_t raw = request.Uint("PortNumber").value_or(0);
        // The port travels in network byte order inside the number.
        const uint16_t port = ntohs(static_cast<uint16_t>(raw));
        if (!FAttached || device != FDeviceId) {
            SendMuxResult(connection, MuxBadDevice, tag);
        } else if (port == LockdownPort) {
            SendMuxResult(connection, MuxOk, tag);
            connection.Role = TRole::Lockdown;
        } else if (FServicePorts.count(port)) {
            SendMuxResult(connection, MuxOk, tag);
            connection.Role = TRole::Afc;
            connection.Afc = std::make_unique<TAfcSession>(FRoot, FReporter, ProductType);
        } else {
            FReporter.Trace("usbmuxd: nothing listens on device port " + std::to_string(port));
            SendMuxResult(connection, MuxConnectionRefused, tag);
        }
    } else if (type == "ReadPairRecord") {
        // Pair records live only in memory and are lost when the process exits.
        const auto found = FPairRecords.find(request.String("PairRecordID").value_or(""));
        if (found == FPairRecords.end()) {
            SendMuxResult(connection, MuxBadDevice, tag);
        } else {
            TPlist answer = TPlist::Dict();
            answer.SetData("PairRecordData", found->second);
            SendMux(connection, answer, tag);
        }
    } else if (type == "SavePairRecord") {
        const auto id = request.String("PairRecordID");
        const auto data = request.Data("PairRecordData");
        if (id && data) {
            // Saving under an existing id replaces the earlier record.
            FPairRecords[*id] = *data;
            SendMuxResult(connection, MuxOk, tag);
        } else {
            SendMuxResult(connection, MuxBadCommand, tag);
        }
    } else if (type == "DeletePairRecord") {
        // Deleting an unknown id still answers Ok.
        FPairRecords.erase(request.String("PairRecordID").value_or(""));
        SendMuxResult(connection, MuxOk, tag);
    } else if (type == "ReadBUID") {
        TPlist answer = TPlist::Dict();
        answer.SetString("BUID", SystemBuid);
        SendMux(connection, answer, tag);
    } else if (type == "ListListeners") {
        TPlist answer = TPlist::Dict();
        answer.Set("ListenerList", plist_new_array());
        SendMux(connection, answer, tag);
    } else {
        SendMuxResult(connection, MuxBadCommand, tag);
    }
}

// Queues the event on every listener first, then flushes in a second pass over collected ids.
// Close erases from FConnections, which would break a range-for over the map.
void TSimulator::Notify(const TPlist &message)
{
    for (auto &[id, connection] : FConnections)
        if (connection->Role == TRole::Listener)
            SendMux(*connection, message, 0);
    std::vector<uint64_t> ids;
    for (auto &[id, connection] : FConnections)
        if (connection->Role == TRole::Listener)
            ids.push_back(id);
    for (uint64_t id : ids) {
        const auto found = FConnections.find(id);
        if (found != FConnections.end() && !Flush(*found->second))
            Close(id);
    }
}

// ---- lockdownd -------------------------------------------------------------

TSimulator::TStep TSimulator::StepLockdown(TConnection &connection)
{
    // The 4-byte big-endian length does not count itself: 0x00000120 announces 288 bytes of
    // property list after the header.
    if (connection.In.Size() < LockdownHeaderSize)
        return TStep::NeedMore;
    uint32_t length;
    std::memcpy(&length, connection.In.Data(), sizeof length);
    length = be32toh(length);
    // A zero length cannot hold a property list and is treated as a broken stream.
    if (length == 0 || length > LargestMessage)
        return TStep::Broken;
    if (connection.In.Size() < LockdownHeaderSize + length)
        return TStep::NeedMore;
    TPlist request = TPlist::Parse(connection.In.Data() + LockdownHeaderSize, length);
    connection.In.Consume(LockdownHeaderSize + length);
    if (!request.IsDict())
        return TStep::Broken;
    FReporter.Trace("lockdownd <- " + request.String("Request").value_or("?") + " " + RequestSummary(request));
    TPlist answer = LockdownAnswer(connection, request);
    SendLockdown(connection, answer);
    return TStep::Answered;
}

// Unlike usbmuxd, the length field counts only the XML, not the 4-byte header.
void TSimulator::SendLockdown(TConnection &connection, const TPlist &message)
{
    const std::string xml = message.Xml();
    FReporter.Trace("lockdownd -> " + RequestSummary(message));
    const uint32_t length = htobe32(static_cast<uint32_t>(xml.size()));
    connection.Out.Append(&length, sizeof length);
    connection.Out.Append(xml.data(), xml.size());
}

// withKey false leaves DevicePublicKey out, so no RSA key is generated for queries that do not ask
// for it.
TPlist TSimulator::DeviceValues(bool withKey)
{
    TPlist values = TPlist::Dict();
    values.SetString("ActivationState", "Activated");
    values.SetString("BasebandVersion", "3.02.01");
    values.SetString("BluetoothAddress", "a4:83:e7:10:20:31");
    values.SetString("BuildVersion", "20E247");
    values.SetString("CPUArchitecture", "arm64e");
    values.SetString("DeviceClass", "iPhone");
    values.SetString("DeviceColor", "1");
    values.SetString("DeviceName", FOptions.Name);
    // The key is created on the first call. If OpenSSL fails, the PEM is empty and the field is
    // simply left out.
    if (withKey && !FKeys.PublicKeyPem().empty())
        values.SetData("DevicePublicKey", FKeys.PublicKeyPem());
    values.SetString("FirmwareVersion", "iBoot-8419.100.135");
    values.SetString("HardwareModel", "D17AP");
    values.SetBool("HostAttached", true);
    values.SetString("ModelNumber", "MLPF3");
    values.SetBool("PasswordProtected", false);
    values.SetString("ProductName", "iPhone OS");
    values.SetString("ProductType", ProductType);
    values.SetString("ProductVersion", FOptions.ProductVersion);
    values.SetString("ProtocolVersion", "2");
    values.SetString("SerialNumber", "F2LVELMORA01");
    // Reflects trust at the moment of the query, so an untrusted device reports false until Trust
    // runs.
    values.SetBool("TrustedHostAttached", FTrusting);
    values.SetUint("UniqueChipID", 0x000A4D2E3C5B001E);
    values.SetString("UniqueDeviceID", FOptions.Udid);
    values.SetString("WiFiAddress", "a4:83:e7:10:20:30");
    return values;
}

// Sizes come from the file system holding the served folder: 1000000 blocks of 4096 bytes report
// 4096000000. f_bavail counts only the space an unprivileged user may fill.
TPlist TSimulator::DiskUsage()
{
    struct statvfs space{};
    ::fstatvfs(FRoot.Fd(), &space);
    const uint64_t total = static_cast<uint64_t>(space.f_blocks) * space.f_frsize;
    const uint64_t free = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    TPlist values = TPlist::Dict();
    values.SetUint("TotalDiskCapacity", total);
    values.SetUint("TotalDataCapacity", total);
    values.SetUint("TotalDataAvailable", free);
    values.SetUint("AmountDataAvailable", free);
    return values;
}

// Every answer echoes the request name. fail adds Error and moves the answer out, so it is used
// only in return statements, and the moved-from answer is never touched again.
TPlist TSimulator::LockdownAnswer(TConnection &connection, const TPlist &request)
{
    const std::string type = request.String("Request").value_or("");
    TPlist answer = TPlist::Dict();
    answer.SetString("Request", type);
    const auto fail = [&](const char *error) {
        answer.SetString("Error", error);
        return std::move(answer);
    };
    // HostID is taken from the top level, or else from an embedded PairRecord dictionary. The
    // result is empty when neither holds a string.
    const auto hostOf = [&]() -> std::string {
        if (auto host = request.String("HostID"))
            return *host;
        plist_t record = request.Item("PairRecord");
        return record ? StringOf(plist_dict_get_item(record, "HostID")).value_or("") : std::string();
    };

    if (type == "QueryType") {
        answer.SetString("Type", "com.apple.mobile.lockdown");
    } else if (type == "GetValue") {
        const auto domain = request.String("Domain");
        const auto key = request.String("Key");
        // The key is made on first use; a client that never pairs never
        // waits for it.
        const bool withKey = !key || *key == "DevicePublicKey";
        // No domain gives the device values, the disk-usage domain gives sizes, and any other
        // domain gives an empty dictionary. With an empty dictionary, any Key answers MissingValue
        // and no Key answers an empty Value.
        TPlist values = !domain ? DeviceValues(withKey)
                                : *domain == "com.apple.disk_usage" ? DiskUsage() : TPlist::Dict();
        if (domain)
            answer.SetString("Domain", *domain);
        if (key) {
            answer.SetString("Key", *key);
            // The value belongs to `values`, which is freed on return, so the answer takes a copy.
            plist_t value = values.Item(key->c_str());
            if (!value)
                return fail("MissingValue");
            answer.Set("Value", plist_copy(value));
        } else {
            answer.Set("Value", values.Release());
        }
    } else if (type == "SetValue" || type == "RemoveValue") {
        // Every write attempt is reported as a refusal, so a test can show that none occurred.
        FReporter.Refusal("write: lockdown " + type + " " + request.String("Key").value_or(""));
        return fail(type == "SetValue" ? "SetProhibited" : "RemoveProhibited");
    } else if (type == "Pair") {
        const std::string host = hostOf();
        if (host.empty())
            return fail("InvalidHostID");
        // Only the first Pair while untrusted arms the timer; repeats do not push it back. A
        // negative --trust-after never arms it, leaving SIGHUP as the only way to trust.
        if (!FTrusting) {
            // The trust question is on the device's screen until the user
            // answers it.
            if (!FTrustAt && FOptions.TrustAfterMs >= 0)
                FTrustAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.TrustAfterMs);
            FReporter.Note("pairing request from " + host + ": waiting for the user to trust it");
            return fail("PairingDialogResponsePending");
        }
        // Inserting the same host again is harmless because it is a set. The host stays trusted
        // until Unpair.
        FTrustedHosts.insert(host);
        answer.SetData("EscrowBag", RandomBytes(32));
        FReporter.Note("paired with host " + host);
    } else if (type == "ValidatePair") {
        if (!FTrustedHosts.count(hostOf()))
            return fail("InvalidHostID");
    } else if (type == "Unpair") {
        // Unpair answers without an error even for a host that was never paired.
        FTrustedHosts.erase(hostOf());
    } else if (type == "StartSession") {
        // A session is tied to this lockdown connection and needs a host that has already paired.
        if (!FTrustedHosts.count(hostOf()))
            return fail("InvalidHostID");
        connection.Session = true;
        answer.SetString("SessionID", SessionIdentifier(FNextSession++));
        // With SSL disabled for both session and service, every later message on this connection
        // and on AFC stays plain property lists and packets.
        answer.SetBool("EnableSessionSSL", false);
    } else if (type == "StopSession") {
        connection.Session = false;
    } else if (type == "StartService") {
        const std::string service = request.String("Service").value_or("");
        if (!connection.Session)
            return fail("SessionInactive");
        if (service != AfcService)
            return fail("InvalidService");
        // The uint16_t counter wraps from 65535 to 0, and 0 is replaced by 49152 so a port is
        // never 0.
        const uint16_t port = FNextServicePort++;
        if (FNextServicePort == 0)
            FNextServicePort = 49152;
        FServicePorts.insert(port);
        answer.SetString("Service", service);
        answer.SetUint("Port", port);
        answer.SetBool("EnableServiceSSL", false);
    } else if (type == "Goodbye") {
        // The answer to Goodbye is still queued. Process then stops parsing, and Flush returns
        // false once Out is empty, which closes the connection.
        connection.CloseWhenSent = true;
    } else {
        return fail("InvalidRequest");
    }
    return answer;
}

// ---- plugging and trust ----------------------------------------------------

void TSimulator::Announce(const char *state)
{
    // Test helpers wait for these lines to know a signal has been acted on.
    std::printf("%s\n", state);
    // Flushed at once, because stdout to a pipe is fully buffered and a waiting test would
    // otherwise never see the line.
    std::fflush(stdout);
}

// Repeated signals still announce, so a test waiting for the line always gets one. Only lockdown
// and AFC connections are closed; usbmuxd clients and listeners stay to see the Detached event.
void TSimulator::Detach()
{
    if (!FAttached) {
        Announce("detached");
        return;
    }
    FAttached = false;
    std::vector<uint64_t> deviceConnections;
    for (auto &[id, connection] : FConnections)
        if (connection->Role == TRole::Lockdown || connection->Role == TRole::Afc)
            deviceConnections.push_back(id);
    for (uint64_t id : deviceConnections)
        Close(id);
    FServicePorts.clear();
    TPlist message = TPlist::Dict();
    message.SetUint("DeviceID", FDeviceId);
    message.SetString("MessageType", "Detached");
    Notify(message);
    FReporter.Note("device detached");
    Announce("detached");
}

// The new DeviceID makes a Connect that still uses the old number fail with MuxBadDevice.
void TSimulator::Attach()
{
    if (FAttached) {
        Announce("attached");
        return;
    }
    FAttached = true;
    // usbmuxd numbers each arrival anew.
    ++FDeviceId;
    Notify(AttachedMessage());
    FReporter.Note("device attached");
    Announce("attached");
}

// The timer is cleared in both cases, so a SIGHUP before the deadline also stops the pending timed
// trust.
void TSimulator::Trust()
{
    FTrustAt.reset();
    if (FTrusting) {
        Announce("trusted");
        return;
    }
    FTrusting = true;
    FReporter.Note("the user trusted this computer");
    Announce("trusted");
}

} // namespace velmora::sim
