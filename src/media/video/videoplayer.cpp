// The decoder-driven player: open through the loader list, grabs, and the four playback threads.
#include "media/video/videoplayer.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/pluginabi.h"
#include "gfx/picture/loader.h"
#include "media/sound/audioadapter.h"
#include "media/sound/channels.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_audio.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kAudioQueueLimit = 81920;
constexpr uint32_t kVideoQueueLimit = 1310720;
constexpr uint32_t kSoundBufferBytes = 262144;
constexpr uint32_t kRingFrames = 16384; // stereo frames of decoded sound ahead of the bus
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr uint32_t kChannelModeVideo = 7; // an audio channel that plays a soundtrack

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct queueditem {
    void *data; // NULL with flush: the flush marker
    uint32_t size;
    double time;
    bool flush;
};

struct packetqueue {
    std::mutex lock;
    std::condition_variable signal;
    std::deque<queueditem> items;
    uint32_t bytes = 0;
    bool end = false;
};

struct frameslot {
    std::vector<uint32_t> pixels;
    double due = 0, time = 0;
};

std::atomic<videosoundhook> g_soundHook{nullptr}; // test hook, set by tests before playing
std::atomic<void *> g_soundHookUser{nullptr};

} // namespace

struct videoplayerinfo {
    videodriverinfo driver{};
    videoopeninfo info{};
    videotargetinfo target{};
    ksidinfo id{};
    std::atomic<bool> running{false};

    // Output rectangle, guarded by displaylock.
    std::mutex displaylock;
    int32_t x = 0, y = 0, width = 0, height = 0;
    std::atomic<int> suspended{0};
    std::vector<uint32_t> shown; // the frame shown last, at the output size
    int32_t shownwidth = 0, shownheight = 0;

    packetqueue audioqueue, videoqueue;

    // Frame ring: the writer owns a slot until it is counted, the refresh thread until released.
    std::mutex ringlock;
    std::condition_variable ringsignal;
    frameslot slots[2];
    int ringcount = 0, readindex = 0, writeindex = 0;
    uint32_t ringgeneration = 0;   // counts resets of the ring (a new output size)
    std::vector<uint32_t> decoded; // source-size picture

    std::mutex wakelock;
    std::condition_variable wakesignal;
    bool wake = false;

    std::mutex rendermutex; // storing pictures against rectangle changes and resume
    std::atomic<bool> stop{false};
    std::atomic<int> paused{0}, ackvideo{0}, ackrefresh{0}, ackdemux{0};
    std::atomic<int> seekrequest{0}, videoseek{0}, audioseek{0};
    std::atomic<uint32_t> seektarget{0};
    std::atomic<int> streamended{0}, endreported{0}, displaying{0};
    std::atomic<int> videobusy{0}; // the video thread holds a packet it has not finished

    // Clocks (seconds). The video thread owns frametimer, lastpts, lastdelay and skipcounter.
    double frametimer = 0, lastpts = -10000.0, lastdelay = 0, skipcounter = 0;
    std::atomic<double> videoclock{0}, curpts{0}, drift{0}, skipfactor{1.0};
    double lastshowntime = 0;

    // Soundtrack: decoded frames in a ring of stereo frames; the bus's render side consumes.
    bool sound = false;       // a bus plays the soundtrack
    bool soundallowed = true; // the soundtrack may play (the sound library's switches)
    int32_t bus = -1;
    audiochannelinfo *channel = nullptr;
    std::vector<int16_t> ring;
    std::atomic<uint64_t> written{0}, consumed{0}, discard{0};
    // The block the device took last: the ring frame it started at, its length in seconds and when
    // it was taken. The sound's clock is the time of the block's first frame when the device took
    // it and moves on through the block with the wall clock, so that it follows the device's own
    // pace (a device a little faster or slower than the wall clock takes the pictures with it).
    std::atomic<uint64_t> blockstart{0};
    std::atomic<double> blocklength{0};
    std::atomic<double> blocktime{0};
    std::mutex clocklock;  // soundclock with written
    double soundclock = 0; // time of the sound at written
    std::atomic<uint32_t> volume{64};
    std::vector<uint8_t> soundbuffer;
    std::atomic<int> soundgate{0}; // the bus takes sound only once the first picture is shown

    std::thread demux, video, refresh, audio;
    std::atomic<int> threads{0};

    // Positions.
    uint32_t stopposition = 0, endposition = 0;
    int64_t pendingstart = -1;
    bool rewindbeforeplay = false, rewindbeforegrab = false;

    // Grabs.
    std::vector<uint32_t> grab;
    int64_t grabcount = 0, lastgrab = -1;

    std::atomic<uint32_t> decodedcount{0}, deliveredcount{0}, droppedcount{0};
};

