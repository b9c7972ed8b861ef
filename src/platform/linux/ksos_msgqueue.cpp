// The message queue through which other threads (audio, video, program watchers) and deferred
// work reach the main thread: a locked FIFO of small fixed-size messages.
#include "platform/linux/ksos_linux.h"
#include "vm/vm_errcodes.h"

namespace {

osmutexinfo *g_mutex = nullptr;
osmessageinfo *g_head = nullptr;
osmessageinfo *g_tail = nullptr;

// Types whose id handle is a block that the message owns.
bool OwnsBlock(uint32_t type) { return type >= KSOS_MSG_RUNOUTPUT && type <= KSOS_MSG_DIRENTRY; }

} // namespace

int ksos_InitMessageQueue(void) {
    if (g_mutex) return 0;
    g_mutex = ksos_AllocMutex();
    return g_mutex ? 0 : ERR_SEMAPHORE;
}

void ksos_PostMessage(uint32_t type, ksidinfo id, uint32_t a, uint32_t b, uint32_t c, int wake) {
    if (!g_mutex) return;
    auto *message = static_cast<osmessageinfo *>(ksos_AllocMem(sizeof(osmessageinfo), 1));
    if (message) {
        message->type = type;
        message->id = id;
        message->value1 = (b - 1) * a + (type == KSOS_MSG_SAMPLEEND ? c : 0);
        message->value2 = b;
        ksos_LockMutex(g_mutex);
        if (g_tail)
            g_tail->next = message;
        else
            g_head = message;
        g_tail = message;
        ksos_UnlockMutex(g_mutex);
    }
    if (wake) ksos_WakeMainLoop();
}

int ksos_GetMessage(uint32_t *type, ksidinfo *id, uint32_t *value1, uint32_t *value2) {
    if (!g_mutex) return 0;
    ksos_LockMutex(g_mutex);
    osmessageinfo *message = g_head;
    if (message) {
        g_head = message->next;
        if (!g_head) g_tail = nullptr;
    }
    ksos_UnlockMutex(g_mutex);
    if (!message) return 0;
    *type = message->type;
    *id = message->id;
    *value1 = message->value1;
    *value2 = message->value2;
    ksos_FreeMem(message);
    return 1;
}

void ksos_FreeMessageQueue(void) {
    while (osmessageinfo *message = g_head) {
        g_head = message->next;
        if (OwnsBlock(message->type)) ksos_FreeMem(message->id.handle);
        ksos_FreeMem(message);
    }
    g_tail = nullptr;
    ksos_FreeMutex(g_mutex);
    g_mutex = nullptr;
}
