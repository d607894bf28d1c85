#pragma once
// An allocator whose large blocks come straight from the system and go back to it when freed, so
// that a burst of large buffers (request bodies, a folder's names) leaves no heap behind that the
// allocator would keep for later (it raises its own threshold for mapping after the first large
// free).
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace qv::server {

template <typename T>
struct ReturnedMemory {
    using value_type = T;
    static constexpr std::size_t mappedFrom = 64 * 1024;
    ReturnedMemory() = default;
    template <typename U>
    ReturnedMemory(const ReturnedMemory<U>&) noexcept {}
    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        void* memory = bytes < mappedFrom ? std::malloc(bytes)
                                          : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (!memory || memory == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < mappedFrom)
            std::free(memory);
        else
            ::munmap(memory, bytes);
    }
    friend bool operator==(const ReturnedMemory&, const ReturnedMemory&) { return true; }
};

}  // namespace qv::server
