// The CDXL decoder. Every chunk is as large as the first; each gives a picture packet and, when the
// chunk carries sound, a sound packet after it. Sizes that do not fit the first chunk's block end
// the stream instead of reading past it.
#include "media/video/cdxl.h"

#include "core/files/filestream.h"
#include "gfx/picture/bitplanes.h"
#include "platform/os/ksos.h"

#include <cstring>

namespace {

// A chunk is read in this order: header, palette, picture planes, sound, padding. The code keeps
// no offsets, so each read relies on the one before it having stopped at the right byte.
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kMaxPaletteEntries = 256;
constexpr uint32_t kMaxSide = 32767;
// Together with the limit of 8 planes this keeps height * planes * bytes per row, and so
// videosize, within 32 bits.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

uint32_t Be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t Be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

// Rows are padded to whole 16-bit words: width 16 gives 2 bytes, width 17 gives 4.
uint32_t BytesPerRow(uint32_t width) { return ((width + 15) >> 3) & 0x3FFE; }

// One packet's data block.
struct cdxlpacket {
    uint32_t video; // 1 picture, 0 sound
    uint32_t size;  // bytes of data
    double time;    // seconds
    // 0x00RRGGBB. Entries that the chunk does not supply stay zero, so a pen beyond its palette
    // shows black.
    uint32_t palette[kMaxPaletteEntries];
    // Runs on past the struct: NewPacket allocates size more bytes behind it.
    uint8_t data[1]; // picture: bit-planes; sound: samples
};

// Line-interleaved bit-planes (each row holds its planes in turn) into pens (zeroed).
void LinesToPens(const uint8_t *planes, uint32_t width, uint32_t height, uint32_t planecount,
                 uint32_t rowsize, uint8_t *pens) {
    for (uint32_t y = 0; y < height; y++) {
        uint8_t *out = pens + size_t(y) * width;
        for (uint32_t p = 0; p < planecount; p++) {
            const uint8_t *row = planes + (size_t(y) * planecount + p) * rowsize;
            const uint8_t bit = uint8_t(1u << p);
            for (uint32_t x = 0; x < width; x++)
                if (row[x >> 3] & (0x80 >> (x & 7))) out[x] |= bit;
        }
    }
}

// Hold-and-modify pictures as CD-ROM players show them: each row starts from colour 0; a HAM6
// modify sets a component to its 4 bits times 17, a HAM8 modify replaces the upper 6 bits of it.
void DecodeCdxlHam(const uint8_t *pens, uint32_t *out, const uint32_t *palette, uint32_t width,
                   uint32_t height, bool eight) {
    // The pen's bits above shift choose the operation, the low ones carry the value. HAM6 pen 0x2A
    // is operation 2 with value 10, so red becomes 170; HAM8 pen 0x7F is operation 1 with value
    // 63, so blue becomes 252 plus its old two low bits.
    const uint32_t shift = eight ? 6 : 4, low = (1u << shift) - 1;
    for (uint32_t y = 0; y < height; y++) {
        // No colour is carried over from the row above, so the caller may pass the picture whole
        // or row by row with the same result.
        uint32_t r = (palette[0] >> 16) & 255, g = (palette[0] >> 8) & 255, b = palette[0] & 255;
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t v = *pens++, index = v & low;
            const uint32_t c = eight ? index << 2 : index * 17, keep = eight ? 3u : 0u;
            switch (v >> shift) {
            case 0:
                r = (palette[index] >> 16) & 255, g = (palette[index] >> 8) & 255, b = palette[index] & 255;
                break;
            case 1: b = c | (b & keep); break;
            case 2: r = c | (r & keep); break;
            default: g = c | (g & keep); break;
            }
            *out++ = r << 16 | g << 8 | b;
        }
    }
}

} // namespace

