// The Motion JPEG AVI writer: header, audio and video chunks, standard index blocks written as
// placeholders and filled when they close, super indexes, the legacy index kept in a temporary file
// until the first RIFF closes, and continuation RIFFs. Every write is checked; the first failure
// sticks and is what every later call answers.
#include "media/anims/formats/aviwriter.h"

#include "core/appletinfo.h"
#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "gfx/picture/codecs.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// With a 32-byte head (8 of chunk header, 24 of fields), 1022 entries of 16 bytes fill kIndexBlock
// exactly: 32 + 16352 = 16384. Both this and the entry size are tied to the fixed sizes in
// BuildHeader.
constexpr uint32_t kSuperEntries = 1022;
// Same sum for a standard index block: a 32-byte head and 2044 entries of 8 bytes make 16384, so a
// closed block fits over its placeholder.
constexpr uint32_t kStdEntries = 2044;
constexpr uint32_t kIndexBlock = 16384;
constexpr uint32_t kCommentSize = 152;
constexpr uint32_t kBlockAlign = 4; // 16-bit stereo
const char kSoftware[] = "Kestrelle by Bracken Millwork";

// Little-endian fields appended to a byte vector.
struct bytes {
    // U8 keeps the low byte and the wider calls build on it, low half first. Id copies exactly
    // four characters and no terminator. Text counts the terminating zero in the chunk size but
    // not the pad byte: "ab" gets size 3 and takes 4 bytes after the chunk header.
    std::vector<uint8_t> b;
    void U8(uint32_t v) { b.push_back(uint8_t(v)); }
    void U16(uint32_t v) { U8(v), U8(v >> 8); }
    void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
    void U64(uint64_t v) { U32(uint32_t(v)), U32(uint32_t(v >> 32)); }
    void Id(const char *id) { b.insert(b.end(), id, id + 4); }
    void Zero(size_t n) { b.insert(b.end(), n, 0); }
    void Chunk(const char *id, uint32_t size) { Id(id), U32(size); }
    void Text(const char *id, const std::string &text) {
        Chunk(id, uint32_t(text.size() + 1));
        b.insert(b.end(), text.begin(), text.end());
        U8(0);
        if ((text.size() + 1) & 1) U8(0);
    }
};

// A file written at its end, with earlier places rewritten; every write checked.
struct avifile {
    filestreaminfo *stream = nullptr;
    // Both the length written so far and the place where the next Write lands. It starts at 0, so
    // the stream must be a fresh file.
    uint64_t end = 0;
    bool failed = false;

    void Write(const void *data, size_t n) {
        if (failed || n == 0) return;
        failed = WriteFileStream(stream, data, int64_t(n)) != int64_t(n);
        end += n;
    }
    void Write(const bytes &data) { Write(data.b.data(), data.b.size()); }
    // Rewrites bytes that are already there, then seeks back to the end, because Write does no
    // seek of its own. end stays as it is.
    void WriteAt(uint64_t offset, const void *data, size_t n) {
        if (failed) return;
        failed = SeekFileStream(stream, int64_t(offset), 1) < 0 ||
                 WriteFileStream(stream, data, int64_t(n)) != int64_t(n) ||
                 SeekFileStream(stream, int64_t(end), 1) < 0;
    }
    void Le32At(uint64_t offset, uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        WriteAt(offset, b, 4);
    }
};

// Where one standard index block lies in the file, how large it is, and how many frames it covers.
// The duration stays 0 until CloseStdIndex sets it.
struct superentry {
    uint64_t offset;
    uint32_t size, duration;
};
// One data chunk: the offset of its data, past the 8-byte chunk header and counted from the
// block's base, and its size without padding.
struct stdentry {
    uint32_t offset, size;
};

// One stream's two index levels.
struct streamindex {
    const char *block; // "ix00" / "ix01"
    const char *chunk; // "00wb" / "01dc"
    superentry super[kSuperEntries];
    uint32_t superused;
    uint32_t superstartframe; // frames written when the open block started
    stdentry entries[kStdEntries];
    uint32_t used;
    // Entries are 32-bit offsets from here. It changes only when a new block opens, so a block
    // closed after riffstart has moved on is still written with the base its entries were counted
    // from.
    uint64_t base; // the RIFF holding the open block
};

} // namespace

