// A growable byte buffer for building command results. It never throws: when memory runs out it
// remembers the failure, drops further bytes, and the caller reports ERR_MEM.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

class TextBuilder {
public:
    // No result grows beyond this; a larger one is treated as out of memory.
    static constexpr size_t kMaxSize = size_t(1) << 32;

    TextBuilder() = default;
    explicit TextBuilder(size_t reserve) { Reserve(reserve); }
    TextBuilder(const TextBuilder &) = delete;
    TextBuilder &operator=(const TextBuilder &) = delete;
    ~TextBuilder() { std::free(data_); }

    void Append(const char *s, size_t n) {
        if (n == 0 || !Reserve(size_ + n)) return;
        memcpy(data_ + size_, s, n);
        size_ += n;
    }
    void Append(char c) {
        if (size_ == capacity_ && !Reserve(size_ + 1)) return;
        data_[size_++] = c;
    }
    // Makes room for at least total bytes; false (and the builder failed) when out of memory.
    bool Reserve(size_t total) {
        if (total <= capacity_) return !failed_;
        if (failed_ || total > kMaxSize) return Fail();
        size_t grown = capacity_ < 64 ? 64 : capacity_ + capacity_ / 2;
        size_t want = total > grown ? total : grown;
        if (want < total) return Fail(); // the size wrapped around
        void *p = std::realloc(data_, want);
        if (!p) return Fail();
        data_ = static_cast<char *>(p);
        capacity_ = want;
        return true;
    }
    const char *data() const { return data_ ? data_ : ""; }
    size_t size() const { return size_; }
    bool failed() const { return failed_; }

private:
    bool Fail() {
        failed_ = true;
        return false;
    }
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};
