// A connection of the network transport that reads from memory in pieces chosen by the input, so
// that the readers meet every way a server's bytes can be cut.
#pragma once

#include "platform/os/ksos.h"
#include "services/network/nettransport.h"

#include <algorithm>
#include <cstring>

struct memoryioinfo {
    const uint8_t *data;
    size_t size, at;
    uint32_t seed; // picks the piece lengths (1..64)
};

inline int MemoryRecv(connectioninfo *c, void *buffer, size_t length, size_t *moved) {
    auto *m = static_cast<memoryioinfo *>(c->iohandle);
    *moved = 0;
    if (m->at >= m->size) return KSOS_SOCK_CLOSED;
    m->seed = m->seed * 1103515245u + 12345u;
    const size_t piece = std::min({length, m->size - m->at, size_t(1 + (m->seed >> 16) % 64)});
    std::memcpy(buffer, m->data + m->at, piece);
    m->at += piece;
    *moved = piece;
    return 0;
}

// The input's first byte seeds the cuts; the rest is what the server sent.
inline void OpenMemoryConnection(connectioninfo *c, memoryioinfo *m, const uint8_t *data, size_t size) {
    m->seed = size ? data[0] : 0;
    m->data = size ? data + 1 : data;
    m->size = size ? size - 1 : 0;
    m->at = 0;
    c->recv = MemoryRecv;
    c->iohandle = m;
    c->nopoll = 1;
}
