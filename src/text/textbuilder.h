// A growable byte buffer for building command results. It never throws: when memory runs out it
// remembers the failure, drops further bytes, and the caller reports ERR_MEM. The bytes live in a
// block of the machine's that becomes the result string itself when it is pushed, so a long result
// is written once and never copied.
#pragma once

#include "vm/vm.h"
#include "vm/vm_errcodes.h"

#include <cstddef>
#include <cstring>

class TextBuilder {
public:
    // No result grows beyond this; a larger one is treated as out of memory.
    static constexpr size_t kMaxSize = size_t(1) << 32;

    TextBuilder() = default;
    explicit TextBuilder(size_t reserve) { Reserve(reserve); }
    TextBuilder(const TextBuilder &) = delete;
    TextBuilder &operator=(const TextBuilder &) = delete;
    ~TextBuilder() { vm_FreeStringBlock(&block_); }

    void Append(const char *s, size_t n) {
        if (n == 0 || !Reserve(block_.size + n)) return;
        memcpy(block_.data + block_.size, s, n);
        block_.size += n;
    }
    void Append(char c) {
        if (block_.size == block_.capacity && !Reserve(block_.size + 1)) return;
        block_.data[block_.size++] = c;
    }
    // Makes room for at least total bytes; false (and the builder failed) when out of memory.
    bool Reserve(size_t total) {
        if (failed_) return false;
        if (total <= block_.capacity && block_.data) return true;
        // The machine's allocator advises a large block's whole huge pages itself.
        if (total > kMaxSize || !vm_ReserveStringBlock(&block_, total)) return Fail();
        return true;
    }
    // Room for n more bytes after the text, to be written and then taken with Commit(n); NULL when out
    // of memory.
    char *Extend(size_t n) { return Reserve(block_.size + n) ? block_.data + block_.size : nullptr; }
    void Commit(size_t n) { block_.size += n; }

    const char *data() const { return block_.data ? block_.data : ""; }
    size_t size() const { return block_.size; }
    bool failed() const { return failed_; }

    // Pushes the text as a string and empties the builder: 0, or ERR_MEM (nothing pushed) when it
    // failed.
    int Push(vmstateinfo *L) {
        if (failed_) return ERR_MEM;
        vm_PushStringBlock(L, &block_);
        return 0;
    }

private:
    bool Fail() {
        failed_ = true;
        return false;
    }
    vmstringblockinfo block_ = {nullptr, 0, 0};
    bool failed_ = false;
};