// The reading state. The file position belongs to it: between calls the file stands at the header
// of chunk frame or, while soundpending is set, at that chunk's sound.
struct cdxlinfo {
    filestreaminfo *file;
    uint32_t width, height, bytesperrow, planes, framecount;
    uint32_t frame; // the next chunk
    uint32_t chunksize, videosize, soundsize, padding, palettesize;
    uint32_t ham;
    double framerate;
    uint32_t soundpending; // the sound of the chunk just read comes next
    uint32_t pendingsize;  // its size
    uint32_t pendingpadding;
    // Overwritten by each DecodeCdxlVideo, so one state can decode only one picture at a time.
    uint8_t *pens; // the decoding's chunky buffer (width x height)
};

// Reads up to byte 23, so the caller must supply at least 24 bytes.
void ParseCdxlHeader(const uint8_t *b, cdxlheader *h) {
    h->type = b[0], h->info = b[1];
    h->size = Be32(b + 2), h->previous = Be32(b + 6), h->frame = Be32(b + 10);
    h->width = Be16(b + 14), h->height = Be16(b + 16);
    h->planes = b[19];
    h->palettesize = Be16(b + 20), h->soundsize = Be16(b + 22);
}

int IsPlayableCdxlHeader(const cdxlheader &h) {
    if (h.type != 1 || h.width == 0 || h.height == 0 || h.planes == 0 || h.planes > 8) return 0;
    if (h.width > kMaxSide || h.height > kMaxSide || uint64_t(h.width) * h.height > kMaxPixels) return 0;
    // Summed in 64 bits so that it cannot wrap. A 160x120 picture with 6 planes, 32 palette bytes
    // and no sound needs 32 + 32 + 120 * 6 * 20 = 14464 bytes; a larger chunk is padded.
    const uint64_t need = uint64_t(kHeaderSize) + h.palettesize +
                          uint64_t(h.height) * h.planes * BytesPerRow(h.width) + h.soundsize;
    return h.size != 0 && h.size >= need;
}

uint32_t CdxlDataRate(uint32_t chunksize) {
    return chunksize < 13001 ? 153600 : chunksize < 40001 ? 307200 : 614400;
}

cdxlinfo *OpenCdxl(filestreaminfo *file, videoopeninfo *info) {
    uint8_t head[kHeaderSize];
    cdxlheader h{};
    const int64_t filesize = GetFileStreamSize(file);
    bool ok = filesize > 0 && ReadFileStream(file, head, kHeaderSize) == kHeaderSize;
    if (ok) {
        ParseCdxlHeader(head, &h);
        // The chunk must be smaller than the file, because the check below reads the size field of
        // a second one.
        ok = IsPlayableCdxlHeader(h) && int64_t(h.size) < filesize;
    }
    if (ok) {
        // The second chunk must be as large as the first.
        uint8_t size[4];
        // The size field is at byte 2 of a header. The seek back to 0 afterwards leaves the file
        // where the first NextCdxlPacket expects it.
        SeekFileStream(file, int64_t(h.size) + 2, 1);
        ok = ReadFileStream(file, size, 4) == 4 && Be32(size) == h.size && SeekFileStream(file, 0, 1) >= 0;
    }
    // frame and soundpending are not set below: the open counts on this block coming zeroed.
    auto *s = ok ? static_cast<cdxlinfo *>(ksos_AllocMem(sizeof(cdxlinfo), 1)) : nullptr;
    if (s) s->pens = static_cast<uint8_t *>(ksos_AllocMem(size_t(h.width) * h.height, 0));
    if (!s || !s->pens) {
        if (s) ksos_FreeMem(s);
        CloseFileStream(file);
        return nullptr;
    }
    s->file = file;
    s->width = h.width, s->height = h.height, s->planes = h.planes;
    s->bytesperrow = BytesPerRow(h.width);
    s->chunksize = h.size;
    s->videosize = s->height * s->planes * s->bytesperrow;
    s->soundsize = h.soundsize, s->palettesize = h.palettesize;
    s->padding = h.size - kHeaderSize - s->videosize - s->soundsize - s->palettesize;
    // A cut-off chunk at the end is not counted. The count is at least 1, since the file is larger
    // than one chunk.
    s->framecount = uint32_t(filesize / h.size);
    s->ham = (h.info & 0x0F) == 1;
    // The picture rate follows from the chunk size: chunks of 15360 bytes at 307200 bytes per
    // second give 20 pictures per second.
    s->framerate = double(CdxlDataRate(h.size)) / h.size;
    *info = {};
    info->width = s->width, info->height = s->height;
    const double ms = s->framecount / s->framerate * 1000.0;
    info->duration = ms < 4e9 ? uint32_t(ms) : 0xFFFFFFFFu;
    // One byte is one sample, so 1000 sound bytes per chunk at 20 chunks per second play at 20000
    // Hz. Only the first chunk's sound size counts here.
    info->audiorate = uint32_t(s->soundsize * s->framerate);
    info->audiochannels = s->soundsize ? 1 : 0;
    info->seekable = !IsFileStreamSequential(file);
    return s;
}