namespace {

// ---- Packet queues ----

void PushPacket(packetqueue &q, const queueditem &item) {
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.items.push_back(item);
        q.bytes += item.size;
    }
    q.signal.notify_all();
}

void ClearQueue(videoplayerinfo *p, packetqueue &q) {
    std::lock_guard<std::mutex> hold(q.lock);
    for (const queueditem &item : q.items)
        if (item.data) FreeVideoPacket(&p->driver, item.data);
    q.items.clear();
    q.bytes = 0;
    q.end = false;
}

// 1 with a packet; -2 when end is asked for and the queue has ended empty; 0 when the player is
// paused with the queue empty (the caller acknowledges the pause); -1 when stopping.
// busy (may be NULL) is set under the queue's lock when a packet is taken.
int PopPacket(videoplayerinfo *p, packetqueue &q, queueditem *out, bool endcheck,
              std::atomic<int> *busy = nullptr) {
    std::unique_lock<std::mutex> hold(q.lock);
    for (;;) {
        if (p->stop) return -1;
        if (p->paused && q.items.empty()) return 0;
        if (!q.items.empty()) {
            *out = q.items.front();
            q.items.pop_front();
            if (busy) *busy = 1;
            q.bytes -= out->size;
            return 1;
        }
        if (endcheck && q.end) return -2;
        q.signal.wait_for(hold, kPoll);
    }
}

void Wake(videoplayerinfo *p) {
    {
        std::lock_guard<std::mutex> hold(p->wakelock);
        p->wake = true;
    }
    p->wakesignal.notify_all();
}

// Waits up to seconds for the wake signal (cleared when it came).
void WaitWake(videoplayerinfo *p, double seconds) {
    std::unique_lock<std::mutex> hold(p->wakelock);
    if (!p->wake && !p->stop)
        p->wakesignal.wait_for(hold, std::chrono::duration<double>(std::max(0.0, seconds)));
    p->wake = false;
}

// ---- Sound ----

double SoundPosition(videoplayerinfo *p) {
    std::lock_guard<std::mutex> hold(p->clocklock);
    const uint64_t w = p->written;
    const uint64_t start = std::min<uint64_t>(p->blockstart.load(std::memory_order_acquire), w);
    const double rate = p->info.audiorate;
    const double into = std::min(std::max(0.0, Now() - p->blocktime.load(std::memory_order_acquire)),
                                 p->blocklength.load(std::memory_order_acquire));
    return p->soundclock - double(w - start) / rate + into;
}

// The bus's render side: never waits or allocates.
void RenderSound(void *record, int16_t *buffer, uint32_t frames) {
    auto *p = static_cast<videoplayerinfo *>(record);
    uint64_t c = p->consumed.load(std::memory_order_relaxed);
    const uint64_t d = p->discard.load(std::memory_order_acquire);
    if (c < d) c = d;
    const uint64_t w = p->written.load(std::memory_order_acquire);
    uint32_t n = 0;
    if (!p->paused && p->soundgate.load(std::memory_order_acquire) && !p->ring.empty()) {
        n = uint32_t(std::min<uint64_t>(frames, w > c ? w - c : 0));
        for (uint32_t i = 0; i < n; i++) {
            const size_t at = size_t((c + i) % kRingFrames) * 2;
            buffer[2 * i] = p->ring[at], buffer[2 * i + 1] = p->ring[at + 1];
        }
    }
    std::memset(buffer + 2 * n, 0, size_t(frames - n) * 4);
    p->blockstart.store(c, std::memory_order_release);
    p->blocklength.store(double(n) / p->info.audiorate, std::memory_order_release);
    p->blocktime.store(Now(), std::memory_order_release);
    p->consumed.store(c + n, std::memory_order_release);
    if (videosoundhook hook = g_soundHook.load()) hook(g_soundHookUser.load(), buffer, frames);
}

// Writes decoded 16-bit sound (mono or stereo) into the ring, waiting for room; false when stopping.
bool WriteSound(videoplayerinfo *p, const int16_t *samples, uint32_t frames) {
    const uint32_t channels = p->info.audiochannels;
    while (frames) {
        const uint64_t w = p->written, c = std::max(p->consumed.load(), p->discard.load());
        const uint64_t room = kRingFrames - std::min<uint64_t>(kRingFrames, w - std::min(w, c));
        if (room == 0) {
            if (p->stop) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(room, frames));
        for (uint32_t i = 0; i < n; i++) {
            const size_t at = size_t((w + i) % kRingFrames) * 2;
            p->ring[at] = samples[i * channels];
            p->ring[at + 1] = samples[i * channels + channels - 1];
        }
        {
            std::lock_guard<std::mutex> hold(p->clocklock);
            p->written.store(w + n, std::memory_order_release);
            p->soundclock += double(n) / p->info.audiorate;
        }
        samples += size_t(n) * channels;
        frames -= n;
    }
    return true;
}