struct aviwriterinfo {
    avifile out;
    // Owns the temporary file's stream; legacy.stream is a second pointer to it and is not closed
    // separately.
    filestreaminfo *indexstream = nullptr; // the legacy index while the first RIFF is open
    avifile legacy;
    std::string indexname, displayname, filename;
    uint32_t frames = 0, pairs = 0; // chunk pairs in the current RIFF
    uint32_t firstriffframes = 0;
    int32_t width = 0, height = 0, fps = 0, quality = 0;
    uint32_t usperframe = 0;
    uint32_t rate = 0, samplesperframe = 0;
    uint64_t samples = 0;
    // The audio of one frame, all zero: at 30 frames a second 1470 samples of 4 bytes, 5880 bytes.
    std::vector<uint8_t> silence;
    uint32_t largest = 0;
    uint64_t videobytes = 0;
    streamindex audio{}, video{};
    uint64_t riffstart = 0, movi = 0;
    // Sizes above which the first and the later RIFFs are closed. The test comes before a frame is
    // written, so a RIFF can pass its limit by the last frame and, for the first one, by the
    // legacy index.
    uint64_t limit = 1000000000, nextlimit = 2000000000;
    uint32_t superlimit = kSuperEntries, stdlimit = kStdEntries; // index capacities (lowered by tests)
    bool firstriff = true;
    int error = 0;
};

// Finds the highest sample rate up to 44100 that gives every frame a whole number of samples, so
// sound and picture stay in step without a remainder. 30 frames a second give 44100 and 1470; 24
// give 44088 and 1837.
int GetAviAudioFormat(int32_t fps, uint32_t *rate, uint32_t *samplesperframe) {
    if (fps < 1 || fps > 44100) return ERR_WRONGUSAGE;
    // The rate that whole microseconds per frame yield, as the headers store it. 44100 becomes 22
    // microseconds and so 45454.
    const uint32_t framerate = 1000000 / (1000000 / uint32_t(fps));
    uint32_t r = 44100;
    while (r >= framerate && r % framerate) r--;
    // Reached only when the rounded frame rate is itself above 44100; otherwise the loop stops at
    // the frame rate at the latest, which divides itself.
    if (r < framerate) return ERR_WRONGUSAGE;
    *rate = r;
    *samplesperframe = r / framerate;
    return 0;
}

// Call before the first frame; the second value takes effect when the first RIFF closes.
void SetAviWriterLimits(aviwriterinfo *w, uint64_t first, uint64_t next) {
    w->limit = first;
    w->nextlimit = next;
}

// Clamped to the array sizes. Set these before the first frame: WriteAviFrame compares its counts
// for equality, so a limit lowered below a count already reached would not stop it.
void SetAviWriterIndexLimits(aviwriterinfo *w, uint32_t superentries, uint32_t stdentries) {
    w->superlimit = superentries < 1 ? 1 : superentries > kSuperEntries ? kSuperEntries : superentries;
    w->stdlimit = stdentries < 1 ? 1 : stdentries > kStdEntries ? kStdEntries : stdentries;
}

