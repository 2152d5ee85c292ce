#include "link/address.h"

bool CCommunicationAddr::Equals(const CCommunicationAddr& other) const {
    return port_ == other.port_ && host_ == other.host_;
}

void CCommunicationAddr::CopyFrom(const CCommunicationAddr& other) {
    typeA_ = other.typeA_;
    typeB_ = other.typeB_;
    port_ = other.port_;
    host_ = other.host_;
}

void CCommunicationAddr::SetHost(const char* text) {
    host_ = text ? text : "";
}
