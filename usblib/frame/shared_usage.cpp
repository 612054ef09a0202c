#include "usblib/frame/shared_usage.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/shared_memory.h"
#include "protocol/telegram.h"

namespace tz3usb {
namespace {

// Owned by the load/unload pair; a plain pointer, so that no static destructor runs
// behind the unload.
platform::SharedMemoryBlock* g_block = nullptr;
std::atomic<bool> g_mapped{false};

uint8_t* At(std::size_t offset) { return g_block->Data() + offset; }

// Threads of this and of other processes open and close devices at the same time: each
// count changes in one atomic step. The words are little-endian, as the machine's, and
// at offsets that are multiples of four.
static_assert(std::endian::native == std::endian::little);

void AddWord(std::size_t offset, int32_t delta) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(At(offset))).fetch_add(static_cast<uint32_t>(delta));
}

void AddByte(std::size_t offset, int delta) {
    std::atomic_ref<uint8_t>(*At(offset)).fetch_add(static_cast<uint8_t>(delta));
}

// The open-device counter's byte moves with the process count; with many processes
// (or counts left behind by processes that were killed) it would fall outside the
// block, and then it is not written.
void AddOpenDeviceCounter(int delta) {
    const std::size_t offset = kOpenDeviceCounterBase + protocol::ReadU32(At(kProcessCountOffset));
    if (offset < kSharedUsageSize) AddByte(offset, delta);
}

}  // namespace

std::string NameOnBus(const char* name, const std::string& busKey) {
    return busKey.empty() ? std::string(name) : std::string(name) + "@" + busKey;
}

bool MapSharedUsage(std::string* error, const std::string& busKey) {
    if (g_block != nullptr) UnmapSharedUsage();
    auto block = platform::SharedMemoryBlock::OpenOrCreate(
        NameOnBus(kSharedUsageName, busKey), kSharedUsageSize,
        [](uint8_t* data, std::size_t) { std::memset(data, 0, kSharedUsageClearedBytes); }, error);
    if (block == nullptr) return false;
    g_block = block.release();
    AddWord(kProcessCountOffset, 1);
    g_mapped.store(true);
    return true;
}

void UnmapSharedUsage() {
    if (g_block == nullptr) return;
    AddWord(kProcessCountOffset, -1);
    if (protocol::ReadU32(At(kProcessCountOffset)) == 0) {
        // As a Windows mapping vanishes with its last handle, the next process starts afresh.
        g_block->Unlink();
    }
    g_mapped.store(false);
    delete g_block;
    g_block = nullptr;
}

void CountProcessOut() {
    if (g_block == nullptr) return;
    AddWord(kProcessCountOffset, -1);
}

bool SharedUsageMapped() { return g_mapped.load(); }

void CountFreshOpen(uint32_t index) {
    if (g_block == nullptr) return;
    AddWord(kOpenDevicesTotalOffset, 1);
    AddOpenDeviceCounter(1);
    AddByte(index, 1);
}

void CountLastClose() {
    if (g_block == nullptr) return;
    AddWord(kOpenDevicesTotalOffset, -1);
    AddOpenDeviceCounter(-1);
}

void CountDeviceReleased(uint32_t index) {
    if (g_block != nullptr) AddByte(index, -1);
}

uint32_t SharedUsageWord(std::size_t offset) {
    return g_block != nullptr && offset + 4 <= kSharedUsageSize ? protocol::ReadU32(At(offset)) : 0;
}

uint8_t SharedUsageByte(std::size_t offset) {
    return g_block != nullptr && offset < kSharedUsageSize ? *At(offset) : 0;
}

}  // namespace tz3usb
