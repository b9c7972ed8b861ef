/* An audio adapter: it takes over the sound output while it initialises and traces every call the
 * runtime makes. Each channel gets a thread of its own that pulls the channel through the fill
 * callback into a raw file (KSPAUDIO_DIR/channelN.raw, N counting allocations from 1), paced as an
 * output device would be, until the callback delivers fewer frames than asked or the channel is
 * freed. Environment: KSPAUDIO_CHANNELS and KSPAUDIO_BUFFER become tags 2 and 1 of the
 * installation (the buffer size is also the frames of one pull); KSPAUDIO_SPEED is how many times
 * faster than real time the threads pull (0: as fast as they can; 1 when unset); KSPAUDIO_LIMIT
 * stops pulling after that many frames: a list ("6000,0"), one number per channel in allocation
 * order, the last for the channels after; 0 is no limit. */
#include "ksptest.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#define KSP_MODULE "kspaudio"

typedef uint32_t (*kspfill)(void *, void *, void *, uint32_t, void *);
typedef int (*ksp_setadapter)(plugindescinfo *, uint32_t, const plugintaginfo *);

typedef struct kspchannel {
    int number;
    kspfill fill;
    void *record;
    uint32_t framesize, rate;
    unsigned long long limit;
    FILE *out;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake;
    int stop;
} kspchannel;

static int ksp_audio; /* the audio handle */
static int ksp_count; /* channels allocated so far */
static uint32_t ksp_frames = 2048;
static double ksp_speed = 1;
static unsigned long long ksp_limits[8];
static int ksp_nlimits;

static unsigned long long ksp_env(const char *name, unsigned long long fallback) {
    const char *v = getenv(name);
    return v && *v ? strtoull(v, NULL, 10) : fallback;
}

static uint32_t ksp_framesize(int32_t format) {
    static const uint32_t sizes[] = {1, 2, 1, 2, 2, 4};
    return format >= 0 && format < 6 ? sizes[format] : 0;
}

