#include "tools/stream_core/transfer_choice.h"

#include <array>

namespace tz3host {
namespace {

// Indexes of the transfer parameter array.
constexpr int kPacketsPerRequest = 0;
constexpr int kAltSetting = 3;
constexpr int kInterfaceParam = 4;
constexpr int32_t kAllParametersBytes = 5 * sizeof(uint32_t);

}  // namespace

uint32_t ApplyTransferChoice(const UsbLibrary& library, void* handle, const TransferChoice& choice) {
    if (!choice.AnyChosen()) return 0;
    std::array<uint32_t, 5> parameters{};
    if (const uint32_t result = library.Get_Transfer_Parameters(handle, parameters.data(), kAllParametersBytes)) {
        return result;
    }
    if (choice.packetsPerRequest) parameters[kPacketsPerRequest] = *choice.packetsPerRequest;
    if (choice.endpoint) parameters[kAltSetting] = static_cast<uint32_t>(*choice.endpoint);
    parameters[kInterfaceParam] = choice.packed ? 1 : 0;
    return library.Set_Transfer_Parameters(handle, parameters.data(), kAllParametersBytes);
}

}  // namespace tz3host
