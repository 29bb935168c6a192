#pragma once

#include <string>

namespace velmora::sim {

// The device's own RSA key pair. A host that pairs reads the public half
// ("DevicePublicKey", PEM in PKCS#1 form) and issues the device certificate
// of its pair record for it. Made once, on first use: a device that is never
// paired never pays for the key.
class TDeviceKeys {
public:
    // The PEM text; empty when OpenSSL could not make a key.
    const std::string &PublicKeyPem();

private:
    std::string FPublicKeyPem;
};

} // namespace velmora::sim
