// The decoder-driven player: open through the loader list, grabs, and the four playback threads.
#include "media/video/videoplayer.h"

#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/plugins/pluginabi.h"
#include "gfx/picture/loader.h"
#include "media/sound/channels.h"
#include "media/sound/videosound.h"
#include "platform/os/ksos.h"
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
constexpr uint32_t kRingFrames = 16384; // frames of decoded sound ahead of the channel
constexpr uint32_t kSegments = 32;      // blocks the channel was filled with, newest last
constexpr auto kPoll = std::chrono::milliseconds(10);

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

// One fill of the soundtrack's channel: from track frame start on, real frames of the ring from
// ringstart, then silence.
struct soundsegment {
    uint64_t trackstart = 0, ringstart = 0;
    uint32_t real = 0;
};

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

    // Soundtrack: the audio thread decodes into a ring of frames (as the track has channels) and
    // fills the soundtrack's channel from it; the output takes the filled blocks at its own pace.
    // The sound's clock is the time of the frames the output took last, moving on through them with
    // the wall clock from when they were taken, so that it follows the device's own pace (a device
    // a little faster or slower than the wall clock takes the pictures with it).
    bool sound = false;       // a channel plays the soundtrack
    bool soundallowed = true; // the soundtrack may play (the sound library's switches)
    videoaudioringinfo *soundring = nullptr;
    std::vector<int16_t> ring;
    // Under clocklock (the audio thread writes; the clock's readers read).
    std::mutex clocklock;
    uint64_t written = 0, consumed = 0, discard = 0; // ring frames: decoded, filled, dropped by a seek
    double soundclock = 0;                           // time of the sound at written
    soundsegment segments[kSegments];
    uint32_t segmentcount = 0, segmenthead = 0; // segmenthead: where the next goes
    uint64_t filled = 0;                        // track frames handed to the channel
    uint64_t taken = 0, takenbefore = 0;        // track frames the output had taken, now and before
    double takentime = 0;                       // when taken was seen to change
    std::atomic<uint32_t> volume{64};
    std::vector<uint8_t> soundbuffer;
    std::atomic<int> soundgate{0}; // the channel gets sound only once the first picture is shown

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
    const char *loadername = ""; // the loader's name (a plugin's module name lives as long as the plugin)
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

// The ring frame the output reached at track frame t (clocklock held).
uint64_t RingFrameAt(const videoplayerinfo *p, uint64_t t) {
    uint64_t at = p->discard;
    for (uint32_t i = 0; i < p->segmentcount; i++) {
        const soundsegment &s = p->segments[(p->segmenthead + kSegments - p->segmentcount + i) % kSegments];
        if (i == 0 || s.trackstart <= t)
            at = s.ringstart + std::min<uint64_t>(s.real, t - std::min(t, s.trackstart));
    }
    return std::max(at, p->discard);
}

// Notes when the output took more of the track (clocklock held).
void NoteTaken(videoplayerinfo *p, double now) {
    const uint64_t taken = VideoSoundtrackFramesTaken(p->soundring);
    if (taken == p->taken) return;
    p->takenbefore = p->taken, p->taken = taken;
    p->takentime = now;
}

double SoundPosition(videoplayerinfo *p) {
    std::lock_guard<std::mutex> hold(p->clocklock);
    const double now = Now();
    NoteTaken(p, now);
    const uint64_t from = std::min(RingFrameAt(p, p->takenbefore), p->written);
    const uint64_t to = std::min(RingFrameAt(p, p->taken), p->written);
    const double rate = p->info.audiorate;
    const double into = std::min(std::max(0.0, now - p->takentime), double(to - std::min(to, from)) / rate);
    return p->soundclock - double(p->written - from) / rate + into;
}

// The channel's fill, on the audio thread: the decoded frames that are there, silence after them.
// While paused or before the first picture it gives nothing: the output plays its own silence
// meanwhile, and the sound goes on at once when the pictures do.
int FillSoundtrack(void *player, uint8_t *destination, uint32_t length) {
    auto *p = static_cast<videoplayerinfo *>(player);
    if (p->stop) return -1;
    if (p->paused || !p->soundgate.load(std::memory_order_acquire)) return 1;
    const uint32_t channels = p->info.audiochannels;
    const uint32_t frames = length / (2 * channels);
    std::lock_guard<std::mutex> hold(p->clocklock);
    const uint32_t n = uint32_t(std::min<uint64_t>(frames, p->written - p->consumed));
    auto *out = reinterpret_cast<int16_t *>(destination);
    for (uint32_t i = 0; i < n;) {
        const uint32_t at = uint32_t((p->consumed + i) % kRingFrames);
        const uint32_t run = std::min(n - i, kRingFrames - at);
        std::memcpy(out + size_t(i) * channels, p->ring.data() + size_t(at) * channels,
                    size_t(run) * channels * 2);
        i += run;
    }
    std::memset(destination + size_t(n) * channels * 2, 0, length - size_t(n) * channels * 2);
    p->segments[p->segmenthead] = soundsegment{p->filled, p->consumed, n};
    p->segmenthead = (p->segmenthead + 1) % kSegments;
    p->segmentcount = std::min(p->segmentcount + 1, kSegments);
    p->filled += frames;
    p->consumed += n;
    return 0;
}

