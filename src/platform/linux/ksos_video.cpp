// The video decoder over FFmpeg: libavformat reads the container through the caller's callbacks,
// libavcodec decodes (with its own frame threads), libswscale turns pictures into the platform's
// 32-bit pixels with the stream's colour description, and libswresample turns sound into 16-bit
// interleaved PCM. At the end of the file both decoders are drained: the reader hands out drain
// packets until each decoder has delivered what it held, so every picture is shown.
#include "platform/os/ksos_video.h"

#include "platform/linux/ksos_ffmpeg.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// What a drain packet counts against the reader's queue limits, so only a few wait at a time.
constexpr uint32_t kDrainPacketSize = 65536;

} // namespace

// One unit of work passed from ksos_NextMoviePacket to a decode function: stream 0 goes to
// ksos_DecodeMoviePicture and 1 to ksos_DecodeMovieSound. It owns its AVPacket, and both are
// released by ksos_FreeMoviePacket.
struct ksos_moviepacket {
    AVPacket *packet; // NULL: a drain packet
    uint32_t stream;
    // One sound packet can hold several frames, so the same packet is passed in repeatedly; this
    // flag keeps it from being sent to the decoder twice.
    int sent; // sound: the packet went to the decoder
};

// The state is divided between the reader, the picture side and the sound side. What crosses
// between them is atomic: the picture side sets videodrained for the reader, and a seek sets
// dropbefore for both decoders.
struct ksos_movie {
    const ffmpegapi *ff;
    ffmpegfileinput input; // the file layer's calls and the position in it
    AVIOContext *avio;
    AVFormatContext *format;
    int videostream, audiostream;
    AVCodecContext *video, *audio;
    AVFrame *picture, *sound; // owned by the picture and the sound side
    SwsContext *sws;          // picture side
    SwrContext *swr;          // sound side
    // The input layout swr was built for; PrepareResampler compares each frame with it.
    int swrformat, swrrate, swrchannels;
    int videodrainsent, audiodrainsent; // the decoder was told the end (its own side)
    std::atomic<int> videodrained, audiodrained, demuxed;
    int audiodrainissued;           // the reader's side
    std::atomic<double> dropbefore; // seconds: pictures and sound before it are dropped after a seek
    // StreamTime subtracts it and ksos_SeekMovie adds it back, so callers see times counted from
    // zero.
    double start;                   // the container's start time in seconds
    uint32_t width, height, channels, rate, frames;
    double frameduration;
    char name[128];
};

