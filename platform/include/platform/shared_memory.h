#pragma once
// A named block of memory shared by the processes of one user, as a named file mapping
// is shared inside a Windows session (on Windows it is such a mapping, in the paging
// file; the rest of this comment describes Linux).
//
// Where the names live: the user's runtime folder, /run/user/<uid>, when it exists, is a
// real folder owned by the user and has mode 0700; there no one else can create a name
// first. Without one, /dev/shm, with the user id in each name; a name there that belongs
// to someone else, or that others may open, is not used. The place is derived from the
// user id alone, never from the environment, so that every process of the user finds
// the same objects whatever its environment.
//
// Creation does not race and leaves nothing half-made: the creator builds and initialises
// the block under a temporary name and then links it in place; a process that finds the
// name taken opens what is there. A half-made object of the user's own that an older
// creator left behind (never sized or never marked ready) is removed and made afresh.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class SharedMemoryBlock {
public:
    // Runs in the process that creates the block, before any other process can see it.
    // A process that loses the race to create runs it on a block that it then drops.
    using Initialiser = std::function<void(uint8_t* data, std::size_t size)>;

    // Opens the block `name` of `size` bytes, creating it if it does not exist (new
    // blocks are zero-filled, then `initialise` runs). nullptr on failure, with the
    // reason in `error`: the system refused, the block belongs to another user or is
    // open to others, or it has another size.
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

#if !defined(_WIN32)
    // The file that holds the block `name` of the current user.
    static std::filesystem::path PathOf(std::string_view name);
    // Where the user's runtime folder is looked for: /run/user/<uid> unless a test points
    // elsewhere (before any block is opened; not thread-safe).
    static void SetRuntimeFolder(const std::filesystem::path& folder);
#endif

private:
    struct Native;  // the system's objects behind the mapping
    SharedMemoryBlock(std::unique_ptr<Native> native, uint8_t* data, std::size_t size, bool created);

    std::unique_ptr<Native> native_;
    uint8_t* data_;
    std::size_t size_;
    bool created_;
};

}  // namespace platform
