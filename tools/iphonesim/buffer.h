#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace velmora::sim {

// A byte queue for socket input and output. Room for appended bytes is
// handed out uninitialised, so a file read lands in the output queue
// directly, with no clearing or copying per byte.
class TBuffer {
public:
    size_t Size() const { return FEnd - FBegin; }
    bool Empty() const { return FEnd == FBegin; }
    const char *Data() const { return FData.get() + FBegin; }

    // Makes room for `count` bytes at the end and returns where they go.
    char *Append(size_t count)
    {
        Reserve(count);
        char *at = FData.get() + FEnd;
        FEnd += count;
        return at;
    }
    void Append(const void *bytes, size_t count)
    {
        if (count)
            std::memcpy(Append(count), bytes, count);
    }
    // Takes back bytes appended but not filled.
    void Unappend(size_t count) { FEnd -= count; }
    void Consume(size_t count)
    {
        FBegin += count;
        if (FBegin == FEnd)
            FBegin = FEnd = 0;
    }
    void Clear() { FBegin = FEnd = 0; }

private:
    void Reserve(size_t count)
    {
        if (FCapacity - FEnd >= count)
            return;
        const size_t used = Size();
        if (FBegin > 0 && FCapacity - used >= count) {
            std::memmove(FData.get(), Data(), used);
        } else {
            size_t capacity = FCapacity ? FCapacity : 4096;
            while (capacity < used + count)
                capacity *= 2;
            std::unique_ptr<char[]> data(new char[capacity]);
            if (used)
                std::memcpy(data.get(), Data(), used);
            FData = std::move(data);
            FCapacity = capacity;
        }
        FBegin = 0;
        FEnd = used;
    }

    std::unique_ptr<char[]> FData;
    size_t FBegin = 0;
    size_t FEnd = 0;
    size_t FCapacity = 0;
};

} // namespace velmora::sim
