#pragma once
// One opened camera on real USB: the claimed interface of a libusb device handle.
// Transfers are libusb transfers completed on the session's event thread. A request
// larger than one transfer's share of kernel memory travels as a chain of pieces, one
// in flight at a time, so that the cameras of all processes stay well inside the
// 16 MiB that Linux lends to usbfs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <libusb.h>

#include "usblib/device/backends/piece_sizes.h"
#include "usblib/device/usb_bus.h"

namespace usbdev {

class LibusbSession;

// Largest piece of one request in the kernel at a time; four image requests in
// flight then hold at most 4 MiB.
inline constexpr uint32_t kMaxPieceBytes = 1u << 20;

class LibusbDevice final : public BackendDevice {
public:
    // Opens `device` and claims its first interface in alternate setting 0. nullptr when
    // that fails, with the reason for the library's log in `whyNot`.
    static std::unique_ptr<LibusbDevice> Open(LibusbSession& session, libusb_device* device, std::string* whyNot);
    ~LibusbDevice() override;
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    bool IsHighSpeed() const override { return highSpeed_; }
    std::vector<EndpointDescriptor> Endpoints() const override;
    int HighestAltSetting() const override;
    int CurrentAltSetting() const override;
    bool SelectAltSetting(int setting) override;

    bool Submit(uint8_t endpoint, std::span<uint8_t> buffer, Overlapped& overlapped, uint32_t isoPackets = 0) override;
    void AbortPipe(uint8_t endpoint) override;
    void CancelTransfer(Overlapped& overlapped) override;
    void ResetPipe(uint8_t endpoint) override;
    std::optional<uint32_t> CurrentFrameNumber() override;
    void SetTransferSize(uint8_t endpoint, uint32_t bytes) override;
    bool IsPresent() const override { return !gone_.load(); }
    // Asked of the device each time (a request on its default control endpoint): only a
    // refused open asks.
    std::string SerialNumber() const override;
    // Read from the device's product string once, when first asked (never at open, so an
    // open costs no request the camera's firmware is not asked by every host).
    CameraKind Kind() const override;

    libusb_device* Device() const { return device_; }

private:
    struct Flight;

    LibusbDevice(LibusbSession& session, libusb_device* device, libusb_device_handle* handle,
                 libusb_config_descriptor* config, int interfaceNumber);

    const libusb_interface& Interface() const;
    std::vector<EndpointDescriptor> EndpointsOf(int setting) const;
    std::optional<EndpointDescriptor> FindEndpoint(uint8_t address) const;
    uint32_t PieceLimitLocked(const EndpointDescriptor& endpoint) const;

    int StartPieceLocked(Flight& flight);
    static void LIBUSB_CALL OnPieceDone(libusb_transfer* transfer);
    void PieceDone(Flight& flight);
    void FinishLocked(Flight& flight, TransferStatus status);
    // Cancels the flights that `match` picks and waits until each has completed.
    template <typename Match>
    void CancelAndWait(Match match);
    void MarkGone() { gone_.store(true); }

    LibusbSession& session_;
    libusb_device* device_;
    libusb_device_handle* handle_;
    libusb_config_descriptor* config_;
    const int interfaceNumber_;
    bool highSpeed_ = false;
    uint16_t controlMaxPacket_ = 64;
    const std::chrono::steady_clock::time_point openedAt_ = std::chrono::steady_clock::now();
    std::atomic<bool> gone_{false};

    mutable std::mutex mutex_;
    std::condition_variable flightEnded_;
    int altSetting_ = 0;
    std::vector<EndpointDescriptor> endpoints_;
    PieceSizes pieceSizes_;  // from SetTransferSize
    std::list<std::shared_ptr<Flight>> flights_;
    mutable std::optional<CameraKind> kind_;  // under mutex_, once read
};

}  // namespace usbdev
