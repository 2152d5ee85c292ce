#include "platform/machine/current.h"
#include "platform/processor_id.h"

namespace cpu {

namespace {

constexpr std::uint32_t kExtendedBase = 0x80000000;
constexpr std::uint32_t kExtendedFeatures = 0x80000001;
constexpr std::uint32_t kLongModeBit = 1u << 29;
// What a leaf past the highest answers: anything. All bits set makes a caller that skips the
// highest-leaf check visibly wrong instead of accidentally right.
constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

}  // namespace

IdentificationResult Identify(std::uint32_t leaf) {
    const sim::CpuInfo info = sim::WithMachine([](sim::Machine& m) { return m.cpu; });
    IdentificationResult result;
    if (leaf < kExtendedBase) return result;
    if (leaf == kExtendedBase) {
        result.eax = info.highestExtendedLeaf;
    } else if (leaf > info.highestExtendedLeaf) {
        result = {kUndefined, kUndefined, kUndefined, kUndefined};
    } else if (leaf == kExtendedFeatures) {
        result.edx = info.longMode ? kLongModeBit : 0;
    }
    return result;
}

}  // namespace cpu
