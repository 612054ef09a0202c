#pragma once
// One opened camera through WinUSB: the device's file opened for overlapped I/O and its
// WinUSB interface. Every request finishes on the session's completion port. A request
// larger than one piece travels as a chain of pieces, one in flight at a time (a short
// packet ends an IN request, which a piece queued behind it could not know), and at
// most kMaxRequestsInFlight requests of an endpoint are with the system at once; the
// rest wait their turn in order.
#include <windows.h>
#include <winusb.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usblib/device/backends/piece_sizes.h"
#include "usblib/device/backends/winusb/winusb_session.h"
#include "usblib/device/usb_bus.h"

namespace usbdev {

// Requests of one endpoint with the system at a time.
inline constexpr int kMaxRequestsInFlight = 4;
// Largest piece of one bulk request, whatever the driver would take; whole packets.
inline constexpr uint32_t kMaxWinusbPieceBytes = 1u << 20;
// Largest number of isochronous packets in one piece (the USB stack's limit for one
// high-speed request).
inline constexpr uint32_t kMaxIsoPacketsPerPiece = 1024;

class WinusbDevice final : public BackendDevice, private CompletionSink {
public:
    // Opens the device at `path` and takes its first interface in alternate setting 0.
    // nullptr when that fails, with the reason for the library's log in `whyNot`.
    static std::unique_ptr<WinusbDevice> Open(WinusbSession& session, const std::wstring& path, std::string* whyNot);
    ~WinusbDevice() override;
    WinusbDevice(const WinusbDevice&) = delete;
    WinusbDevice& operator=(const WinusbDevice&) = delete;

    bool IsHighSpeed() const override { return highSpeed_; }
    std::vector<EndpointDescriptor> Endpoints() const override;
    int HighestAltSetting() const override { return static_cast<int>(settings_.size()) - 1; }
    int CurrentAltSetting() const override;
    bool SelectAltSetting(int setting) override;

    bool Submit(uint8_t endpoint, std::span<uint8_t> buffer, Overlapped& overlapped, uint32_t isoPackets = 0) override;
    void AbortPipe(uint8_t endpoint) override;
    void CancelTransfer(Overlapped& overlapped) override;
    void ResetPipe(uint8_t endpoint) override;
    std::optional<uint32_t> CurrentFrameNumber() override;
    void SetTransferSize(uint8_t endpoint, uint32_t bytes) override;
    bool IsPresent() const override;
    std::string SerialNumber() const override;
    // Read from the device's product string once, when first asked (never at open).
    CameraKind Kind() const override;

    const std::wstring& Path() const { return path_; }

private:
    struct Flight;
    struct IsoPieces;

    WinusbDevice(WinusbSession& session, std::wstring path, HANDLE file, WINUSB_INTERFACE_HANDLE usb,
                 std::vector<std::vector<EndpointDescriptor>> settings, uint16_t controlMaxPacket, bool highSpeed);

    void OnCompletion(OVERLAPPED* request, DWORD bytes, DWORD error) override;

    std::optional<EndpointDescriptor> FindEndpoint(uint8_t address) const;
    uint32_t PieceLimitLocked(const EndpointDescriptor& endpoint) const;
    int InFlightLocked(uint8_t endpoint) const;
    // Hands the flight's next piece to the system; the error when it refused. A bulk or
    // interrupt piece is cut by bytes, an isochronous one by whole packets.
    DWORD StartPieceLocked(Flight& flight);
    DWORD StartBulkPieceLocked(Flight& flight);
    DWORD StartIsoPieceLocked(Flight& flight, IsoPieces& iso);
    // Takes the results of the isochronous piece that came back; the bytes it moved.
    uint32_t TakeIsoPieceLocked(Flight& flight, IsoPieces& iso);
    // After a complete piece with more to move: the next piece, or the flight's end when
    // it was cancelled meanwhile or the next piece cannot start.
    void ContinueLocked(Flight& flight);
    // Starts waiting requests of the endpoint while it has room.
    void StartWaitingLocked(uint8_t endpoint);
    // Ends the flight; its endpoint's waiting requests then take its place unless
    // `startWaiting` is false (the caller is starting them itself).
    void FinishLocked(Flight& flight, TransferStatus status, bool startWaiting = true);
    // Cancels the flights that `match` picks and waits until each has finished.
    template <typename Match>
    void CancelAndWait(Match match, bool abortPipe, uint8_t endpoint);
    // Asks the device for its frame number; marks it gone when it has left.
    std::optional<uint32_t> ProbeFrame() const;
    // Whether a failed request's error means the device has left (asks it when the
    // error cannot tell).
    bool GoneAfter(DWORD error) const;
    void MarkGone() const { gone_.store(true); }

    WinusbSession& session_;
    const WinusbSystemCalls& calls_;
    const std::wstring path_;
    const HANDLE file_;
    const WINUSB_INTERFACE_HANDLE usb_;
    const std::vector<std::vector<EndpointDescriptor>> settings_;
    const uint16_t controlMaxPacket_;
    const bool highSpeed_;
    mutable std::atomic<bool> gone_{false};
    // The port's key for this device's file is a number the session hands out, not the
    // device's address: a completion the system posts late for a closed device's file
    // (WinUSB's own synchronous calls may post there) then finds no device, instead of
    // reaching one that is gone. 0: not attached.
    ULONG_PTR completionKey_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable flightEnded_;
    int altSetting_ = 0;
    PieceSizes pieceSizes_;                             // from SetTransferSize
    mutable std::map<uint8_t, uint32_t> driverLimits_;  // the driver's largest transfer; 0: none told
    std::list<std::shared_ptr<Flight>> flights_;        // in submission order
    mutable std::mutex kindLock_;
    mutable std::optional<CameraKind> kind_;  // once read
};

}  // namespace usbdev