void CloseCdxl(cdxlinfo *s) {
    if (!s) return;
    CloseFileStream(s->file);
    ksos_FreeMem(s->pens);
    ksos_FreeMem(s);
}

namespace {

cdxlpacket *NewPacket(uint32_t video, uint32_t size, double time) {
    auto *p = static_cast<cdxlpacket *>(ksos_AllocMem(sizeof(cdxlpacket) + size, 1));
    if (p) p->video = video, p->size = size, p->time = time;
    return p;
}

bool Read(cdxlinfo *s, void *to, uint32_t n) {
    return n == 0 || ReadFileStream(s->file, to, n) == int64_t(n);
}

// Passes over n bytes of the file.
bool Skip(cdxlinfo *s, uint32_t n) {
    if (n == 0) return true;
    // A sequential stream is read and discarded instead of being moved.
    if (!IsFileStreamSequential(s->file)) return SeekFileStream(s->file, n, 0) >= 0;
    uint8_t scratch[4096];
    while (n) {
        const uint32_t step = n < sizeof(scratch) ? n : uint32_t(sizeof(scratch));
        if (!Read(s, scratch, step)) return false;
        n -= step;
    }
    return true;
}

void Done(cdxlinfo *s, uint32_t padding) {
    s->frame++;
    // When the padding cannot be passed, the packet just built is still delivered and the next
    // call ends the stream.
    if (!Skip(s, padding)) s->frame = s->framecount;
}

} // namespace

// Answers 0 with a packet that the caller frees with FreeCdxlPacket, -1 at the end or on unusable
// data, -2 when memory runs out.
int NextCdxlPacket(cdxlinfo *s, videopacketinfo *packet) {
    // Taken before Done advances frame, so a chunk's picture and sound carry the same time.
    const double time = s->frame / s->framerate;
    if (s->soundpending) {
        s->soundpending = 0;
        cdxlpacket *p = NewPacket(0, s->pendingsize, time);
        if (!p) return -2;
        if (!Read(s, p->data, s->pendingsize)) {
            FreeCdxlPacket(p);
            return -1;
        }
        Done(s, s->pendingpadding);
        *packet = {p, 1, uint32_t(sizeof(cdxlpacket)) + p->size, time};
        return 0;
    }
    if (s->frame >= s->framecount) return -1;
    uint8_t head[kHeaderSize];
    if (!Read(s, head, kHeaderSize)) return -1;
    cdxlheader h{};
    ParseCdxlHeader(head, &h);
    // Later chunks are read with the first chunk's block: their own sizes must fit it.
    const uint64_t used = uint64_t(kHeaderSize) + h.palettesize + s->videosize + h.soundsize;
    if (used > s->chunksize) return -1;
    cdxlpacket *p = NewPacket(1, s->videosize, time);
    if (!p) return -2;
    // Two bytes per entry. A palette of 600 bytes fills 256 entries from 512 bytes and the other
    // 88 are skipped, so the picture data still start at the right place.
    const uint32_t entries = h.palettesize / 2 < kMaxPaletteEntries ? h.palettesize / 2 : kMaxPaletteEntries;
    uint8_t palette[kMaxPaletteEntries * 2];
    if (!Read(s, palette, entries * 2) || !Skip(s, h.palettesize - entries * 2) ||
        !Read(s, p->data, s->videosize)) {
        FreeCdxlPacket(p);
        return -1;
    }
    for (uint32_t i = 0; i < entries; i++) {
        const uint32_t rgb = Be16(palette + 2 * i);
        // Each 4-bit component times 17 spans 0 to 255: 0x0F80 becomes 0xFF8800.
        p->palette[i] = ((rgb >> 8) & 15) * 17 << 16 | ((rgb >> 4) & 15) * 17 << 8 | (rgb & 15) * 17;
    }
    // Worked out per chunk, as palette and sound sizes may differ from the first chunk's; the next
    // header is then found at a multiple of chunksize.
    const uint32_t padding = uint32_t(s->chunksize - used);
    if (h.soundsize) {
        // The sound stays unread in the file and frame does not advance until the next call
        // fetches it.
        s->soundpending = 1;
        s->pendingsize = h.soundsize;
        s->pendingpadding = padding;
    } else {
        Done(s, padding);
    }
    *packet = {p, 0, uint32_t(sizeof(cdxlpacket)) + p->size, time};
    return 0;
}