namespace {

// Turns a stream timestamp into seconds from the start of the movie. With a time base of 1/90000
// and a start of 0.5, ts 180000 gives 2.0 - 0.5 = 1.5. As -1 means unknown, a time slightly before
// the start becomes 0 instead of a negative number.
double StreamTime(const ksos_movie *m, int stream, int64_t ts) {
    if (ts == AV_NOPTS_VALUE) return -1.0;
    const AVRational tb = m->format->streams[stream]->time_base;
    if (tb.den <= 0) return -1.0;
    const double t = double(ts) * tb.num / tb.den - m->start;
    return t < 0 ? 0.0 : t;
}

AVCodecContext *OpenCodec(const ffmpegapi &ff, const AVStream *st, int threads) {
    const AVCodec *decoder = ff.avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return nullptr;
    AVCodecContext *c = ff.avcodec_alloc_context3(decoder);
    if (!c) return nullptr;
    if (ff.avcodec_parameters_to_context(c, st->codecpar) < 0) {
        ff.avcodec_free_context(&c);
        return nullptr;
    }
    // 0 lets FFmpeg choose the number of threads; Open passes 0 for pictures and 1 for sound.
    c->thread_count = threads;
    c->pkt_timebase = st->time_base;
    // Freeing the context also sets c to null, so a failed open returns null below.
    if (ff.avcodec_open2(c, decoder, nullptr) < 0) ff.avcodec_free_context(&c);
    return c;
}

// Must cope with a half-opened movie, since Open returns at its first failure without cleaning up.
// The container goes before the AVIOContext it reads through.
void Close(ksos_movie *m) {
    const ffmpegapi &ff = *m->ff;
    ff.sws_freeContext(m->sws);
    ff.swr_free(&m->swr);
    ff.av_frame_free(&m->picture);
    ff.av_frame_free(&m->sound);
    ff.avcodec_free_context(&m->video);
    ff.avcodec_free_context(&m->audio);
    if (m->format) ff.avformat_close_input(&m->format);
    // avio_context_free does not free the buffer. It is taken from the context because FFmpeg may
    // have replaced the one first given to it.
    if (m->avio) ff.av_freep(&m->avio->buffer);
    ff.avio_context_free(&m->avio);
}

// Fills the movie and info, returning 0, -1 for a file that can't be played, or a positive error
// code. Whatever was allocated before a failure is left for ksos_CloseMovie.
int Open(ksos_movie *m, int (*checksize)(int32_t, int32_t), ksos_movieinfo *info) {
    const ffmpegapi &ff = *m->ff;
    if (m->input.io.seek(m->input.io.handle, 0) < 0) return -1;
    if (int err = ksos_OpenFfmpegFile(ff, &m->input, &m->avio, &m->format)) return err < 0 ? -1 : err;
    m->videostream = ff.av_find_best_stream(m->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m->videostream < 0) return -1;
    const AVStream *vs = m->format->streams[m->videostream];
    // Cover pictures of sound files are no video.
    if (vs->disposition & AV_DISPOSITION_ATTACHED_PIC) return -1;
    const int w = vs->codecpar->width, h = vs->codecpar->height;
    if (w <= 0 || h <= 0 || checksize(w, h) != 0) return -1;
    if (!(m->video = OpenCodec(ff, vs, 0))) return -1;
    // Naming the picture stream as related makes FFmpeg prefer sound from the same program.
    m->audiostream = ff.av_find_best_stream(m->format, AVMEDIA_TYPE_AUDIO, -1, m->videostream, nullptr, 0);
    if (m->audiostream >= 0) {
        const AVStream *as = m->format->streams[m->audiostream];
        const int rate = as->codecpar->sample_rate, channels = as->codecpar->ch_layout.nb_channels;
        // The limit of 64 channels matches the plane array in ksos_DecodeMovieSound. Sound that
        // fails here or in OpenCodec leaves a silent movie and does not fail the open.
        if (rate > 0 && rate <= 384000 && channels > 0 && channels <= 64) m->audio = OpenCodec(ff, as, 1);
        if (!m->audio)
            m->audiostream = -1;
        else {
            m->rate = uint32_t(rate);
            // Mono stays mono and anything else is mixed to stereo, so six channels become two.
            m->channels = channels == 1 ? 1 : 2;
        }
    }
    if (!(m->picture = ff.av_frame_alloc()) || !(m->sound = ff.av_frame_alloc())) return ERR_MEM;
    m->start = m->format->start_time != AV_NOPTS_VALUE ? double(m->format->start_time) / AV_TIME_BASE : 0.0;
    m->width = uint32_t(w), m->height = uint32_t(h);
    double seconds = 0;
    if (m->format->duration != AV_NOPTS_VALUE && m->format->duration > 0)
        seconds = double(m->format->duration) / AV_TIME_BASE;
    else if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0 && vs->time_base.den > 0)
        seconds = double(vs->duration) * vs->time_base.num / vs->time_base.den;
    AVRational rate =
        vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    const double fps = rate.num > 0 && rate.den > 0 ? double(rate.num) / rate.den : 0.0;
    // The container's own count is preferred; otherwise it is estimated, so 10 seconds at 29.97
    // frames a second give 300. With neither, the count stays 0.
    if (vs->nb_frames > 0 && vs->nb_frames < 0x7FFFFFFF)
        m->frames = uint32_t(vs->nb_frames);
    else if (fps > 0 && seconds > 0 && seconds * fps < 2e9)
        m->frames = uint32_t(std::lround(seconds * fps));
    const char *name =
        m->format->iformat->long_name ? m->format->iformat->long_name : m->format->iformat->name;
    // The movie was zeroed when constructed, so the last byte, which is not written here, ends a
    // truncated name.
    std::strncpy(m->name, name ? name : "", sizeof(m->name) - 1);
    info->width = m->width, info->height = m->height;
    // Milliseconds, held at the largest 32-bit value when the length would not fit.
    info->duration = seconds * 1000 < 4e9 ? uint32_t(seconds * 1000) : 0xFFFFFFFFu;
    info->audiorate = m->rate, info->audiochannels = m->channels;
    info->seekable = m->input.io.size(m->input.io.handle) >= 0 && (m->avio->seekable & AVIO_SEEKABLE_NORMAL);
    info->frameduration = m->frameduration = fps > 0 ? 1.0 / fps : 0.0;
    info->frames = m->frames;
    return 0;
}

