// Runs a chunk assembled from text in a state, as an applet's main function runs.
#pragma once

#include "ksasm/ksasm.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Loads and calls the program protected; on success its first result is left on the stack.
// 0 or the error code that ended it.
inline int RunAssembledChunk(vmstateinfo *L, const std::string &program) {
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    EXPECT_TRUE(ksasm::Assemble(program, &chunk, &error)) << error.message;
    struct reader {
        const std::vector<uint8_t> *chunk;
        bool done;
    } r{&chunk, false};
    int err = vm_Load(
        L,
        [](vmstateinfo *, void *data, size_t *size) -> const char * {
            auto *rd = static_cast<reader *>(data);
            if (rd->done) return nullptr;
            rd->done = true;
            *size = rd->chunk->size();
            return reinterpret_cast<const char *>(rd->chunk->data());
        },
        &r, "test");
    if (err) return err;
    return vm_ProtectedCall(L, 0, 1, 0);
}