void FreeCdxlPacket(void *data) { ksos_FreeMem(data); }

int DecodeCdxlVideo(cdxlinfo *s, void *data, uint32_t *pixels, int32_t pitch, double *time) {
    const auto *p = static_cast<const cdxlpacket *>(data);
    *time = p->time;
    // A sound packet yields only its time and the answer 1; the pixels stay untouched.
    if (!p->video) return 1;
    std::memset(s->pens, 0, size_t(s->width) * s->height);
    LinesToPens(p->data, s->width, s->height, s->planes, s->bytesperrow, s->pens);
    // Without gaps between the rows, the turn for y = 0 converts the whole picture and the later
    // turns only set alpha.
    const bool direct = pitch == int32_t(s->width * 4);
    for (uint32_t y = 0; y < s->height; y++) {
        auto *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(y) * pitch);
        if (!direct || y == 0) {
            const uint32_t lines = direct ? s->height : 1;
            const uint8_t *pens = s->pens + size_t(y) * s->width;
            if (s->ham)
                DecodeCdxlHam(pens, row, p->palette, s->width, lines, s->planes >= 7);
            else
                ConvertChunkyToArgb(pens, row, p->palette, s->width, lines);
        }
        for (uint32_t x = 0; x < s->width; x++) row[x] |= 0xFF000000u;
    }
    return 0;
}

void DecodeCdxlAudio(cdxlinfo *, void *data, uint8_t *buffer, uint32_t capacity, uint32_t *produced,
                     uint32_t *finished) {
    const auto *p = static_cast<const cdxlpacket *>(data);
    *produced = 0, *finished = 1;
    if (p->video) return;
    // Each sample becomes two bytes. Samples beyond the capacity are dropped, since the packet is
    // reported finished, so the buffer should hold twice the packet's size.
    const uint32_t n = p->size * 2 <= capacity ? p->size : capacity / 2;
    auto *out = reinterpret_cast<int16_t *>(buffer);
    // The signed byte becomes the high byte: 0x80 gives -32768.
    for (uint32_t i = 0; i < n; i++) out[i] = int16_t(uint16_t(p->data[i]) << 8);
    *produced = n * 2;
}

int SeekCdxl(cdxlinfo *s, uint32_t ms) {
    double frame = ms / 1000.0 * s->framerate;
    // A time past the end lands on the last chunk; 1500 ms at 20 pictures per second gives chunk
    // 30.
    uint32_t index = frame >= s->framecount ? s->framecount - 1 : uint32_t(frame);
    if (SeekFileStream(s->file, int64_t(index) * s->chunksize, 1) < 0) return -1;
    s->frame = index;
    // The file now stands at a header, so a sound still due from the old place must not be read.
    s->soundpending = 0;
    return 0;
}

uint32_t GetCdxlFrameCount(const cdxlinfo *s) { return s->framecount; }
double GetCdxlFrameRate(const cdxlinfo *s) { return s->framerate; }
