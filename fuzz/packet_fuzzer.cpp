// Update packets as they come from a file or from memory: both loaders and the
// inspection that packet-info prints, on the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "programmer/firmware/packet_inspection.h"
#include "programmer/firmware/update_packet.h"

namespace {

vrdmon::ImageStagingArea& Staging() {
    static vrdmon::ImageStagingArea staging;
    return staging;
}

// The packet file lives in memory and is opened by its /proc name, as any file would be.
int g_packetFile = -1;
std::string g_packetPath;

void WritePacketFile(const uint8_t* data, size_t size) {
    if (ftruncate(g_packetFile, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t written = pwrite(g_packetFile, data + done, size - done, static_cast<off_t>(done));
        if (written <= 0) std::abort();
        done += static_cast<size_t>(written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Staging();
    g_packetFile = memfd_create("packet.tz3", MFD_CLOEXEC);
    if (g_packetFile < 0) std::abort();
    g_packetPath = "/proc/self/fd/" + std::to_string(g_packetFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> packet(data, size);
    const vrdmon::PacketInspection inspection = vrdmon::InspectPacket(packet);
    (void)inspection.Loadable();
    (void)inspection.ClosingSumMatches();

    std::array<vrdmon::PacketEntry, vrdmon::kPacketEntryCount> entries{};
    std::size_t accepted = 0;
    const vrdmon::EntryAccepted count = [&](std::size_t, const vrdmon::PacketEntry&) { ++accepted; };
    WritePacketFile(data, size);
    const vrdmon::PacketLoadResult fromFile = vrdmon::LoadPacketFile(g_packetPath, Staging(), entries, count);
    if (fromFile.acceptedEntries != accepted || fromFile.acceptedEntries > vrdmon::kPacketEntryCount) std::abort();

    // The embedded packet has a minimum size: the input is padded with zeros up to it.
    // (One buffer for all runs: a fresh 100 kB block each run would cost more than the load.)
    static std::vector<uint8_t> padded;
    padded.assign(packet.begin(), packet.end());
    if (padded.size() < vrdmon::kEmbeddedPacketMinimumSize) padded.resize(vrdmon::kEmbeddedPacketMinimumSize, 0);
    accepted = 0;
    const vrdmon::PacketLoadResult fromMemory = vrdmon::LoadPacketBytes(padded, Staging(), entries, count);
    if (fromMemory.acceptedEntries != accepted || fromMemory.acceptedEntries > vrdmon::kPacketEntryCount) std::abort();
    return 0;
}
