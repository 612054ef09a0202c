#pragma once
// A named block of memory shared by the processes of one user, as a named file mapping
// is shared inside a Windows session. The name carries the user; the block is created
// owner-only, and a block of that name that belongs to someone else is not used.
//
// Creation does not race: one process creates the name exclusively and initialises
// the block before marking it ready; every other process waits for that mark.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class SharedMemoryBlock {
public:
    // Runs once, in the process that creates the block, before any other process can use it.
    using Initialiser = std::function<void(uint8_t* data, std::size_t size)>;

    // Opens the block `name` of `size` bytes, creating it if it does not exist (new
    // blocks are zero-filled, then `initialise` runs). nullptr on failure, with the
    // reason in `error`: the system refused, the block belongs to another user or is
    // open to others, it has another size, or its creator never finished it.
    static std::unique_ptr<SharedMemoryBlock> OpenOrCreate(std::string_view name, std::size_t size,
                                                           const Initialiser& initialise = {},
                                                           std::string* error = nullptr);
    ~SharedMemoryBlock();
    SharedMemoryBlock(const SharedMemoryBlock&) = delete;
    SharedMemoryBlock& operator=(const SharedMemoryBlock&) = delete;

    uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // True when this process created the block.
    bool Created() const { return created_; }
    // Removes the name, so that the next OpenOrCreate makes a fresh block; mappings
    // that exist stay valid until they are closed.
    void Unlink();

    // The system-wide name used for `name` by the current user.
    static std::string SystemName(std::string_view name);

private:
    SharedMemoryBlock(std::string systemName, void* mapping, std::size_t mappedBytes, std::size_t size,
                      bool created);

    std::string systemName_;
    void* mapping_;
    std::size_t mappedBytes_;
    uint8_t* data_;
    std::size_t size_;
    bool created_;
};

}  // namespace platform