void AudioThread(videoplayerinfo *p) {
    const uint32_t framebytes = p->info.audiochannels * 2;
    // After a seek the decoder drops the sound before the target, also within the first packet: the
    // first sound it gives is at the target or at its packet's stamp, whichever is later.
    double sought = -1.0;
    while (!p->stop) {
        if (p->paused) {
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        queueditem item{};
        const int got = PopPacket(p, p->audioqueue, &item, true);
        if (got == -1) break;
        if (got == -2 || got == 0) {
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        if (item.flush) {
            FlushVideoDriverSound(&p->driver);
            std::lock_guard<std::mutex> hold(p->clocklock);
            p->discard = p->written.load();
            p->blockstart = p->discard.load(), p->blocklength = 0;
            p->soundclock = -1.0; // set by the next packet's time stamp
            p->audioseek = 2;
            sought = p->seektarget / 1000.0;
            continue;
        }
        if (item.time >= 0) {
            std::lock_guard<std::mutex> hold(p->clocklock);
            // A stamp sets the clock of the sound that follows what the ring holds.
            if (p->soundclock < 0 || std::fabs(p->soundclock - item.time) > 0.1) p->soundclock = item.time;
        }
        for (uint32_t produced = 0, finished = 0; !finished && !p->stop;) {
            DecodeVideoSound(&p->driver, item.data, p->soundbuffer.data(), kSoundBufferBytes, &produced,
                             &finished);
            if (produced >= framebytes && sought >= 0) {
                std::lock_guard<std::mutex> hold(p->clocklock);
                p->soundclock = std::max(p->soundclock, sought);
                sought = -1.0;
            }
            if (produced >= framebytes &&
                !WriteSound(p, reinterpret_cast<const int16_t *>(p->soundbuffer.data()),
                            produced / framebytes))
                break;
            if (produced) p->audioseek = p->audioseek == 2 ? 0 : p->audioseek.load();
        }
        FreeVideoPacket(&p->driver, item.data);
    }
}

// ---- Pictures ----

// The picture at source size into dest at the output size (nearest pixel when they differ).
void StorePicture(const uint32_t *source, int32_t sw, int32_t sh, uint32_t *dest, int32_t dw, int32_t dh) {
    if (sw == dw && sh == dh) {
        std::memcpy(dest, source, size_t(sw) * sh * 4);
        return;
    }
    for (int32_t y = 0; y < dh; y++) {
        const uint32_t *row = source + size_t(int64_t(y) * sh / dh) * sw;
        uint32_t *out = dest + size_t(y) * dw;
        for (int32_t x = 0; x < dw; x++) out[x] = row[int64_t(x) * sw / dw];
    }
}

void VideoThread(videoplayerinfo *p) {
    const int32_t sw = int32_t(p->info.width), sh = int32_t(p->info.height);
    while (!p->stop) {
        if (p->paused) {
            p->ackvideo = 1;
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        queueditem item{};
        const int got = PopPacket(p, p->videoqueue, &item, false, &p->videobusy);
        if (got == 0) continue;
        if (got != 1) break;
        if (item.flush) {
            FlushVideoDriverPictures(&p->driver);
            std::unique_lock<std::mutex> hold(p->ringlock);
            p->slots[0].due = p->slots[1].due = 0;
            while (p->ringcount > 0 && !p->stop) p->ringsignal.wait_for(hold, kPoll);
            hold.unlock();
            p->lastpts = -10000.0, p->lastdelay = 0, p->frametimer = Now();
            p->skipfactor = 1.0, p->skipcounter = 0;
            p->videoseek = 2;
            p->videobusy = 0;
            continue;
        }
        double t = -1.0;
        const int complete = DecodeVideoPicture(&p->driver, item.data, p->decoded.data(), sw * 4, &t);
        FreeVideoPacket(&p->driver, item.data);
        if (complete != 0) {
            p->videobusy = 0;
            continue;
        }
        p->decodedcount++;
        // The clock starts with the first picture after a start or a flush, so that the time its
        // decoding took makes no picture late.
        if (p->lastpts == -10000.0) p->frametimer = Now();
        p->skipcounter += 1.0;
        const double skip = p->skipfactor;
        if (skip > p->skipcounter) {
            p->droppedcount++;
            p->videobusy = 0;
            continue;
        }
        p->skipcounter -= std::max(skip, 1.0);
        std::lock_guard<std::mutex> render(p->rendermutex);
        if (t > 0)
            p->videoclock = t;
        else
            t = p->videoclock;
        p->videoclock = p->videoclock + p->info.frameduration;
        std::unique_lock<std::mutex> ring(p->ringlock);
        while (p->ringcount == 2 && !p->stop) {
            if (!p->displaying) p->skipfactor = std::max(0.95, p->skipfactor * 0.95);
            p->ringsignal.wait_for(ring, kPoll);
        }
        if (p->stop) break;
        frameslot &slot = p->slots[p->writeindex];
        ring.unlock();
        StorePicture(p->decoded.data(), sw, sh, slot.pixels.data(), p->width, p->height);
        slot.time = t;
        double delay = t - p->lastpts;
        if (delay > 0 && delay < 10.0)
            p->lastdelay = delay;
        else
            delay = p->lastdelay;
        p->lastpts = t;
        if (p->sound) {
            const double position = p->drift + Now();
            const double diff = position - SoundPosition(p);
            // The picture waits for the sound it goes with (at most a second frame's time) or comes
            // at once when late; a few milliseconds either way are left alone.
            if (std::fabs(diff) < 10.0 && std::fabs(diff) >= 0.005)
                delay = std::clamp(delay + diff, 0.0, 2 * delay);
        }
        p->frametimer += delay;
        slot.due = p->frametimer;
        ring.lock();
        p->writeindex ^= 1;
        p->ringcount++;
        ring.unlock();
        if (p->videoseek == 2) p->videoseek = 3;
        p->videobusy = 0;
        Wake(p);
    }
}

// Hands pixels (or, when NULL, the slot's, read under the lock that a resize takes) to the target.
void Deliver(videoplayerinfo *p, const uint32_t *pixels, int queued, const frameslot *slot = nullptr) {
    std::lock_guard<std::mutex> hold(p->displaylock);
    if (p->suspended) return;
    const size_t n = size_t(p->width) * p->height;
    if (slot) {
        if (slot->pixels.size() != n) return;
        pixels = slot->pixels.data();
    }
    p->shown.assign(pixels, pixels + n);
    p->shownwidth = p->width, p->shownheight = p->height;
    if (p->target.deliver)
        p->target.deliver(p->target.record, p, pixels, p->x, p->y, p->width, p->height, p->width, queued);
}

uint32_t ClockMs(videoplayerinfo *p) {
    double t = p->sound ? SoundPosition(p) : p->paused ? p->curpts.load() : p->drift + Now();
    return t <= 0 ? 0 : t >= 4e6 ? 0xFFFFFFFFu : uint32_t(t * 1000);
}

void RefreshThread(videoplayerinfo *p) {
    while (!p->stop) {
        std::unique_lock<std::mutex> ring(p->ringlock);
        if (p->ringcount > 0) {
            frameslot &slot = p->slots[p->readindex];
            const double now = Now();
            if (now < slot.due) {
                const double wait = slot.due - now;
                ring.unlock();
                WaitWake(p, wait);
                continue;
            }
            p->displaying = 1;
            const int count = p->ringcount;
            const uint32_t generation = p->ringgeneration;
            const double next =
                count == 2 ? p->slots[p->readindex ^ 1].due : slot.due + (p->videoclock - slot.time);
            ring.unlock();
            p->curpts = slot.time;
            p->drift = slot.time - now;
            if (p->videoseek == 3) p->videoseek = 0;
            bool drop = false;
            if (next < now) {
                p->skipfactor = p->skipfactor * 1.05;
                drop = (count == 2 || next < now - 0.5) && now - p->lastshowntime < 1.0;
            }
            if (drop) {
                p->droppedcount++;
            } else {
                p->lastshowntime = now;
                Deliver(p, nullptr, 1, &slot);
                // Sound and pictures start together.
                p->soundgate.store(1, std::memory_order_release);
                p->deliveredcount++;
            }
            ring.lock();
            // A resize in between emptied the ring: nothing of it is released twice.
            if (generation == p->ringgeneration) {
                p->readindex ^= 1;
                p->ringcount--;
            }
            ring.unlock();
            p->ringsignal.notify_all();
            p->displaying = 0;
            continue;
        }
        ring.unlock();
        if (p->streamended && !p->endreported) {
            bool empty;
            {
                std::lock_guard<std::mutex> a(p->audioqueue.lock), v(p->videoqueue.lock);
                empty = p->videoqueue.items.empty() && (p->audioqueue.items.empty() || !p->sound) &&
                        !p->videobusy;
            }
            if (empty) {
                p->endposition = ClockMs(p);
                p->endreported = 1;
                if (p->target.ended) p->target.ended(p->target.record, p);
            }
        }
        if (p->paused) p->ackrefresh = 1;
        WaitWake(p, 0.005);
    }
}

void DemuxThread(videoplayerinfo *p) {
    while (!p->stop) {
        if (p->seekrequest && !p->paused) {
            SeekVideoDriver(&p->driver, p->seektarget);
            ClearQueue(p, p->audioqueue);
            ClearQueue(p, p->videoqueue);
            if (p->sound) PushPacket(p->audioqueue, queueditem{nullptr, 0, -1.0, true});
            PushPacket(p->videoqueue, queueditem{nullptr, 0, -1.0, true});
            p->seekrequest = 0;
            p->streamended = 0, p->endreported = 0;
        }
        uint32_t audiobytes, videobytes;
        {
            std::lock_guard<std::mutex> a(p->audioqueue.lock), v(p->videoqueue.lock);
            audiobytes = p->audioqueue.bytes, videobytes = p->videoqueue.bytes;
        }
        if (audiobytes > kAudioQueueLimit || videobytes > kVideoQueueLimit || p->streamended || p->paused) {
            if (p->streamended) {
                for (packetqueue *q : {&p->audioqueue, &p->videoqueue}) {
                    std::lock_guard<std::mutex> hold(q->lock);
                    q->end = true;
                }
            }
            p->audioqueue.signal.notify_all();
            p->videoqueue.signal.notify_all();
            if (p->paused) p->ackdemux = 1;
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        videopacketinfo packet{};
        const int got = NextVideoPacket(&p->driver, &packet);
        if (got == -1) {
            p->streamended = 1;
            continue;
        }
        if (got < 0) continue;
        if (packet.stream == 0)
            PushPacket(p->videoqueue, queueditem{packet.data, packet.size, packet.time, false});
        else if (p->sound)
            PushPacket(p->audioqueue, queueditem{packet.data, packet.size, packet.time, false});
        else
            FreeVideoPacket(&p->driver, packet.data);
    }
}

// ---- Start and stop ----

void Rewind(videoplayerinfo *p) {
    SeekVideoDriver(&p->driver, 0);
    FlushVideoDriverPictures(&p->driver);
    FlushVideoDriverSound(&p->driver);
}

void JoinThreads(videoplayerinfo *p) {
    p->stop = true;
    Wake(p);
    p->ringsignal.notify_all();
    p->audioqueue.signal.notify_all();
    p->videoqueue.signal.notify_all();
    for (std::thread *t : {&p->refresh, &p->demux, &p->video, &p->audio})
        if (t->joinable()) t->join();
    p->threads = 0;
}

void ReleaseSound(videoplayerinfo *p) {
    if (!p->sound) return;
    audiochannelinfo *c = GetAudioChannelRecord(p->bus);
    if (c == p->channel && c && c->mode == kChannelModeVideo) {
        ksos_DetachChannelByIndex(uint32_t(p->bus));
        ResetAudioChannel(c);
    }
    p->sound = false;
    p->bus = -1;
    p->channel = nullptr;
}

// Claims a bus for the soundtrack; false: the video plays silent.
bool AttachSound(videoplayerinfo *p, int32_t channel, uint32_t volume) {
    if (!p->soundallowed || !p->info.audiochannels || p->info.audiorate == 0) return false;
    if (EnsureAudioOpen(0, 1) != 0 || GetAudioAdapter()) return false;
    int32_t bus = channel;
    audiochannelinfo *c = nullptr;
    if (FindFreeAudioChannel(kChannelModeVideo, p->id, &bus, &c) != 0) return false;
    p->ring.assign(size_t(kRingFrames) * 2, 0);
    p->soundgate = 0;
    p->written = 0, p->consumed = 0, p->discard = 0, p->soundclock = 0;
    p->blockstart = 0, p->blocklength = 0, p->blocktime = 0;
    const ksos_audioringsource source{RenderSound, p, p->info.audiorate};
    if (ksos_AttachChannelRing(uint32_t(bus), &source, volume, 128) != 0) {
        ResetAudioChannel(c);
        return false;
    }
    c->volume = volume;
    p->bus = bus, p->channel = c, p->sound = true;
    ksos_StartChannel(uint32_t(bus));
    return true;
}

bool AllocSlots(videoplayerinfo *p) {
    const size_t n = size_t(p->width) * p->height;
    try {
        for (frameslot &s : p->slots) s.pixels.assign(n, 0), s.due = 0, s.time = 0;
        p->decoded.resize(size_t(p->info.width) * p->info.height);
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

namespace {

// The player of an open decoder (closed when the player cannot be made).
int MakePlayer(const videodriverinfo &driver, const videoopeninfo *info, videoplayerinfo **player) {
    auto *p = new (std::nothrow) videoplayerinfo();
    if (!p) {
        videodriverinfo copy = driver;
        CloseVideoDriver(&copy);
        return ERR_MEM;
    }
    p->driver = driver;
    p->info = *info;
    p->width = int32_t(info->width), p->height = int32_t(info->height);
    p->soundbuffer.resize(kSoundBufferBytes);
    *player = p;
    return 0;
}

} // namespace

int OpenVideoPlayer(const char *file, const char *loaders, const char *adapter, videoplayerinfo **player,
                    videoopeninfo *info, uint32_t *loaderkind) {
    *player = nullptr;
    loaderlistinfo list;
    InitLoaderList(&list, loaders, PLUGINCAPS_VIDEO, 1);
    videodriverinfo driver{};
    int found = 0;
    for (int entry; !found && (entry = NextLoader(&list)) != LOADER_END;) {
        const uint32_t kind = entry == LOADER_INBUILT        ? uint32_t{VIDEODRIVER_INBUILT}
                              : entry == LOADER_NATIVE_TOKEN ? VIDEODRIVER_NATIVE
                                                             : 0u;
        if (!kind) continue; // video plugins are not offered yet
        const int err = OpenVideoDriver(kind, file, adapter, &driver, info);
        if (err == ERR_MEM) return err;
        if (err == 0) {
            found = 1;
            *loaderkind = kind == VIDEODRIVER_INBUILT ? VIDEOLOADER_INBUILT : VIDEOLOADER_NATIVE;
        }
    }
    if (!found) {
        SetErrorString(file);
        return FileCanBeOpened(file, adapter) ? ERR_LOADVIDEO : ERR_READFILE;
    }
    return MakePlayer(driver, info, player);
}

int OpenVideoPlayerWith(const videodecoderops *ops, const char *file, videoplayerinfo **player,
                        videoopeninfo *info) {
    *player = nullptr;
    videodriverinfo driver{};
    const int err = OpenVideoDriverWith(ops, file, &driver, info);
    if (err == -1) {
        SetErrorString(file);
        return ERR_LOADVIDEO;
    }
    return err ? err : MakePlayer(driver, info, player);
}

void CloseVideoPlayer(videoplayerinfo *p) {
    if (!p) return;
    StopVideoPlayer(p);
    // For the benchmarks: what the last playback showed and dropped.
    if (std::getenv("KS_VIDEO_STATS"))
        std::fprintf(stderr, "video: %u decoded, %u shown, %u dropped\n", p->decodedcount.load(),
                     p->deliveredcount.load(), p->droppedcount.load());
    CloseVideoDriver(&p->driver);
    delete p;
}

int StartVideoPlayer(videoplayerinfo *p, const videotargetinfo &target, int32_t x, int32_t y, int32_t width,
                     int32_t height, uint32_t volume, int32_t channel, ksidinfo id) {
    if (p->running) StopVideoPlayer(p);
    {
        std::lock_guard<std::mutex> hold(p->displaylock);
        p->x = x, p->y = y, p->width = std::max(1, width), p->height = std::max(1, height);
        p->target = target;
        p->shown.clear();
    }
    p->id = id;
    if (p->pendingstart >= 0) {
        Rewind(p);
        const uint32_t at = uint32_t(p->pendingstart);
        p->pendingstart = -1;
        if (at && SeekVideoDriver(&p->driver, at) != 0) return ERR_SEEKRANGE;
    } else if (p->rewindbeforeplay) {
        Rewind(p);
    }
    p->rewindbeforeplay = false;
    p->rewindbeforegrab = true;
    p->volume = volume;
    AttachSound(p, channel, volume);
    p->stop = false;
    p->paused = 0, p->ackvideo = p->ackrefresh = p->ackdemux = 0;
    p->seekrequest = 0, p->videoseek = 0, p->audioseek = 0;
    p->streamended = 0, p->endreported = 0, p->displaying = 0, p->videobusy = 0;
    p->videoclock = 0, p->curpts = 0, p->drift = 0, p->lastshowntime = 0;
    p->lastpts = -10000.0, p->lastdelay = 0, p->frametimer = Now();
    p->skipfactor = 1.0, p->skipcounter = 0;
    p->ringcount = p->readindex = p->writeindex = 0;
    p->deliveredcount = 0, p->droppedcount = 0;
    if (!AllocSlots(p)) {
        ReleaseSound(p);
        return ERR_MEM;
    }
    try {
        p->video = std::thread(VideoThread, p);
        if (p->sound) p->audio = std::thread(AudioThread, p);
        p->demux = std::thread(DemuxThread, p);
        p->refresh = std::thread(RefreshThread, p);
    } catch (...) {
        p->running = true;
        StopVideoPlayer(p);
        return ERR_THREAD;
    }
    p->threads = p->sound ? 4 : 3;
    p->running = true;
    return 0;
}

void StopVideoPlayer(videoplayerinfo *p) {
    if (!p->running) return;
    p->stopposition = GetVideoPositionMs(p);
    JoinThreads(p);
    ReleaseSound(p);
    ClearQueue(p, p->audioqueue);
    ClearQueue(p, p->videoqueue);
    for (frameslot &s : p->slots) std::vector<uint32_t>().swap(s.pixels);
    p->running = false;
    p->paused = 0;
    p->rewindbeforeplay = true;
    std::lock_guard<std::mutex> hold(p->displaylock);
    p->target = {};
    p->suspended = 0;
}

void PauseVideoPlayer(videoplayerinfo *p) {
    if (!p->running || p->paused) return;
    p->ackvideo = p->ackrefresh = p->ackdemux = 0;
    p->paused = 1;
    // The video thread acknowledges between pictures; once the stream has ended with nothing left
    // it may wait for a packet that never comes, which counts as acknowledged. A deadline keeps a
    // thread that cannot answer from hanging the script.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        bool idle;
        {
            std::lock_guard<std::mutex> hold(p->videoqueue.lock);
            idle = p->streamended && p->videoqueue.items.empty();
        }
        if ((p->ackvideo || idle) && p->ackrefresh && (p->ackdemux || p->streamended)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ResumeVideoPlayer(videoplayerinfo *p) {
    if (!p->running || !p->paused) return;
    {
        std::lock_guard<std::mutex> render(p->rendermutex);
        const double now = Now();
        p->frametimer += (p->drift + now) - p->curpts;
        p->drift = p->curpts - now;
        // Frames that waited in the ring keep their distance to the clock.
        std::lock_guard<std::mutex> ring(p->ringlock);
        for (frameslot &s : p->slots) s.due = s.due > 0 ? s.due + ((p->drift + now) - p->curpts) : s.due;
    }
    p->paused = 0;
    Wake(p);
}

namespace {

// Decodes from the decoder's position until a picture is complete (sound is dropped): 0, or -1 at
// the end.
int DecodeOnePicture(videoplayerinfo *p, uint32_t *into, double *time) {
    for (;;) {
        videopacketinfo packet{};
        const int got = NextVideoPacket(&p->driver, &packet);
        if (got == -1) return -1;
        if (got < 0) continue;
        int complete = 1;
        if (packet.stream == 0)
            complete = DecodeVideoPicture(&p->driver, packet.data, into, int32_t(p->info.width) * 4, time);
        FreeVideoPacket(&p->driver, packet.data);
        if (complete == 0) {
            p->decodedcount++;
            return 0;
        }
    }
}

} // namespace

int SeekVideoPlayer(videoplayerinfo *p, uint32_t ms) {
    if (!p->running) {
        p->pendingstart = ms;
        p->stopposition = ms;
        p->rewindbeforeplay = false;
        return 0;
    }
    const bool held = p->paused || p->endreported;
    if (!held) {
        // A seek in progress finishes first.
        while ((p->seekrequest || p->videoseek || p->audioseek) && !p->streamended && !p->stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        p->seektarget = ms;
        p->videoseek = 1;
        if (p->sound) p->audioseek = 1;
        p->seekrequest = 1;
        return 0;
    }
    // Paused or ended: the threads are idle; the picture at ms is shown at once.
    if (SeekVideoDriver(&p->driver, ms) != 0) return ERR_SEEKRANGE;
    FlushVideoDriverPictures(&p->driver);
    FlushVideoDriverSound(&p->driver);
    double t = ms / 1000.0;
    if (DecodeOnePicture(p, p->decoded.data(), &t) == 0) {
        std::vector<uint32_t> frame(size_t(p->width) * p->height);
        StorePicture(p->decoded.data(), int32_t(p->info.width), int32_t(p->info.height), frame.data(),
                     p->width, p->height);
        Deliver(p, frame.data(), 0);
    }
    p->curpts = t;
    if (p->paused) {
        // Playing on from here: the demultiplexer seeks again once resumed, dropping what it read.
        p->seektarget = ms;
        p->videoseek = 1;
        if (p->sound) p->audioseek = 1;
        p->seekrequest = 1;
        std::lock_guard<std::mutex> hold(p->clocklock);
        p->soundclock = t;
    } else {
        p->endposition = ms;
        p->pendingstart = ms;
    }
    return 0;
}

void SetVideoPlayerRect(videoplayerinfo *p, int32_t x, int32_t y, int32_t width, int32_t height) {
    width = std::max(1, width), height = std::max(1, height);
    if (!p->running) {
        std::lock_guard<std::mutex> hold(p->displaylock);
        p->x = x, p->y = y, p->width = width, p->height = height;
        return;
    }
    std::lock_guard<std::mutex> render(p->rendermutex);
    std::lock_guard<std::mutex> hold(p->displaylock);
    p->x = x, p->y = y;
    if (width == p->width && height == p->height) return;
    std::lock_guard<std::mutex> ring(p->ringlock);
    // Frames waiting at the old size are dropped.
    p->ringcount = 0, p->readindex = p->writeindex = 0;
    p->ringgeneration++;
    p->width = width, p->height = height;
    for (frameslot &s : p->slots) s.pixels.assign(size_t(width) * height, 0);
    if (!p->shown.empty()) {
        std::vector<uint32_t> scaled(size_t(width) * height);
        StorePicture(p->shown.data(), p->shownwidth, p->shownheight, scaled.data(), width, height);
        p->shown.swap(scaled);
        p->shownwidth = width, p->shownheight = height;
    }
    p->ringsignal.notify_all();
}

void GetVideoPlayerRect(videoplayerinfo *p, int32_t *x, int32_t *y, int32_t *width, int32_t *height) {
    std::lock_guard<std::mutex> hold(p->displaylock);
    *x = p->x, *y = p->y, *width = p->width, *height = p->height;
}

void SetVideoPlayerVolume(videoplayerinfo *p, uint32_t volume) {
    p->volume = volume;
    if (p->sound) ksos_SetChannelVolume(uint32_t(p->bus), volume);
}

void SetVideoPlayerSound(videoplayerinfo *p, int on) { p->soundallowed = on != 0; }

void SetVideoPlayerSuspended(videoplayerinfo *p, int suspended) {
    std::lock_guard<std::mutex> hold(p->displaylock);
    p->suspended = suspended;
}

void RedeliverVideoFrame(videoplayerinfo *p) {
    std::lock_guard<std::mutex> hold(p->displaylock);
    if (p->suspended || p->shown.empty() || !p->target.deliver) return;
    if (p->shownwidth != p->width || p->shownheight != p->height) return;
    p->target.deliver(p->target.record, p, p->shown.data(), p->x, p->y, p->width, p->height, p->width, 0);
}

int GrabVideoFrame(videoplayerinfo *p, uint32_t position, int mode, int keep, const uint32_t **pixels,
                   int32_t *width, int32_t *height, int32_t *stride) {
    *pixels = nullptr;
    const int64_t index = mode == 0 ? int64_t(position) : 0;
    if (p->rewindbeforegrab || (mode == 0 && index < p->grabcount && index != p->lastgrab) || mode == 1) {
        Rewind(p);
        p->grabcount = 0;
        p->lastgrab = -1;
        p->rewindbeforegrab = false;
    }
    try {
        p->grab.resize(size_t(p->info.width) * p->info.height);
    } catch (...) {
        return ERR_MEM;
    }
    if (mode == 1) {
        if (position && SeekVideoDriver(&p->driver, position) != 0) return ERR_SEEKRANGE;
    } else if (index == p->lastgrab) {
        *pixels = p->grab.data();
        *width = int32_t(p->info.width), *height = int32_t(p->info.height), *stride = *width;
        return 0;
    }
    for (;;) {
        double t = 0;
        if (DecodeOnePicture(p, p->grab.data(), &t) != 0) {
            p->rewindbeforegrab = true;
            return ERR_VIDEOFRAME;
        }
        const int64_t count = p->grabcount++;
        if (mode == 1 || count == index) break;
    }
    p->lastgrab = mode == 0 ? index : -1;
    if (mode == 1) p->rewindbeforegrab = true;
    if (!keep) p->rewindbeforeplay = true;
    *pixels = p->grab.data();
    *width = int32_t(p->info.width), *height = int32_t(p->info.height), *stride = *width;
    return 0;
}

void RewindVideoPlayer(videoplayerinfo *p) {
    Rewind(p);
    p->grabcount = 0, p->lastgrab = -1;
    p->rewindbeforegrab = false, p->rewindbeforeplay = false;
    p->pendingstart = -1;
}

uint32_t GetVideoPositionMs(videoplayerinfo *p) {
    if (!p->running) return p->stopposition;
    if (p->endreported) return p->endposition;
    return ClockMs(p);
}

uint32_t GetVideoFrameCount(videoplayerinfo *p) { return GetVideoDriverFrames(&p->driver); }
const char *GetVideoFormatName(videoplayerinfo *p) { return GetVideoDriverFormat(&p->driver); }
int IsVideoPlayerRunning(videoplayerinfo *p) { return p->running; }
int IsVideoPlayerPaused(videoplayerinfo *p) { return p->paused; }
videodriverinfo *GetVideoPlayerDriver(videoplayerinfo *p) { return &p->driver; }
const videoopeninfo *GetVideoPlayerInfo(videoplayerinfo *p) { return &p->info; }

void GetVideoPlayerStats(videoplayerinfo *p, videoplayerstats *s) {
    s->decoded = p->decodedcount, s->delivered = p->deliveredcount, s->dropped = p->droppedcount;
    s->skipfactor = p->skipfactor, s->threads = p->threads;
}

void ObserveVideoSound(videosoundhook hook, void *user) {
    g_soundHookUser = user;
    g_soundHook = hook;
}
