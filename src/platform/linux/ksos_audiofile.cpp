// The sound-file decoder over FFmpeg (libavformat finds the container and the stream, libavcodec
// decodes, libswresample converts every sample format to signed 16 bits and mixes more than two
// channels down to stereo). The file is read through the caller's callbacks by an AVIOContext.
// Reads deliver whole decoded frames from a pending buffer; a seek opens the file afresh and drops
// frames up to the target, so that it is sample-exact for every codec (priming and padding are
// handled by the decoders as on the first pass).
#include "platform/os/ksos_audiofile.h"

#include "platform/linux/ksos_ffmpeg.h"
#include "platform/os/ksos.h"
#include "platform/os/ksos_audio.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// Demuxer reads without a decoded frame before the file counts as holding no audio.
constexpr int kMaxIdleReads = 65536;

} // namespace

struct ksos_audiofile {
    const ffmpegapi *ff;
    ffmpegfileinput input; // the file layer's calls and the position in it
    AVIOContext *avio;
    AVFormatContext *format;
    AVCodecContext *codec;
    SwrContext *swr;
    AVPacket *packet;
    AVFrame *frame;
    int stream;
    int demuxed; // the demuxer reached the end (the decoder was told)
    // The layout the converter was made for.
    int swrformat, swrrate, swrchannels;
    uint32_t channels, rate;
    int16_t *pending; // converted frames not yet delivered
    uint32_t pendingframes, pendingat, pendingcapacity;
    uint32_t drop; // frames still to drop after a seek
    char name[65];
};

