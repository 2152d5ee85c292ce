// An endpoint of the driver service: dotted IPv4 host text, a port and two type bytes.
#pragma once

#include <cstdint>
#include <string>

// First, so that the platform's SetPort macro (SetPortA) renames the member the same way in every
// file that sees this class.
#include "platform/win32.h"

class CCommunicationAddr {
public:
    // The default endpoint is a fixed private address nothing ever sends to.
    static constexpr const char* kDefaultHost = "10.0.0.1";
    static constexpr std::uint16_t kDefaultPort = 3330;

    CCommunicationAddr() = default;
    CCommunicationAddr(const CCommunicationAddr&) = default;
    CCommunicationAddr& operator=(const CCommunicationAddr&) = default;
    virtual ~CCommunicationAddr() = default;

    // Host text and port only: the type bytes do not name a different endpoint.
    virtual bool Equals(const CCommunicationAddr& other) const;
    virtual void CopyFrom(const CCommunicationAddr& other);
    virtual void SetPort(std::uint16_t port) { port_ = port; }
    virtual void SetTypeA(std::uint8_t value) { typeA_ = value; }
    virtual void SetTypeB(std::uint8_t value) { typeB_ = value; }
    // A null text clears the host.
    virtual void SetHost(const char* text);
    virtual std::uint16_t GetPort() const { return port_; }
    virtual std::uint8_t GetTypeA() const { return typeA_; }
    virtual std::uint8_t GetTypeB() const { return typeB_; }
    virtual const char* GetHost() const { return host_.c_str(); }

private:
    std::uint8_t typeA_ = 0;
    std::uint8_t typeB_ = 0;
    std::uint16_t port_ = kDefaultPort;
    std::string host_ = kDefaultHost;
};