// One step of the channel's feed: 0, or -1 when the feed ended (a stop).
int FeedStep(videoplayerinfo *p) {
    const int got = FeedVideoSoundtrack(p->soundring);
    std::lock_guard<std::mutex> hold(p->clocklock);
    NoteTaken(p, Now());
    return got < 0 ? -1 : 0;
}

uint64_t SoundRoom(videoplayerinfo *p) {
    std::lock_guard<std::mutex> hold(p->clocklock);
    return kRingFrames - (p->written - p->consumed);
}

// Writes decoded 16-bit sound into the ring, feeding the channel while it is full; false when
// stopping.
bool WriteSound(videoplayerinfo *p, const int16_t *samples, uint32_t frames) {
    const uint32_t channels = p->info.audiochannels;
    while (frames) {
        const uint64_t room = SoundRoom(p);
        if (room == 0) {
            if (FeedStep(p) < 0) return false;
            continue;
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(room, frames));
        std::lock_guard<std::mutex> hold(p->clocklock);
        for (uint32_t i = 0; i < n;) {
            const uint32_t at = uint32_t((p->written + i) % kRingFrames);
            const uint32_t run = std::min(n - i, kRingFrames - at);
            std::memcpy(p->ring.data() + size_t(at) * channels, samples + size_t(i) * channels,
                        size_t(run) * channels * 2);
            i += run;
        }
        p->written += n;
        p->soundclock += double(n) / p->info.audiorate;
        samples += size_t(n) * channels;
        frames -= n;
    }
    return true;
}

// Takes the next packet without waiting: false when there is none.
bool TakePacket(packetqueue &q, queueditem *out) {
    std::lock_guard<std::mutex> hold(q.lock);
    if (q.items.empty()) return false;
    *out = q.items.front();
    q.items.pop_front();
    q.bytes -= out->size;
    return true;
}

// Decodes one packet into the ring (false when stopping). After a seek the decoder drops the sound
// before the target, also within the first packet: the first sound it gives is at the target or at
// its packet's stamp, whichever is later.
bool DecodeSoundPacket(videoplayerinfo *p, const queueditem &item, double *sought) {
    const uint32_t framebytes = p->info.audiochannels * 2;
    if (item.flush) {
        FlushVideoDriverSound(&p->driver);
        std::lock_guard<std::mutex> hold(p->clocklock);
        p->discard = p->consumed = p->written;
        p->soundclock = -1.0; // set by the next packet's time stamp
        p->audioseek = 2;
        *sought = p->seektarget / 1000.0;
        return true;
    }
    if (item.time >= 0) {
        std::lock_guard<std::mutex> hold(p->clocklock);
        // A stamp sets the clock of the sound that follows what the ring holds.
        if (p->soundclock < 0 || std::fabs(p->soundclock - item.time) > 0.1) p->soundclock = item.time;
    }
    bool going = true;
    for (uint32_t produced = 0, finished = 0; !finished && going && !p->stop;) {
        DecodeVideoSound(&p->driver, item.data, p->soundbuffer.data(), kSoundBufferBytes, &produced,
                         &finished);
        if (produced >= framebytes && *sought >= 0) {
            std::lock_guard<std::mutex> hold(p->clocklock);
            p->soundclock = std::max(p->soundclock, *sought);
            *sought = -1.0;
        }
        if (produced >= framebytes)
            going = WriteSound(p, reinterpret_cast<const int16_t *>(p->soundbuffer.data()),
                               produced / framebytes);
        if (produced) p->audioseek = p->audioseek == 2 ? 0 : p->audioseek.load();
    }
    FreeVideoPacket(&p->driver, item.data);
    return going && !p->stop;
}

