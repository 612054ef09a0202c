/*
 * Backs PositionStore with the current user's registry. Each successful open or create yields a
 * RegistryKey that owns the HKEY and closes it when destroyed. The key reads values with a
 * two-call size query and writes them as REG_BINARY.
 */
#include "programmer/win32/position_store.h"

namespace vrdmon::win32 {
namespace {

class RegistryKey final : public PositionKey {
public:
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() override { RegCloseKey(key_); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    std::optional<StoredValue> Read(const wchar_t* name) override {
        StoredValue value;
        DWORD size = 0;
        // The first call asks only for the type and the size. The second fills a buffer of that
        // size and reports the size actually written, which the final resize keeps.
        if (RegQueryValueExW(key_, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        value.bytes.resize(size);
        if (RegQueryValueExW(key_, name, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        value.bytes.resize(size);
        return value;
    }

    void WriteBinary(const wchar_t* name, std::span<const uint8_t> bytes) override {
        RegSetValueExW(key_, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    }

private:
    HKEY key_;
};

}  // namespace

std::unique_ptr<PositionKey> RegistryPositionStore::OpenForReading() {
    HKEY key = nullptr;
    // Read access only; a key that does not exist yields nullptr and is not created.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    return std::make_unique<RegistryKey>(key);
}

std::unique_ptr<PositionKey> RegistryPositionStore::CreateForWriting() {
    HKEY key = nullptr;
    // Opens the key when it exists and creates it otherwise, with write access only.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subKey_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<RegistryKey>(key);
}

}  // namespace vrdmon::win32