namespace {

// Writes all 1022 slots, used or not, to keep the chunk at its fixed size. samplesperframe turns
// durations from frames into the stream's own unit: samples for audio, and 1 for video, where a
// frame is the unit.
void SuperIndex(bytes *h, const streamindex &s, uint32_t samplesperframe) {
    h->Chunk("indx", kIndexBlock - 8);
    h->U16(4), h->U8(0), h->U8(0);
    h->U32(s.superused);
    h->Id(s.chunk);
    h->Zero(12);
    for (uint32_t i = 0; i < kSuperEntries; i++) {
        const superentry &e = s.super[i];
        h->U64(e.offset), h->U32(e.size), h->U32(i < s.superused ? e.duration * samplesperframe : 0);
    }
}

// The "hdrl" list; its size never changes, so it is written at opening and again at the end.
bytes BuildHeader(const aviwriterinfo *w) {
    bytes info;
    info.Id("INFO");
    info.Text("INAM", w->displayname);
    info.Text("ISFT", kSoftware);
    // Zero-filled and written whole, so the chunk has the same size whatever the length of the
    // version text.
    char comment[kCommentSize] = {};
    std::snprintf(comment, sizeof comment, "Kestrelle %d.%d", KS_VERSION_MAJOR, KS_VERSION_MINOR);
    info.Chunk("ICMT", kCommentSize);
    info.b.insert(info.b.end(), comment, comment + kCommentSize);

    bytes h;
    // Sum of the parts below, each with its 8-byte chunk header. 16476 is 4 + 64 + 24 + 16384
    // (list type, strh, strf, indx); 16500 has a 40-byte format and so 48 in place of 24. Change a
    // chunk and these must follow.
    h.Chunk("LIST", uint32_t(4 + 64 + 8 + 16476 + 8 + 16500 + 8 + 16 + 8 + info.b.size()));
    h.Id("hdrl");
    h.Chunk("avih", 56);
    h.U32(w->usperframe);
    // Average bytes a second of video. A file without frames takes the 0, which also avoids the
    // division; the header built at opening is such a case.
    h.U32(w->frames ? uint32_t(w->videobytes / w->frames * 1000000 / w->usperframe) : 0);
    h.U32(0), h.U32(0x10), h.U32(w->frames), h.U32(0), h.U32(2), h.U32(0);
    h.U32(uint32_t(w->width)), h.U32(uint32_t(w->height));
    h.Zero(16);

    h.Chunk("LIST", 16476);
    h.Id("strl");
    h.Chunk("strh", 56);
    h.Id("auds"), h.U32(0), h.U32(0), h.U16(0), h.U16(0), h.U32(0);
    // Scale and rate: bytes a second over bytes a sample gives the sample rate. The length is
    // counted in samples.
    h.U32(kBlockAlign), h.U32(kBlockAlign * w->rate), h.U32(0), h.U32(uint32_t(w->samples));
    h.U32(kBlockAlign * w->samplesperframe), h.U32(0xFFFFFFFF), h.U32(kBlockAlign);
    h.Zero(8);
    h.Chunk("strf", 16);
    h.U16(1), h.U16(2), h.U32(w->rate), h.U32(kBlockAlign * w->rate), h.U16(kBlockAlign), h.U16(16);
    SuperIndex(&h, w->audio, w->samplesperframe);

    h.Chunk("LIST", 16500);
    h.Id("strl");
    h.Chunk("strh", 56);
    h.Id("vids"), h.Id("MJPG"), h.U32(0), h.U16(0), h.U16(0), h.U32(0);
    // Rate over scale is the frame rate: 1000000 / 33333 for 30 frames a second. The reader
    // refuses a format whose width or height differs from the main header.
    h.U32(w->usperframe), h.U32(1000000), h.U32(0), h.U32(w->frames), h.U32(w->largest), h.U32(0), h.U32(0);
    h.U16(0), h.U16(0), h.U16(uint32_t(w->width)), h.U16(uint32_t(w->height));
    h.Chunk("strf", 40);
    h.U32(40), h.U32(uint32_t(w->width)), h.U32(uint32_t(w->height)), h.U16(1), h.U16(24), h.Id("MJPG");
    h.U32(uint32_t(uint64_t(w->width) * uint64_t(w->height) * 3)), h.Zero(16);
    SuperIndex(&h, w->video, 1);

    h.Chunk("LIST", 16);
    h.Id("odml");
    h.Chunk("dmlh", 4);
    h.U32(w->frames);
    h.Chunk("LIST", uint32_t(info.b.size()));
    h.b.insert(h.b.end(), info.b.begin(), info.b.end());
    return h;
}

// Slots past the used count are written as zeros, since the array may still hold entries of an
// earlier block. With nothing used this is the placeholder.
bytes StdIndexBlock(const streamindex &s) {
    bytes b;
    b.b.reserve(kIndexBlock);
    b.Chunk(s.block, kIndexBlock - 8);
    b.U16(2), b.U8(0), b.U8(1);
    b.U32(s.used);
    b.Id(s.chunk);
    b.U64(s.base);
    b.U32(0);
    for (uint32_t i = 0; i < kStdEntries; i++) {
        b.U32(i < s.used ? s.entries[i].offset : 0), b.U32(i < s.used ? s.entries[i].size : 0);
    }
    return b;
}

// Rewrites the open block of the stream with its entries and closes its super entry.
void CloseStdIndex(aviwriterinfo *w, streamindex *s) {
    // No block has been opened yet, as when a writer is finished without a frame.
    if (s->superused == 0) return;
    superentry &e = s->super[s->superused - 1];
    const bytes block = StdIndexBlock(*s);
    w->out.WriteAt(e.offset, block.b.data(), block.b.size());
    e.duration = w->frames - s->superstartframe;
    s->used = 0;
}

// Closes the open block pair and writes an empty pair here, entered into the super indexes.
void WriteStdIndexPair(aviwriterinfo *w) {
    // The caller has checked that a super entry is free. Closing comes first because it needs the
    // old base, start frame and entries, which the lines after it replace.
    for (streamindex *s : {&w->audio, &w->video}) {
        CloseStdIndex(w, s);
        s->super[s->superused] = superentry{w->out.end, kIndexBlock, 0};
        s->superused++;
        s->superstartframe = w->frames;
        s->base = w->riffstart;
        w->out.Write(StdIndexBlock(*s));
    }
}

// The current RIFF's "movi" list gets its size (at the end of its data).
void PatchMovi(aviwriterinfo *w) { w->out.Le32At(w->movi + 4, uint32_t(w->out.end - w->movi - 8)); }
// Must come after everything that belongs to the RIFF, the legacy index included, while PatchMovi
// must run before that index is appended, or the movi list would claim it.
void PatchRiff(aviwriterinfo *w) { w->out.Le32At(w->riffstart + 4, uint32_t(w->out.end - w->riffstart - 8)); }

// The legacy index from the temporary file behind the first RIFF's data.
void AppendLegacyIndex(aviwriterinfo *w) {
    // Closed before it is read back, so that the entries are in the file; a failed close counts as
    // a failed write.
    if (w->indexstream && !CloseFileStream(w->indexstream)) w->legacy.failed = true;
    w->indexstream = nullptr;
    if (w->legacy.failed) {
        w->out.failed = true;
        return;
    }
    bytes head;
    // Two entries of 16 bytes a frame, one for audio and one for video.
    head.Chunk("idx1", w->firstriffframes * 32);
    w->out.Write(head);
    filestreaminfo *in = OpenFileStream(w->indexname.c_str(), FSMODE_READ, nullptr);
    if (!in) {
        w->out.failed = true;
        return;
    }
    std::vector<uint8_t> block(kIndexBlock);
    uint64_t left = uint64_t(w->firstriffframes) * 32;
    // Skips the temporary file's own chunk header, whose size was written as 0; the one with the
    // real size has just gone out.
    SeekFileStream(in, 8, 1);
    while (left > 0 && !w->out.failed) {
        // 600 frames make 19200 bytes, copied as 16384 and then 2816.
        const int64_t n = int64_t(left < kIndexBlock ? left : kIndexBlock);
        if (ReadFileStream(in, block.data(), n) != n) {
            w->out.failed = true;
            break;
        }
        w->out.Write(block.data(), size_t(n));
        left -= uint64_t(n);
    }
    CloseFileStream(in);
}

// Turns a failed write of either file into the lasting error. Wrong arguments, encoder errors and
// a full super index are returned by WriteAviFrame without being kept here.
int Sticky(aviwriterinfo *w) {
    if (!w->error && (w->out.failed || w->legacy.failed)) w->error = ERR_WRITE;
    return w->error;
}

} // namespace