// Decodes while the ring has room for a packet's worth and feeds the channel; the feed paces the
// thread (it waits a millisecond when the channel has no room).
void AudioThread(videoplayerinfo *p) {
    double sought = -1.0;
    while (!p->stop) {
        queueditem item{};
        if (!p->paused && SoundRoom(p) >= kRingFrames / 4 && TakePacket(p->audioqueue, &item) &&
            !DecodeSoundPacket(p, item, &sought))
            break;
        if (FeedStep(p) < 0) break;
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
        // At the source size the decoded picture becomes the slot's (the slot's old buffer is the
        // next decode's); else it is scaled into the slot.
        if (sw == p->width && sh == p->height && slot.pixels.size() == p->decoded.size())
            slot.pixels.swap(p->decoded);
        else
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

// Hands pixels (or, when NULL, the slot's, read under the lock that a resize takes) to the target;
// they are kept as the frame shown last. A slot's buffer itself becomes that frame (the slot gets
// the previous one), so that no frame is copied for it.
void Deliver(videoplayerinfo *p, const uint32_t *pixels, int queued, frameslot *slot = nullptr) {
    std::lock_guard<std::mutex> hold(p->displaylock);
    if (p->suspended) return;
    const size_t n = size_t(p->width) * p->height;
    if (slot) {
        if (slot->pixels.size() != n) return;
        p->shown.swap(slot->pixels);
        if (slot->pixels.size() != n) slot->pixels.assign(n, 0);
    } else {
        p->shown.assign(pixels, pixels + n);
    }
    p->shownwidth = p->width, p->shownheight = p->height;
    if (p->target.deliver)
        p->target.deliver(p->target.record, p, p->shown.data(), p->x, p->y, p->width, p->height, p->width,
                          queued);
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

// Main thread, once the audio thread ended.
void ReleaseSound(videoplayerinfo *p) {
    FreeVideoAudioRing(p->soundring);
    p->soundring = nullptr;
    p->sound = false;
}

// Claims a channel for the soundtrack (on the platform mixer or an audio adapter); false: the
// video plays silent.
bool AttachSound(videoplayerinfo *p, int32_t channel, uint32_t volume) {
    if (!p->soundallowed || !p->info.audiochannels || p->info.audiorate == 0) return false;
    if (EnsureAudioOpen(0, 1) != 0) return false;
    p->ring.assign(size_t(kRingFrames) * p->info.audiochannels, 0);
    p->soundgate = 0;
    p->written = p->consumed = p->discard = 0, p->soundclock = 0;
    p->segmentcount = p->segmenthead = 0;
    p->filled = p->taken = p->takenbefore = 0, p->takentime = 0;
    const videosoundtrackinfo track{p->id,          channel, p->info.audiorate, p->info.audiochannels, volume,
                                    FillSoundtrack, p};
    if (AllocVideoAudioChannel(&track, &p->soundring) != 0) return false;
    p->sound = true;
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
    const char *loadername = nullptr;
    for (int entry; !found && (entry = NextLoader(&list)) != LOADER_END;) {
        int err = -1;
        if (entry == LOADER_PLUGIN) {
            err = OpenPluginVideoDriver(list.current, file, adapter, &driver, info);
            if (err == 0) *loaderkind = VIDEOLOADER_PLUGIN, loadername = list.current->modulename;
        } else if (entry == LOADER_INBUILT || entry == LOADER_NATIVE_TOKEN) {
            const bool inbuilt = entry == LOADER_INBUILT;
            err = OpenVideoDriver(inbuilt ? VIDEODRIVER_INBUILT : VIDEODRIVER_NATIVE, file, adapter, &driver,
                                  info);
            if (err == 0) {
                *loaderkind = inbuilt ? VIDEOLOADER_INBUILT : VIDEOLOADER_NATIVE;
                loadername = inbuilt ? "inbuilt" : "native";
            }
        }
        if (err == ERR_MEM) return err;
        found = err == 0;
    }
    if (!found) {
        SetErrorString(file);
        return FileCanBeOpened(file, adapter) ? ERR_LOADVIDEO : ERR_READFILE;
    }
    const int err = MakePlayer(driver, info, player);
    if (err == 0) (*player)->loadername = loadername ? loadername : "";
    return err;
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
    if (p->sound) SetVideoChannelVolume(p->soundring, int32_t(volume));
}

void SetVideoPlayerSound(videoplayerinfo *p, int on) { p->soundallowed = on != 0; }

void SetVideoPlayerId(videoplayerinfo *p, ksidinfo id) {
    p->id = id;
    if (p->sound) SetVideoChannelObject(p->soundring, id);
}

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
const char *GetVideoLoaderName(videoplayerinfo *p) { return p->loadername; }
int IsVideoPlayerRunning(videoplayerinfo *p) { return p->running; }
int IsVideoPlayerPaused(videoplayerinfo *p) { return p->paused; }
videodriverinfo *GetVideoPlayerDriver(videoplayerinfo *p) { return &p->driver; }
const videoopeninfo *GetVideoPlayerInfo(videoplayerinfo *p) { return &p->info; }

void GetVideoPlayerStats(videoplayerinfo *p, videoplayerstats *s) {
    s->decoded = p->decodedcount, s->delivered = p->deliveredcount, s->dropped = p->droppedcount;
    s->skipfactor = p->skipfactor, s->threads = p->threads;
}

std::vector<uint32_t> GetVideoPlayerShownFrame(videoplayerinfo *p, int32_t *width, int32_t *height) {
    std::lock_guard<std::mutex> hold(p->displaylock);
    *width = p->shownwidth, *height = p->shownheight;
    return p->shown;
}
