#include "com/module.h"

#include <atomic>

namespace com {
namespace {

struct Counts {
    std::atomic<LONG> objects{0};
    std::atomic<LONG> locks{0};
    std::atomic<HINSTANCE> instance{nullptr};
};

Counts& Module() {
    static Counts counts;
    return counts;
}

}  // namespace

void ControlModule::ObjectCreated() {
    ++Module().objects;
}

void ControlModule::ObjectDestroyed() {
    --Module().objects;
}

void ControlModule::Lock() {
    ++Module().locks;
}

void ControlModule::Unlock() {
    --Module().locks;
}

LONG ControlModule::Objects() {
    return Module().objects;
}

LONG ControlModule::Locks() {
    return Module().locks;
}

HRESULT ControlModule::CanUnloadNow() {
    return Module().objects == 0 && Module().locks == 0 ? S_OK : S_FALSE;
}

HINSTANCE ControlModule::Instance() {
    return Module().instance;
}

void ControlModule::SetInstance(HINSTANCE instance) {
    Module().instance = instance;
}

std::string ControlModule::FilePath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(Instance(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::string(path, length);
}

}  // namespace com
