// Which interface identifiers an implemented interface answers: the overload for the most derived
// interface a class lists wins, so a dispatch interface with its own identifier (declared beside
// its class) also answers IID_IDispatch.
#pragma once

#include "platform/win32.h"

namespace com {

inline bool Answers(REFIID, IUnknown*) {
    return false;  // IUnknown is the object's identity, answered once
}
inline bool Answers(REFIID riid, IClassFactory*) {
    return riid == IID_IClassFactory;
}
inline bool Answers(REFIID riid, IDispatch*) {
    return riid == IID_IDispatch;
}
inline bool Answers(REFIID riid, IConnectionPointContainer*) {
    return riid == IID_IConnectionPointContainer;
}
inline bool Answers(REFIID riid, IConnectionPoint*) {
    return riid == IID_IConnectionPoint;
}
inline bool Answers(REFIID riid, IProvideClassInfo*) {
    return riid == IID_IProvideClassInfo;
}
inline bool Answers(REFIID riid, IProvideClassInfo2*) {
    return riid == IID_IProvideClassInfo2 || riid == IID_IProvideClassInfo;
}
inline bool Answers(REFIID riid, IObjectSafety*) {
    return riid == IID_IObjectSafety;
}

}  // namespace com