// Drops a writer without completing its file: sizes and indexes stay as last written and the
// output remains on disk. The temporary index is closed and deleted.
void FreeAviWriter(aviwriterinfo *w) {
    if (!w) return;
    if (w->out.stream) CloseFileStream(w->out.stream);
    if (w->indexstream) CloseFileStream(w->indexstream);
    if (!w->indexname.empty()) ksos_DeleteFile(w->indexname.c_str());
    delete w;
}

int OpenAviWriter(const char *file, int32_t fps, int32_t width, int32_t height, int32_t quality,
                  const char *displayname, aviwriterinfo **writer) {
    *writer = nullptr;
    uint32_t rate = 0, spf = 0;
    if (int err = GetAviAudioFormat(fps, &rate, &spf)) return err;
    // The video stream header stores both sides in 16-bit fields.
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return ERR_WRONGUSAGE;
    auto *w = new (std::nothrow) aviwriterinfo;
    if (!w) return ERR_MEM;
    w->fps = fps, w->width = width, w->height = height;
    w->quality = quality < 0 ? 0 : quality > 100 ? 100 : quality;
    w->usperframe = 1000000 / uint32_t(fps);
    w->rate = rate, w->samplesperframe = spf;
    w->audio.block = "ix00", w->audio.chunk = "00wb";
    w->video.block = "ix01", w->video.chunk = "01dc";
    try {
        w->silence.assign(size_t(spf) * kBlockAlign, 0);
        w->displayname = displayname ? displayname : "";
        // The title is fixed from here on; its length is part of the header size, and the final
        // header has to cover the first one exactly.
        if (w->displayname.size() > 255) w->displayname.resize(255);
        w->filename = file;
    } catch (const std::bad_alloc &) {
        delete w;
        return ERR_MEM;
    }
    char name[KSOS_PATH_MAX];
    if (!ksos_GetTempFileName(name, sizeof name)) {
        delete w;
        SetErrorString("kestrelle.XXXXXX");
        return ERR_WRITEFILE;
    }
    // With the name stored, FreeAviWriter deletes the temporary file too, so the failures below
    // use it instead of a plain delete.
    w->indexname = name;
    w->out.stream = OpenFileStream(file, FSMODE_WRITE | FSMODE_ADAPTERS, nullptr);
    if (!w->out.stream) {
        FreeAviWriter(w);
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    w->indexstream = OpenFileStream(name, FSMODE_WRITE, nullptr);
    if (!w->indexstream) {
        FreeAviWriter(w);
        SetErrorString(name);
        return ERR_WRITEFILE;
    }
    w->legacy.stream = w->indexstream;
    bytes start;
    start.Chunk("RIFF", 0);
    start.Id("AVI ");
    const bytes header = BuildHeader(w);
    start.b.insert(start.b.end(), header.b.begin(), header.b.end());
    // Position of the movi list's header, valid as a file offset because this buffer is written at
    // 0. Both sizes set to 0 here are patched when the RIFF closes.
    w->movi = start.b.size();
    start.Chunk("LIST", 0);
    start.Id("movi");
    w->out.Write(start);
    bytes idx;
    idx.Chunk("idx1", 0);
    w->legacy.Write(idx);
    if (Sticky(w)) {
        FreeAviWriter(w);
        SetErrorString(file);
        return ERR_WRITE;
    }
    *writer = w;
    return 0;
}

// Appends one frame of picture and its silence. Everything that can refuse the frame, encoding
// included, comes before the first write, so a refused frame leaves the file as it was and the
// writer usable.
int WriteAviFrame(aviwriterinfo *w, const uint32_t *argb, int32_t width, int32_t height) {
    if (Sticky(w)) return w->error;
    if (width != w->width || height != w->height) return ERR_WRONGUSAGE;
    const bool grown = w->out.end - w->riffstart > w->limit;
    // A new RIFF, the very first frame or a full block each need a new index pair. Audio and video
    // gain one entry a frame together, so testing video covers both.
    const bool pair = grown || w->pairs == 0 || w->video.used == w->stdlimit;
    if (pair && w->video.superused == w->superlimit) return ERR_SAVEANIM;

    jpegencodeinfo request{};
    request.pixels = argb;
    request.bytesperrow = width * 4;
    request.width = uint32_t(width), request.height = uint32_t(height);
    request.quality = w->quality;
    request.byteorder = JPEGORDER_NATIVE;
    // Full-resolution colour: decoders differ most in how they enlarge halved colour planes.
    request.fullchroma = 1;
    EncodeJpegToMemory(&request);
    if (request.result) return request.result;
    // The identifier follows 2 bytes of start marker, 2 of segment marker and 2 of length. The
    // reader's BuildJpeg changes it back before decoding.
    if (request.size >= 10) std::memcpy(request.data + 6, "AVI1", 4);

    if (grown) {
        if (w->firstriff) {
            PatchMovi(w);
            AppendLegacyIndex(w);
            // The temporary stream is closed now; this keeps later frames from writing to it.
            w->firstriff = false;
        } else {
            PatchMovi(w);
        }
        PatchRiff(w);
        w->pairs = 0;
        // Moved only after PatchRiff has used the old start, and before the new index pair takes
        // it as its base.
        w->riffstart = w->out.end;
        w->limit = w->nextlimit;
        bytes start;
        start.Chunk("RIFF", 0);
        start.Id("AVIX");
        w->movi = w->out.end + start.b.size();
        start.Chunk("LIST", 0);
        start.Id("movi");
        w->out.Write(start);
    }
    if (pair) WriteStdIndexPair(w);

    bytes head;
    const uint64_t audioat = w->out.end;
    head.Chunk("00wb", uint32_t(w->silence.size()));
    w->out.Write(head);
    w->out.Write(w->silence.data(), w->silence.size());
    // For a RIFF at 1000 and a chunk at 1500 this is 508: base plus offset gives 1508, where the
    // data begins.
    w->audio.entries[w->audio.used++] =
        stdentry{uint32_t(audioat + 8 - w->riffstart), uint32_t(w->silence.size())};

    const uint64_t videoat = w->out.end;
    head.b.clear();
    head.Chunk("01dc", request.size);
    w->out.Write(head);
    w->out.Write(request.data, request.size);
    // Pads to an even length with the empty string's terminating zero. The silence needs no pad,
    // being a multiple of 4 bytes.
    if (request.size & 1) w->out.Write("", 1);
    w->video.entries[w->video.used++] = stdentry{uint32_t(videoat + 8 - w->riffstart), request.size};
    if (request.size > w->largest) w->largest = request.size;
    FreeJpegBuffer(request.buffer);

    if (w->firstriff) {
        bytes entries;
        entries.Id("00wb"), entries.U32(0x10), entries.U32(uint32_t(audioat)),
            entries.U32(uint32_t(w->silence.size()));
        // Unlike the standard index, these offsets point at the chunk header and count from the
        // start of the file; the reader's SeekByIndex tries that meaning first.
        entries.Id("01dc"), entries.U32(0x10), entries.U32(uint32_t(videoat)), entries.U32(request.size);
        w->legacy.Write(entries);
        w->firstriffframes++;
    }
    w->frames++;
    w->pairs++;
    w->videobytes += request.size + (request.size & 1);
    w->samples += w->samplesperframe;
    return Sticky(w);
}

// Completes the file and frees the writer, also when it returns an error, so the pointer is gone
// either way.
int FinishAviWriter(aviwriterinfo *w) {
    if (!w) return 0;
    CloseStdIndex(w, &w->audio);
    CloseStdIndex(w, &w->video);
    PatchMovi(w);
    if (w->firstriff) AppendLegacyIndex(w);
    PatchRiff(w);
    const bytes header = BuildHeader(w);
    // Offset 12 is just past the RIFF header and its type. The second header has the same length,
    // now with the final counts and super indexes, hence after both CloseStdIndex calls.
    w->out.WriteAt(12, header.b.data(), header.b.size());
    int error = Sticky(w);
    filestreaminfo *stream = w->out.stream;
    // Taken out of the writer so that FreeAviWriter does not close it again; closing here lets a
    // failed close be reported.
    w->out.stream = nullptr;
    if (!CloseFileStream(stream) && !error) error = ERR_WRITE;
    FreeAviWriter(w);
    return error;
}
