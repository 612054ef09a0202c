#pragma once
// Where vrdmon keeps its window positions between runs: a key with binary values. The
// program uses the registry of the current user (RegistryPositionStore); tests give a
// key of their own and read the values back.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vrdmon::win32 {

// The program's key under HKEY_CURRENT_USER.
inline constexpr const wchar_t* kPositionsKey = L"Software\\VEQ AG\\VRD Utility";

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<uint8_t> bytes;
};

// One opened key; closed when the object goes.
class PositionKey {
public:
    virtual ~PositionKey() = default;
    // The value's type and bytes, or nothing when it cannot be read.
    virtual std::optional<StoredValue> Read(const wchar_t* name) = 0;
    virtual void WriteBinary(const wchar_t* name, std::span<const uint8_t> bytes) = 0;
};

class PositionStore {
public:
    virtual ~PositionStore() = default;
    // Nothing when the key does not exist.
    virtual std::unique_ptr<PositionKey> OpenForReading() = 0;
    // Creates the key when needed; nothing when it can be neither created nor opened.
    virtual std::unique_ptr<PositionKey> CreateForWriting() = 0;
};

// A key under HKEY_CURRENT_USER, non-volatile.
class RegistryPositionStore final : public PositionStore {
public:
    explicit RegistryPositionStore(std::wstring subKey = kPositionsKey) : subKey_(std::move(subKey)) {}
    std::unique_ptr<PositionKey> OpenForReading() override;
    std::unique_ptr<PositionKey> CreateForWriting() override;
    const std::wstring& SubKey() const { return subKey_; }

private:
    std::wstring subKey_;
};

}  // namespace vrdmon::win32
