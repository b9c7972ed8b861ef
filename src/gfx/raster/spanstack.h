// A stack of plain records in memory from the runtime allocator that doubles when it is full, for
// the fills' pending spans. Push fails (false) only when the system has no memory.
#pragma once

#include "platform/os/ksos.h"

#include <cstddef>
#include <cstring>

template <typename T>
class spanstack {
public:
    spanstack() = default;
    spanstack(const spanstack &) = delete;
    spanstack &operator=(const spanstack &) = delete;
    ~spanstack() { ksos_FreeMem(items_); }

    bool Push(const T &item) {
        if (count_ == capacity_ && !Grow()) return false;
        items_[count_++] = item;
        return true;
    }
    bool Pop(T *item) {
        if (count_ == 0) return false;
        *item = items_[--count_];
        return true;
    }

private:
    bool Grow() {
        size_t want = capacity_ ? capacity_ * 2 : 1024;
        auto *bigger = static_cast<T *>(ksos_AllocMem(want * sizeof(T), 0));
        if (!bigger) return false;
        if (count_) std::memcpy(bigger, items_, count_ * sizeof(T));
        ksos_FreeMem(items_);
        items_ = bigger;
        capacity_ = want;
        return true;
    }

    T *items_ = nullptr;
    size_t count_ = 0, capacity_ = 0;
};
