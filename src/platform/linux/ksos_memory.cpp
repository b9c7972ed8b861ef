// Memory allocation and the time of day.
#include <sys/time.h>

#include <cstdlib>

#include "platform/os/ksos.h"

void *ksos_AllocMem(size_t size, uint32_t clear) {
    if (size == 0) return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

void ksos_FreeMem(void *mem) { std::free(mem); }

double ksos_GetTimeSeconds(void) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