namespace {

void CloseDecoder(ksos_audiofile *f) {
    const ffmpegapi &ff = *f->ff;
    ff.swr_free(&f->swr);
    ff.av_frame_free(&f->frame);
    ff.av_packet_free(&f->packet);
    ff.avcodec_free_context(&f->codec);
    if (f->format) ff.avformat_close_input(&f->format);
    if (f->avio) ff.av_freep(&f->avio->buffer);
    ff.avio_context_free(&f->avio);
    f->pendingframes = f->pendingat = 0;
    f->demuxed = 0;
}

// The converter for the frame's layout, made anew when it changed. Output: signed 16 bits at the
// file's rate with the file's channel count.
bool PrepareConverter(ksos_audiofile *f, const AVFrame *frame) {
    const ffmpegapi &ff = *f->ff;
    const int channels = frame->ch_layout.nb_channels;
    if (f->swr && frame->format == f->swrformat && frame->sample_rate == f->swrrate &&
        channels == f->swrchannels)
        return true;
    ff.swr_free(&f->swr);
    AVChannelLayout in{}, out{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        in = frame->ch_layout;
    else
        ff.av_channel_layout_default(&in, channels);
    ff.av_channel_layout_default(&out, int(f->channels));
    if (ff.swr_alloc_set_opts2(&f->swr, &out, AV_SAMPLE_FMT_S16, int(f->rate), &in,
                               static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                               nullptr) < 0 ||
        ff.swr_init(f->swr) < 0) {
        ff.swr_free(&f->swr);
        return false;
    }
    f->swrformat = frame->format;
    f->swrrate = frame->sample_rate;
    f->swrchannels = channels;
    return true;
}

// 16-bit frames at the delivered rate and channel count need no converter: they are copied (or
// interleaved, from planes) into out. The frames copied, or -1 when the frame needs the converter.
int CopyPlainFrame(const ksos_audiofile *f, int16_t *out) {
    const AVFrame *frame = f->frame;
    if (uint32_t(frame->sample_rate) != f->rate || frame->ch_layout.nb_channels != int(f->channels))
        return -1;
    const int n = frame->nb_samples;
    if (frame->format == AV_SAMPLE_FMT_S16 || (frame->format == AV_SAMPLE_FMT_S16P && f->channels == 1)) {
        std::memcpy(out, frame->extended_data[0], size_t(n) * f->channels * 2);
        return n;
    }
    if (frame->format != AV_SAMPLE_FMT_S16P) return -1;
    const auto *left = reinterpret_cast<const int16_t *>(frame->extended_data[0]);
    const auto *right = reinterpret_cast<const int16_t *>(frame->extended_data[1]);
    for (int i = 0; i < n; i++) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return n;
}

// Converts the decoded frame into direct when it has room for all of it (the caller's buffer: one
// copy less), else into the pending buffer (which is empty). *delivered: the frames written to
// direct.
bool ConvertFrame(ksos_audiofile *f, int16_t *direct, uint32_t directroom, uint32_t *delivered) {
    const AVFrame *frame = f->frame;
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) return true;
    if (f->rate == 0) {
        // The first frame sets what the file delivers.
        if (uint32_t(frame->sample_rate) > KSOS_AUDIO_MAXRATE) return false;
        f->rate = uint32_t(frame->sample_rate);
        f->channels = frame->ch_layout.nb_channels == 1 ? 1 : 2;
    }
    if (!PrepareConverter(f, frame)) return false;
    // Room for a resampled frame when a stream changes its rate midway, and what the converter held.
    const uint64_t room = uint64_t(frame->nb_samples) * f->rate / uint32_t(frame->sample_rate) + 256;
    int16_t *target = direct;
    uint32_t capacity = directroom;
    if (!direct || room > directroom) {
        if (room > f->pendingcapacity) {
            if (room > 1u << 24) return false;
            ksos_FreeMem(f->pending);
            f->pendingcapacity = 0;
            f->pending = static_cast<int16_t *>(ksos_AllocMem(room * f->channels * 2, 0));
            if (!f->pending) return false;
            f->pendingcapacity = uint32_t(room);
        }
        target = f->pending;
        capacity = f->pendingcapacity;
    }
    int got = CopyPlainFrame(f, target);
    if (got < 0) {
        uint8_t *out[1] = {reinterpret_cast<uint8_t *>(target)};
        got = f->ff->swr_convert(f->swr, out, int(capacity),
                                 const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
        if (got < 0) return false;
    }
    if (target == direct) {
        *delivered = uint32_t(got);
        return true;
    }
    f->pendingframes = uint32_t(got);
    f->pendingat = 0;
    return true;
}

// Decodes the next frame of the stream into direct (see ConvertFrame; NULL: never) or the pending
// buffer: false at the end or on failure.
bool DecodeMore(ksos_audiofile *f, int16_t *direct = nullptr, uint32_t directroom = 0,
                uint32_t *delivered = nullptr) {
    const ffmpegapi &ff = *f->ff;
    for (int idle = 0; idle < kMaxIdleReads; idle++) {
        const int got = ff.avcodec_receive_frame(f->codec, f->frame);
        if (got == 0) {
            uint32_t written = 0;
            if (!ConvertFrame(f, direct, directroom, &written)) return false;
            if (written) {
                *delivered = written;
                return true;
            }
            if (f->pendingframes) return true;
            continue;
        }
        if (got != AVERROR(EAGAIN) || f->demuxed) return false;
        if (ff.av_read_frame(f->format, f->packet) < 0) {
            ff.avcodec_send_packet(f->codec, nullptr);
            f->demuxed = 1;
            continue;
        }
        // A damaged packet is passed over; the decoder goes on with the next.
        if (f->packet->stream_index == f->stream) ff.avcodec_send_packet(f->codec, f->packet);
        ff.av_packet_unref(f->packet);
    }
    return false;
}

void NameContainer(ksos_audiofile *f, const uint8_t *head) {
    static const struct {
        const char *demuxer, *name;
    } kNames[] = {
        {"mp3", "MPEG Audio"}, {"mov,mp4,m4a,3gp,3g2,mj2", "MPEG Audio"},
        {"au", "NeXT"},        {"wav", "RIFF WAVE"},
        {"ac3", "AC-3"},       {"aac", "AAC ADTS"},
        {"caf", "Core Audio"},
    };
    const AVInputFormat *in = f->format->iformat;
    const char *name = in->long_name ? in->long_name : in->name;
    if (std::strcmp(in->name, "aiff") == 0) name = std::memcmp(head + 8, "AIFC", 4) == 0 ? "AIFC" : "AIFF";
    for (const auto &row : kNames)
        if (std::strcmp(in->name, row.demuxer) == 0) name = row.name;
    std::strncpy(f->name, name, sizeof(f->name) - 1);
}

// Opens the container and the decoder from the start of the file and decodes the first frame.
// 0 or an error code; the format is filled only on the first open (rate 0).
int OpenDecoder(ksos_audiofile *f, ksos_audiofileformat *format) {
    const ffmpegapi &ff = *f->ff;
    uint8_t head[12] = {};
    if (f->input.io.seek(f->input.io.handle, 0) < 0) return ERR_OPENSOUND2;
    const int64_t headbytes = f->input.io.read(f->input.io.handle, head, sizeof(head));
    if (headbytes < 0 || f->input.io.seek(f->input.io.handle, 0) < 0) return ERR_OPENSOUND2;
    f->input.position = 0;
    if (int err = ksos_OpenFfmpegFile(ff, &f->input, &f->avio, &f->format))
        return err < 0 ? ERR_OPENSOUND2 : err;
    f->stream = ff.av_find_best_stream(f->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (f->stream < 0) return ERR_OPENSOUND2;
    const AVStream *st = f->format->streams[f->stream];
    const AVCodec *decoder = ff.avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return ERR_OPENSOUND2;
    f->codec = ff.avcodec_alloc_context3(decoder);
    if (!f->codec || ff.avcodec_parameters_to_context(f->codec, st->codecpar) < 0) return ERR_MEM;
    f->codec->thread_count = 1;
    if (ff.avcodec_open2(f->codec, decoder, nullptr) < 0) return ERR_OPENSOUND2;
    f->packet = ff.av_packet_alloc();
    f->frame = ff.av_frame_alloc();
    if (!f->packet || !f->frame) return ERR_MEM;
    if (format->rate != 0) return 0;
    // The layout comes from the first decoded frame: containers may state another rate (HE-AAC)
    // or none.
    if (!DecodeMore(f)) return ERR_OPENSOUND2;
    format->channels = f->channels;
    format->rate = f->rate;
    format->bits = 16;
    double seconds = -1;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->time_base.den > 0)
        seconds = double(st->duration) * st->time_base.num / st->time_base.den;
    else if (f->format->duration != AV_NOPTS_VALUE && f->format->duration > 0)
        seconds = double(f->format->duration) / AV_TIME_BASE;
    const double frames = seconds * f->rate + 0.5;
    format->totalframes = frames >= 0xFFFFFFFF ? 0xFFFFFFFFu : frames > 0 ? uint32_t(frames) : 0;
    int64_t bitrate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : f->format->bit_rate;
    format->bitrate = bitrate > 0 ? uint32_t(bitrate / 1000) : 0;
    NameContainer(f, head);
    return 0;
}

} // namespace

int ksos_OpenAudioFile(const ksos_audiofileio *io, ksos_audiofile **file, ksos_audiofileformat *format) {
    *file = nullptr;
    *format = {};
    const ffmpegapi *ff = ksos_OpenFfmpeg();
    if (!ff) return ERR_AUDIOCONVERTER;
    ff->av_log_set_level(AV_LOG_QUIET);
    auto *f = static_cast<ksos_audiofile *>(ksos_AllocMem(sizeof(ksos_audiofile), 1));
    if (!f) return ERR_MEM;
    f->ff = ff;
    f->input.io = *io;
    if (int err = OpenDecoder(f, format)) {
        ksos_CloseAudioFile(f);
        *format = {};
        return err;
    }
    *file = f;
    return 0;
}

uint32_t ksos_ReadAudioFile(ksos_audiofile *f, void *buffer, uint32_t frames, int *end) {
    *end = 0;
    auto *out = static_cast<int16_t *>(buffer);
    uint32_t done = 0;
    while (done < frames) {
        if (f->pendingat == f->pendingframes) {
            // Without frames to drop, a frame that fits goes straight into the caller's buffer.
            uint32_t delivered = 0;
            int16_t *direct = f->drop ? nullptr : out + size_t(done) * f->channels;
            if (!f->codec || !DecodeMore(f, direct, frames - done, &delivered)) {
                *end = 1;
                break;
            }
            done += delivered;
            continue;
        }
        uint32_t n = f->pendingframes - f->pendingat;
        if (f->drop) {
            const uint32_t dropped = n < f->drop ? n : f->drop;
            f->drop -= dropped;
            f->pendingat += dropped;
            continue;
        }
        if (n > frames - done) n = frames - done;
        std::memcpy(out + size_t(done) * f->channels, f->pending + size_t(f->pendingat) * f->channels,
                    size_t(n) * f->channels * 2);
        f->pendingat += n;
        done += n;
    }
    return done;
}

int ksos_SeekAudioFile(ksos_audiofile *f, uint32_t frame) {
    CloseDecoder(f);
    ksos_audiofileformat known{};
    known.rate = f->rate;
    f->drop = 0;
    if (OpenDecoder(f, &known)) {
        CloseDecoder(f);
        return -1;
    }
    f->drop = frame;
    return 0;
}

void ksos_CloseAudioFile(ksos_audiofile *f) {
    if (!f) return;
    CloseDecoder(f);
    ksos_FreeMem(f->pending);
    ksos_FreeMem(f);
}

const char *ksos_AudioFileFormatName(const ksos_audiofile *f) { return f->name; }
