// velmora-iphone-sim: a simulated iPhone for tests and for trying Velmora
// without a device. It serves a folder as the media partition of one iOS
// device behind a usbmuxd socket of its own; clients of libimobiledevice
// reach it with USBMUXD_SOCKET_ADDRESS=UNIX:<socket>.

#include "simulator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Printed to standard output for --help. On a bad command line it goes to standard error, and the
// process exits with status 2.
const char Usage[] =
    "usage: velmora-iphone-sim --root DIR --socket PATH [--name NAME] [--udid ID]\n"
    "                          [--product-version X.Y] [--untrusted [--trust-after MS]]\n"
    "                          [--report FILE] [--verbose]\n"
    "\n"
    "Serves DIR, read-only, as the media folder of one iOS device over the usbmuxd\n"
    "protocol on the Unix socket PATH (clients: USBMUXD_SOCKET_ADDRESS=UNIX:PATH).\n"
    "\n"
    "  --untrusted        the device has not trusted any computer: pairing requests\n"
    "                     are answered \"PairingDialogResponsePending\" until the user\n"
    "                     taps Trust, which happens MS milliseconds after the first\n"
    "                     pairing request (--trust-after, default 1500; a negative\n"
    "                     value waits for SIGHUP only) or at SIGHUP\n"
    "  --report FILE      append every refused request (writes, paths outside DIR)\n"
    "                     to FILE; they always go to standard error too\n"
    "  --verbose          trace every request and answer on standard error\n"
    "\n"
    "Signals: SIGUSR1 unplugs the device, SIGUSR2 plugs it in again, SIGHUP makes\n"
    "an untrusted device trust the computer. Standard output gets one line per\n"
    "state: ready, detached, attached, trusted.\n";

} // namespace

// Fills TSimOptions from the command line and returns the simulator's run result as the exit
// status. Status 2 always means the command line was wrong.
int main(int argc, char **argv)
{
    velmora::sim::TSimOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Returns the argument that follows the flag and advances i onto it, so the loop's ++i
        // moves to the next flag. Example: with i on "--root" in "--root DIR", it returns "DIR"
        // and leaves i on "DIR". A flag given last with no value ends the process with status 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "velmora-iphone-sim: %s needs a value\n%s", argument.c_str(), Usage);
                std::exit(2);
            }
            return argv[++i];
        };
        // Flags must match exactly, and a repeated flag overwrites the earlier value.
        // --trust-after goes through atoi, so non-numeric text becomes 0, which trusts as soon as
        // the first pairing request arrives.
        if (argument == "--root")
            options.Root = value();
        else if (argument == "--socket")
            options.Socket = value();
        else if (argument == "--name")
            options.Name = value();
        else if (argument == "--udid")
            options.Udid = value();
        else if (argument == "--product-version")
            options.ProductVersion = value();
        else if (argument == "--untrusted")
            options.Untrusted = true;
        else if (argument == "--trust-after")
            options.TrustAfterMs = std::atoi(value().c_str());
        else if (argument == "--report")
            options.ReportFile = value();
        else if (argument == "--verbose")
            options.Verbose = true;
        else if (argument == "--help" || argument == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "velmora-iphone-sim: unknown argument %s\n%s", argument.c_str(), Usage);
            return 2;
        }
    }
    // These three have no fallback here. If any is missing, the usage goes to standard error and
    // the exit status is 2.
    if (options.Root.empty() || options.Socket.empty() || options.Udid.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Run opens the folder, binds the socket and serves until SIGTERM or SIGINT. It returns 1 when
    // setup or poll fails.
    velmora::sim::TSimulator simulator(std::move(options));
    return simulator.Run();
}
