#include "link/resolve.h"

#include "link/sockets.h"
#include "platform/net.h"

bool ResolveHost(const char* name, std::string* dotted) {
    const auto address = net::LookupIPv4(name);
    if (!address || !dotted) return false;
    *dotted = DottedText(address->data());
    return true;
}