KSP_EXPORT int InitPlugin(plugindescinfo *d, const pluginapiinfo *api, const char *path) {
    (void)path;
    ksp_api = api;
    d->capabilities = PLUGINCAPS_AUDIOADAPTER;
    d->modulename = KSP_MODULE;
    plugintaginfo tags[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    int n = 0;
    if (getenv("KSPAUDIO_CHANNELS")) tags[n++] = (plugintaginfo){2, 0, ksp_env("KSPAUDIO_CHANNELS", 8)};
    if (getenv("KSPAUDIO_BUFFER")) {
        ksp_frames = (uint32_t)ksp_env("KSPAUDIO_BUFFER", 2048);
        tags[n++] = (plugintaginfo){1, 0, ksp_frames};
    }
    if (getenv("KSPAUDIO_SPEED")) ksp_speed = (double)ksp_env("KSPAUDIO_SPEED", 1);
    const char *limits = getenv("KSPAUDIO_LIMIT");
    for (char *end; limits && *limits && ksp_nlimits < 8; limits = *end ? end + 1 : end) {
        unsigned long long v = strtoull(limits, &end, 10);
        ksp_limits[ksp_nlimits++] = v ? v : ~0ull;
        if (end == limits) break;
    }
    ksp_setadapter set = (ksp_setadapter)api->audiobase->slot[2];
    char line[64];
    snprintf(line, sizeof line, "setaudioadapter %d", set(d, 0, tags));
    ksp_trace(line, KSP_MODULE);
    return 1;
}

KSP_EXPORT void ClosePlugin(void) {}

KSP_EXPORT void *OpenAudio(void *a, void *b) {
    ksp_trace(a || b ? "openaudio?" : "openaudio", KSP_MODULE);
    return &ksp_audio;
}

KSP_EXPORT void CloseAudio(void *audio) {
    ksp_trace(audio == &ksp_audio ? "closeaudio" : "closeaudio?", KSP_MODULE);
}

/* Waits until the deadline (absolute, monotonic) or a stop: 1 when stopped. */
static int ksp_wait(kspchannel *c, const struct timespec *deadline) {
    pthread_mutex_lock(&c->lock);
    while (!c->stop && deadline)
        if (pthread_cond_timedwait(&c->wake, &c->lock, deadline) == ETIMEDOUT) break;
    while (!c->stop && !deadline) pthread_cond_wait(&c->wake, &c->lock);
    int stop = c->stop;
    pthread_mutex_unlock(&c->lock);
    return stop;
}

static void *ksp_pull(void *arg) {
    kspchannel *c = arg;
    uint8_t *buffer = malloc((size_t)ksp_frames * c->framesize);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    unsigned long long total = 0;
    while (buffer && total < c->limit) {
        uint32_t asked = ksp_frames;
        if (c->limit - total < asked) asked = (uint32_t)(c->limit - total);
        uint32_t got = c->fill(NULL, NULL, buffer, asked, c->record);
        if (got > asked) got = asked;
        fwrite(buffer, c->framesize, got, c->out);
        fflush(c->out);
        total += got;
        if (got < asked) {
            char line[64];
            snprintf(line, sizeof line, "end %d %llu", c->number, total);
            ksp_trace(line, KSP_MODULE);
            break;
        }
        if (ksp_speed <= 0) {
            pthread_mutex_lock(&c->lock);
            int stop = c->stop;
            pthread_mutex_unlock(&c->lock);
            if (stop) break;
            continue;
        }
        /* Real time (times the speed): the next pull when the frames pulled so far have played. */
        double seconds = (double)total / c->rate / ksp_speed;
        struct timespec due = start;
        due.tv_sec += (time_t)seconds;
        due.tv_nsec += (long)((seconds - (double)(time_t)seconds) * 1e9);
        if (due.tv_nsec >= 1000000000L) {
            due.tv_sec++;
            due.tv_nsec -= 1000000000L;
        }
        if (ksp_wait(c, &due)) break;
    }
    free(buffer);
    ksp_wait(c, NULL);
    return NULL;
}

KSP_EXPORT void *AllocAudioChannel(void *audio, int32_t format, uint32_t rate, uint32_t volume, kspfill fill,
                                   void *zero, void *record, void *zero2) {
    char line[256];
    int number = ++ksp_count;
    snprintf(line, sizeof line, "alloc %d %d %u %u%s", number, format, rate, volume,
             audio == &ksp_audio && !zero && !zero2 && fill && record ? "" : " ?");
    ksp_trace(line, KSP_MODULE);
    uint32_t framesize = ksp_framesize(format);
    const char *dir = getenv("KSPAUDIO_DIR");
    if (!framesize || !dir || rate == 0) return NULL;
    kspchannel *c = calloc(1, sizeof *c);
    if (!c) return NULL;
    snprintf(line, sizeof line, "%s/channel%d.raw", dir, number);
    c->out = fopen(line, "wb");
    c->number = number;
    c->fill = fill;
    c->record = record;
    c->framesize = framesize;
    c->rate = rate;
    c->limit = ksp_nlimits == 0 ? ~0ull : ksp_limits[number <= ksp_nlimits ? number - 1 : ksp_nlimits - 1];
    pthread_mutex_init(&c->lock, NULL);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c->wake, &attr);
    pthread_condattr_destroy(&attr);
    if (!c->out || pthread_create(&c->thread, NULL, ksp_pull, c) != 0) {
        if (c->out) fclose(c->out);
        free(c);
        return NULL;
    }
    return c;
}

KSP_EXPORT void FreeAudioChannel(void *audio, void *channel) {
    kspchannel *c = channel;
    pthread_mutex_lock(&c->lock);
    c->stop = 1;
    pthread_cond_signal(&c->wake);
    pthread_mutex_unlock(&c->lock);
    pthread_join(c->thread, NULL);
    fclose(c->out);
    char line[64];
    snprintf(line, sizeof line, "free %d%s", c->number, audio == &ksp_audio ? "" : " ?");
    ksp_trace(line, KSP_MODULE);
    pthread_mutex_destroy(&c->lock);
    pthread_cond_destroy(&c->wake);
    free(c);
}

KSP_EXPORT void SetChannelAttributes(void *audio, void *channel, const plugintaginfo *tags) {
    kspchannel *c = channel;
    char line[256];
    int at = snprintf(line, sizeof line, "attributes %d", c->number);
    for (const plugintaginfo *t = tags; t && t->tag && at < (int)sizeof line - 32; t++)
        at += snprintf(line + at, sizeof line - (size_t)at, " %u=%llu", t->tag, (unsigned long long)t->value);
    if (audio != &ksp_audio) snprintf(line + at, sizeof line - (size_t)at, " ?");
    ksp_trace(line, KSP_MODULE);
}