// Takes over the AVPacket on success; on null the caller still owns it and must free it.
ksos_moviepacket *NewPacket(uint32_t stream, AVPacket *packet) {
    auto *p = static_cast<ksos_moviepacket *>(ksos_AllocMem(sizeof(ksos_moviepacket), 1));
    if (!p) return nullptr;
    p->packet = packet, p->stream = stream;
    return p;
}

// The converter for the picture, made anew when its layout changes, with its colour description.
bool PrepareScaler(ksos_movie *m, const AVFrame *f) {
    const ffmpegapi &ff = *m->ff;
    // Returns the old context if the layout is unchanged, else frees it and makes another, so the
    // result must replace m->sws. The output keeps the size found at opening, even if later
    // pictures differ.
    m->sws = ff.sws_getCachedContext(m->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                     int(m->width), int(m->height), AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    if (!m->sws) return false;
    int space = f->colorspace;
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB || space > AVCOL_SPC_BT2020_CL)
        space = SWS_CS_DEFAULT;
    // The output is full range, with brightness 0 and contrast and saturation at 1.0 in 16.16
    // fixed point.
    ff.sws_setColorspaceDetails(m->sws, ff.sws_getCoefficients(space), f->color_range == AVCOL_RANGE_JPEG,
                                ff.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return true;
}

bool PrepareResampler(ksos_movie *m, const AVFrame *f) {
    const ffmpegapi &ff = *m->ff;
    const int channels = f->ch_layout.nb_channels;
    if (m->swr && f->format == m->swrformat && f->sample_rate == m->swrrate && channels == m->swrchannels)
        return true;
    ff.swr_free(&m->swr);
    AVChannelLayout in{}, out{};
    // A native layout is a plain mask and can be copied by value; for other orders the default
    // layout for the channel count stands in.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        in = f->ch_layout;
    else
        ff.av_channel_layout_default(&in, channels);
    ff.av_channel_layout_default(&out, int(m->channels));
    // Rate and channels of the output stay as reported at opening, so a change within the stream
    // does not reach the caller.
    if (ff.swr_alloc_set_opts2(&m->swr, &out, AV_SAMPLE_FMT_S16, int(m->rate), &in,
                               static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        ff.swr_init(m->swr) < 0) {
        ff.swr_free(&m->swr);
        return false;
    }
    m->swrformat = f->format, m->swrrate = f->sample_rate, m->swrchannels = channels;
    return true;
}

} // namespace

extern "C" {

int ksos_OpenMovie(const ksos_audiofileio *io, int (*checksize)(int32_t, int32_t), ksos_movie **movie,
                   ksos_movieinfo *info) {
    *movie = nullptr;
    *info = {};
    const ffmpegapi *ff = ksos_OpenFfmpeg();
    if (!ff) return -1;
    ff->av_log_set_level(AV_LOG_QUIET);
    void *memory = ksos_AllocMem(sizeof(ksos_movie), 1);
    if (!memory) return ERR_MEM;
    auto *m = new (memory) ksos_movie();
    m->ff = ff, m->input.io = *io;
    // 0 is a valid stream index, so "none" has to be -1.
    m->videostream = m->audiostream = -1;
    if (int err = Open(m, checksize, info)) {
        ksos_CloseMovie(m);
        *info = {};
        return err;
    }
    *movie = m;
    return 0;
}

void ksos_CloseMovie(ksos_movie *m) {
    if (!m) return;
    Close(m);
    // The object was built by placement new in ksos_AllocMem memory, so it is destroyed by hand
    // before the memory is freed.
    m->~ksos_movie();
    ksos_FreeMem(m);
}

// Returns 0 with a packet, -1 when nothing is left, and -2 when this call gave none but the end is
// not reached. A time of -1 means unknown.
int ksos_NextMoviePacket(ksos_movie *m, ksos_moviepacket **packet, uint32_t *stream, uint32_t *size,
                         double *time) {
    const ffmpegapi &ff = *m->ff;
    *packet = nullptr;
    *time = -1.0;
    if (!m->demuxed.load()) {
        AVPacket *p = ff.av_packet_alloc();
        if (!p) return -2;
        const int got = ff.av_read_frame(m->format, p);
        if (got == 0 && (p->stream_index == m->videostream || p->stream_index == m->audiostream)) {
            const uint32_t s = p->stream_index == m->videostream ? 0 : 1;
            if (!(*packet = NewPacket(s, p))) {
                ff.av_packet_free(&p);
                return -2;
            }
            *stream = s;
            *size = uint32_t(p->size) + sizeof(ksos_moviepacket);
            *time = StreamTime(m, p->stream_index, p->pts != AV_NOPTS_VALUE ? p->pts : p->dts);
            return 0;
        }
        ff.av_packet_free(&p);
        if (got == 0) return -2; // a stream that plays no part
        // A read error without the end or failure of the file itself does not finish the movie;
        // the next call reads on.
        if (got != AVERROR_EOF && !(m->avio->eof_reached || m->avio->error)) return -2;
        m->demuxed = 1;
    }
    // The end: drain packets until the picture decoder has given out what it held (one picture a
    // packet), then one for the sound decoder (which gives out everything from one packet).
    const uint32_t s = !m->videodrained.load() ? 0 : (m->audio && !m->audiodrainissued) ? 1 : 2;
    if (s == 2) return -1;
    // One is enough, as ksos_DecodeMovieSound takes frame after frame from the same packet.
    if (s == 1) m->audiodrainissued = 1;
    if (!(*packet = NewPacket(s, nullptr))) return -2;
    *stream = s;
    *size = kDrainPacketSize;
    return 0;
}

void ksos_FreeMoviePacket(ksos_moviepacket *p) {
    if (!p) return;
    if (p->packet) {
        // The table is open: a packet exists only after an open.
        const ffmpegapi *ff = ksos_OpenFfmpeg();
        ff->av_packet_free(&p->packet);
    }
    ksos_FreeMem(p);
}

// Takes at most one picture per packet: 0 means pixels were written, 1 that there is no picture to
// show this time.
int ksos_DecodeMoviePicture(ksos_movie *m, ksos_moviepacket *p, uint32_t *pixels, int32_t pitch,
                            double *time) {
    const ffmpegapi &ff = *m->ff;
    *time = -1.0;
    if (p->packet) {
        if (ff.avcodec_send_packet(m->video, p->packet) == AVERROR(EAGAIN)) {
            // Pictures wait in the decoder: the oldest is taken below, the packet given again after.
            if (ff.avcodec_receive_frame(m->video, m->picture) == 0) {
                // Taking a picture made room in the decoder, so the packet refused above is
                // accepted now and is not lost.
                ff.avcodec_send_packet(m->video, p->packet);
                goto convert;
            }
        }
    } else if (!m->videodrainsent) {
        ff.avcodec_send_packet(m->video, nullptr);
        m->videodrainsent = 1;
    }
    if (ff.avcodec_receive_frame(m->video, m->picture) != 0) {
        // Without a picture, an ordinary packet just means the decoder is still filling; after the
        // end was sent, it means the decoder is empty.
        if (!p->packet) m->videodrained = 1;
        return 1;
    }
convert:
    AVFrame *f = m->picture;
    const double t = StreamTime(m, m->videostream, f->best_effort_timestamp);
    const double drop = m->dropbefore.load();
    const double frametime = m->frameduration > 0 ? m->frameduration : 0.002;
    const double half = frametime * 0.5;
    // Half a frame of tolerance keeps the picture nearest the target. At 25 frames a second and a
    // target of 2.0, one at 1.96 is dropped (1.98 < 2.0) and one at 1.99 is shown. Pictures of
    // unknown time are kept.
    if (drop > 0 && t >= 0 && t + half < drop) {
        ff.av_frame_unref(f);
        return 1;
    }
    if (f->width <= 0 || f->height <= 0 || !PrepareScaler(m, f)) {
        ff.av_frame_unref(f);
        return 1;
    }
    uint8_t *out[4] = {reinterpret_cast<uint8_t *>(pixels), nullptr, nullptr, nullptr};
    const int pitches[4] = {pitch, 0, 0, 0};
    ff.sws_scale(m->sws, f->data, f->linesize, 0, f->height, out, pitches);
    ff.av_frame_unref(f);
    *time = t;
    return 0;
}

// Delivers at most one frame a call; the caller repeats the same packet until finished is 1. A
// call may produce 0 bytes with finished still 0, when a frame lies wholly before the seek target.
void ksos_DecodeMovieSound(ksos_movie *m, ksos_moviepacket *p, uint8_t *buffer, uint32_t capacity,
                           uint32_t *produced, uint32_t *finished) {
    const ffmpegapi &ff = *m->ff;
    *produced = 0, *finished = 1;
    if (!m->audio) return;
    if (!p->sent) {
        p->sent = 1;
        if (p->packet)
            ff.avcodec_send_packet(m->audio, p->packet);
        else if (!m->audiodrainsent) {
            ff.avcodec_send_packet(m->audio, nullptr);
            m->audiodrainsent = 1;
        }
    }
    AVFrame *f = m->sound;
    if (ff.avcodec_receive_frame(m->audio, f) != 0) {
        if (!p->packet) m->audiodrained = 1;
        return;
    }
    *finished = 0;
    const double drop = m->dropbefore.load();
    int skip = 0;
    if (drop > 0 && f->sample_rate > 0) {
        const double t = StreamTime(m, m->audiostream, f->best_effort_timestamp);
        // At 48000 Hz, a frame starting 0.015625 seconds early skips 750 samples; one 0.25 seconds
        // early asks for 12000, which is capped at the frame's length and drops it whole.
        if (t >= 0 && t < drop)
            skip = int(std::min<double>(f->nb_samples, std::floor((drop - t) * f->sample_rate)));
    }
    const uint32_t framebytes = m->channels * 2;
    if (skip >= f->nb_samples || f->nb_samples <= 0 || !PrepareResampler(m, f)) {
        ff.av_frame_unref(f);
        return;
    }
    uint8_t *out[1] = {buffer};
    // The samples before the seek target are skipped within the frame.
    const auto sampleformat = static_cast<AVSampleFormat>(f->format);
    const int planar = ff.av_sample_fmt_is_planar(sampleformat);
    const int channels = f->ch_layout.nb_channels;
    // Bytes per sample position in one plane: for 16-bit stereo, 2 when planar and 4 when
    // interleaved.
    const size_t step = size_t(ff.av_get_bytes_per_sample(sampleformat)) * (planar ? 1 : channels);
    const uint8_t *in[64] = {};
    // extended_data is used since data holds just eight pointers, too few for planar sound with
    // more channels.
    for (int c = 0; c < (planar ? channels : 1) && c < 64; c++)
        in[c] = f->extended_data[c] + size_t(skip) * step;
    // Counts are per channel. Converted samples that do not fit the buffer stay in the resampler
    // and come out with a later call.
    const int got = ff.swr_convert(m->swr, out, int(capacity / framebytes), in, f->nb_samples - skip);
    if (got > 0) *produced = uint32_t(got) * framebytes;
    ff.av_frame_unref(f);
}

// Moves the reader only. Each decoder still holds data from the old position until
// ksos_FlushMovieVideo and ksos_FlushMovieAudio are called.
int ksos_SeekMovie(ksos_movie *m, uint32_t ms) {
    const ffmpegapi &ff = *m->ff;
    const AVStream *vs = m->format->streams[m->videostream];
    const double target = ms / 1000.0;
    // By the picture stream's time base when it has one, else by the container's.
    bool sought = false;
    // Converting a double outside the int64_t range is undefined, so such targets are refused
    // first.
    const auto fits = [](double v) { return v > -9e18 && v < 9e18; };
    if (vs->time_base.num > 0 && vs->time_base.den > 0) {
        // Target 2.0 with a start of 0.5 and a time base of 1/90000 gives 225000. Seeking backward
        // lands on a key frame at or before it, and dropbefore discards what lies between.
        const double ts = (target + m->start) * vs->time_base.den / vs->time_base.num;
        sought =
            fits(ts) && ff.av_seek_frame(m->format, m->videostream, int64_t(ts), AVSEEK_FLAG_BACKWARD) >= 0;
    }
    const double us = (target + m->start) * AV_TIME_BASE;
    if (!sought && (!fits(us) || ff.av_seek_frame(m->format, -1, int64_t(us), AVSEEK_FLAG_BACKWARD) < 0))
        return -1;
    // Set after the seek succeeded, so a failed one leaves playback as it was. A target of 0 turns
    // dropping off.
    m->dropbefore = target;
    m->demuxed = 0, m->videodrained = 0, m->audiodrained = 0, m->audiodrainissued = 0;
    return 0;
}

// After draining, a decoder accepts no packets until it is flushed; clearing the flag lets the end
// be sent again.
void ksos_FlushMovieVideo(ksos_movie *m) {
    m->ff->avcodec_flush_buffers(m->video);
    m->videodrainsent = 0;
}

void ksos_FlushMovieAudio(ksos_movie *m) {
    if (!m->audio) return;
    m->ff->avcodec_flush_buffers(m->audio);
    // The resampler may hold samples from before the seek; PrepareResampler builds a new one at
    // the next frame.
    if (m->swr) m->ff->swr_free(&m->swr);
    m->audiodrainsent = 0;
}

uint32_t ksos_MovieFrameCount(const ksos_movie *m) { return m->frames; }

// The text lives inside the movie, so the pointer is valid until ksos_CloseMovie.
const char *ksos_MovieFormatName(const ksos_movie *m) { return m->name; }

} // extern "C"
