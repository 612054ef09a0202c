#include "programmer/cli/packet_info_command.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "programmer/cli/exit_codes.h"
#include "programmer/engine/packet_check.h"
#include "programmer/engine/stand_in_packet.h"
#include "programmer/firmware/embedded_packet.h"
#include "programmer/firmware/packet_inspection.h"

namespace vrdmon::cli {
namespace {

struct PacketInfoOptions {
    std::string file;
    bool json = false;
};

const char* DeviceOfType(uint32_t type) {
    switch (type) {
        case device_type::kOrvik:
            return "Orvik microcontroller (Main uC)";
        case device_type::kVelpo:
            return "Velpo FPGA (FPGA)";
        case device_type::kMuro:
            return "Muro USB configuration memory (USB Conf)";
        default:
            return "unknown device";
    }
}

std::string Version(const ImageVersionRecord& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%02d", v.major, v.minor);
    return text;
}

nlohmann::json EntryJson(std::size_t index, const InspectedEntry& e) {
    return {{"index", index},         {"header_at", e.headerAt},
            {"device_type", e.header.deviceType}, {"device", DeviceOfType(e.header.deviceType)},
            {"length", e.header.length}, {"offset", e.header.offset},
            {"version", Version(e.header.version)}, {"variant", e.header.version.variant},
            {"built", e.header.version.BuildTimeText()}, {"data_complete", e.dataComplete},
            {"fits_staging_area", e.fitsStagingArea}};
}

void PrintText(const std::string& name, const PacketInspection& p) {
    std::printf("Packet %s: %zu bytes%s\n", name.c_str(), p.size,
                p.StandIn() ? ", the build's stand-in: its images are not firmware" : "");
    std::printf("Magic \"%s\": %s\n", std::string(kPacketMagicText).c_str(), p.magicValid ? "ok" : "WRONG");
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        const InspectedEntry& e = p.entries[i];
        const ImageVersionRecord& v = e.header.version;
        std::printf("Entry %zu at byte %zu: type %u, %s\n", i, e.headerAt, e.header.deviceType,
                    DeviceOfType(e.header.deviceType));
        std::printf("  version %s (variant %d), built %s%s\n", Version(v).c_str(), v.variant, v.BuildTimeText().c_str(),
                    p.StandIn() ? kStandInVersionNote : "");
        std::printf("  length %u (0x%X), staging offset 0x%05X%s%s\n", e.header.length, e.header.length,
                    e.header.offset, e.dataComplete ? "" : ", DATA INCOMPLETE",
                    e.fitsStagingArea ? "" : ", OUTSIDE THE STAGING AREA");
    }
    if (p.entries.size() < kPacketEntryCount && p.magicValid) {
        std::printf("Only %zu of %zu entries present\n", p.entries.size(), kPacketEntryCount);
    }
    if (p.closingRecord) {
        std::printf("Closing record at byte %zu: sum 0x%08X, sum of the data 0x%08X: %s\n", p.closingRecord->headerAt,
                    p.closingRecord->header.length, p.dataSum, p.ClosingSumMatches() ? "matches" : "DOES NOT MATCH");
    } else {
        std::printf("No closing record; sum of the data 0x%08X\n", p.dataSum);
    }
}

int RunPacketInfo(const PacketInfoOptions& options) {
    std::vector<uint8_t> fileBytes;
    std::span<const uint8_t> packet = EmbeddedUpdatePacket();
    std::string name = "(built in)";
    if (!options.file.empty()) {
        PacketFileBytes file = ReadPacketFileForCheck(options.file);
        if (file.error) {
            std::fprintf(stderr, "vrdmon-cli packet-info: cannot read %s\n", file.error->c_str());
            return kExitFailure;
        }
        fileBytes = std::move(file.bytes);
        packet = fileBytes;
        name = options.file;
    }
    const PacketInspection p = InspectPacket(packet);
    const bool good = p.Loadable() && (!p.closingRecord || p.ClosingSumMatches());
    if (options.json) {
        nlohmann::json event = {{"event", "packet"},
                                {"packet", name},
                                {"size", p.size},
                                {"magic", p.magicValid},
                                {"entries", nlohmann::json::array()},
                                {"data_sum", p.dataSum},
                                {"loadable", p.Loadable()},
                                {"stand_in", p.StandIn()}};
        for (std::size_t i = 0; i < p.entries.size(); ++i) event["entries"].push_back(EntryJson(i, p.entries[i]));
        if (p.closingRecord) {
            event["closing_record"] = {{"header_at", p.closingRecord->headerAt},
                                       {"sum", p.closingRecord->header.length},
                                       {"matches", p.ClosingSumMatches()}};
        }
        event["succeeded"] = good;
        std::printf("%s\n", event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        PrintText(name, p);
    }
    return good ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddPacketInfoCommand(CLI::App& app) {
    auto options = std::make_shared<PacketInfoOptions>();
    CLI::App* command = app.add_subcommand(
        "packet-info", "Show an update packet's entries, versions, offsets and lengths and check its closing sum");
    command->add_option("file", options->file, "Packet file (default: the built-in packet)");
    command->add_flag("--json", options->json, "Write the description as one JSON object");
    command->callback([options] {
        if (const int code = RunPacketInfo(*options); code != kExitSuccess) ExitWith(code);
    });
}

}  // namespace vrdmon::cli
