// Writers of small animation files for the tests: IFF ANIMs whose frames are given as pens (the
// deltas of every operation encoded here against two history buffers, as a player keeps them) and
// AVIs whose frames are given as chunks (DIB rows or JPEG data), with the index in either form,
// without one, or continued in an OpenDML part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace animtest {

// Builds whole IFF ANIM and AVI files in memory as byte strings. The Put functions append integers
// in either byte order, and the chunk functions wrap a finished body with its id, size and pad
// byte, so containers are made from the inside out. BuildIffAnim turns pens into bitplanes,
// compares each later frame with the history buffer it will replace, and encodes the changed
// planes column by column through EncodePlane and EncodeColumn. BuildAvi finishes the headers
// first, because absolute index offsets depend on their length. The layout structs carry the
// settings, and nothing is kept between calls.
inline void PutBE32(std::string &s, uint32_t v) {
    for (int i = 3; i >= 0; i--) s += char(v >> (8 * i));
}
inline void PutBE16(std::string &s, uint32_t v) {
    s += char(v >> 8);
    s += char(v);
}
inline void PutLE32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; i++) s += char(v >> (8 * i));
}
inline void PutLE16(std::string &s, uint32_t v) {
    s += char(v);
    s += char(v >> 8);
}
// Writes only the low `bytes` bytes of v; EncodePlane relies on this to cut counts and values to
// the column's item size.
inline void PutBE(std::string &s, uint32_t v, uint32_t bytes) {
    for (int i = int(bytes) - 1; i >= 0; i--) s += char(v >> (8 * i));
}

inline std::string IffChunk(const char *id, const std::string &data) {
    std::string s(id, 4);
    PutBE32(s, uint32_t(data.size()));
    s += data;
    // The pad byte is not counted in the size: 3 bytes of data give a size of 3 and a chunk of 12
    // bytes.
    if (data.size() & 1) s += '\0';
    return s;
}
inline std::string IffForm(const char *type, const std::string &body) {
    return IffChunk("FORM", std::string(type, 4) + body);
}

// ---- IFF ANIM ----

struct ifflayout {
    uint32_t width = 32, height = 8, planes = 3;
    // With interleave 0 the deltas alternate between two history buffers, otherwise they all use
    // one; in operation 5 a 1 also makes the values exclusive-or. longdata selects 4-byte items
    // for operations 7 and 8.
    uint32_t operation = 5, interleave = 0, longdata = 0;
    uint32_t fields = 0; // offset-list anims: one field per frame (bit 6 of the ANHD bits)
    uint32_t camg = 0, masking = 0, transparent = 0, compression = 0;
    uint32_t dpan = 0; // a DPAN chunk with this count when non-zero
    std::vector<uint32_t> palette;
    std::vector<std::vector<uint8_t>> frames; // width x height pens each
    // When empty, the first picture gets no ANHD; frames past the end of a shorter list get 0.
    std::vector<uint32_t> reltimes;           // per frame (frame 0's goes into the first picture)
};

// Rows fill whole 16-bit words, so widths 17 and 32 both take 4 bytes. Columns needs this even
// result for its trailing 2-byte column.
inline uint32_t RowBytes(uint32_t width) { return ((width + 15) / 16) * 2; }

// Plane-major planes of the pens.
inline std::vector<uint8_t> ToPlanes(const ifflayout &s, const std::vector<uint8_t> &pens) {
    const uint32_t rb = RowBytes(s.width);
    // Plane p starts at p * rb * height, which Body and the delta code count on. pens must hold
    // width * height entries; pen bits from s.planes upwards are dropped.
    std::vector<uint8_t> planes(size_t(rb) * s.height * s.planes, 0);
    // Bit p of a pen goes to plane p, with the leftmost pixel in the top bit: x = 10 sets mask
    // 0x20 in byte 1 of its row.
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t x = 0; x < s.width; x++)
            for (uint32_t p = 0; p < s.planes; p++)
                if (pens[size_t(y) * s.width + x] >> p & 1)
                    planes[size_t(p) * rb * s.height + size_t(y) * rb + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
    return planes;
}

struct deltaop {
    int kind; // 0 skip, 1 repeat, 2 literal
    uint32_t count;
    // Empty for a skip, one item for a repeat, count items for a literal.
    std::vector<uint32_t> values;
};

// The ops that turn the column's old items into the new ones (exclusive: the values are
// exclusive-ored in).
inline std::vector<deltaop> EncodeColumn(const std::vector<uint32_t> &old, const std::vector<uint32_t> &now,
                                         uint32_t maxrun, bool exclusive) {
    // With old all 0 and now 0 7 7 7 1 0, the result is skip 1, repeat 3 of 7, literal 1; the last
    // item needs no op.
    std::vector<deltaop> ops;
    const size_t n = now.size();
    size_t r = 0;
    auto want = [&](size_t i) { return exclusive ? (now[i] ^ old[i]) : now[i]; };
    auto same = [&](size_t i) { return exclusive ? (now[i] ^ old[i]) == 0 : now[i] == old[i]; };
    // Unchanged items at the bottom are cut off, so an unchanged column gives an empty list.
    size_t end = n;
    while (end > 0 && same(end - 1)) end--;
    while (r < end) {
        // A skip covers at least the item at r, so its count is never 0, the value that marks a
        // repeat in the encoded data.
        if (same(r)) {
            size_t k = r;
            while (k < end && same(k) && k - r < maxrun) k++;
            ops.push_back({0, uint32_t(k - r), {}});
            r = k;
            continue;
        }
        // Without exclusive, a run may include items that already hold the value, since writing it
        // again changes nothing.
        size_t k = r;
        while (k < end && want(k) == want(r) && k - r < maxrun) k++;
        if (k - r >= 3) {
            ops.push_back({1, uint32_t(k - r), {want(r)}});
            r = k;
            continue;
        }
        // The item at r is known to differ, so a literal takes at least one item and the outer
        // loop moves on. It stops at an unchanged item or at maxrun, but not where a run begins:
        // the changed items 1 7 7 7 become one literal of four.
        deltaop lit{2, 0, {}};
        while (r < end && !same(r) && lit.values.size() < maxrun) lit.values.push_back(want(r++));
        lit.count = uint32_t(lit.values.size());
        ops.push_back(lit);
    }
    return ops;
}

// The items of one column: `item` bytes at byte column `column` of each row.
inline std::vector<uint32_t> ColumnItems(const uint8_t *plane, uint32_t rb, uint32_t height, uint32_t column,
                                         uint32_t item) {
    std::vector<uint32_t> v(height);
    for (uint32_t y = 0; y < height; y++) {
        uint32_t x = 0;
        // The first byte in the row becomes the item's high byte, so PutBE later restores the row
        // order.
        for (uint32_t i = 0; i < item; i++) x = x << 8 | plane[size_t(y) * rb + column + i];
        v[y] = x;
    }
    return v;
}

// The columns of an operation: (byte column, item size) pairs.
inline std::vector<std::pair<uint32_t, uint32_t>> Columns(uint32_t rb, uint32_t item) {
    std::vector<std::pair<uint32_t, uint32_t>> c;
    for (uint32_t x = 0; x + item <= rb; x += item) c.push_back({x, item});
    // Covers the word left over by 4-byte items: a 6-byte row gives {0, 4} and {4, 2}.
    if (item == 4 && rb % 4) c.push_back({rb - 2, 2});
    return c;
}

// One plane's delta data (for operation 7: the opcode list, the data list in *second).
inline std::string EncodePlane(const ifflayout &s, const uint8_t *old, const uint8_t *now,
                               std::string *second) {
    const uint32_t rb = RowBytes(s.width), h = s.height;
    std::string out;
    const uint32_t op = s.operation;
    // Each column opens with its op count in one byte. Then 1 to 127 is a skip, 0 leads a repeat's
    // count and value, and a set top bit marks a literal; the run limit of 127 keeps counts clear
    // of that bit.
    if (op == 5) {
        for (uint32_t x = 0; x < rb; x++) {
            auto ops = EncodeColumn(ColumnItems(old, rb, h, x, 1), ColumnItems(now, rb, h, x, 1), 127,
                                    s.interleave == 1);
            out += char(ops.size());
            for (auto &o : ops) {
                if (o.kind == 0) out += char(o.count);
                if (o.kind == 1) out += '\0', out += char(o.count), out += char(o.values[0]);
                if (o.kind == 2) {
                    out += char(0x80 | o.count);
                    for (uint32_t v : o.values) out += char(v);
                }
            }
        }
        return out;
    }
    // Uses operation 5's op bytes, but the values go to *second at the item's size, so second must
    // not be null here.
    if (op == 7) {
        for (auto [x, item] : Columns(rb, s.longdata ? 4 : 2)) {
            auto ops =
                EncodeColumn(ColumnItems(old, rb, h, x, item), ColumnItems(now, rb, h, x, item), 127, false);
            out += char(ops.size());
            for (auto &o : ops) {
                if (o.kind == 0) out += char(o.count);
                if (o.kind == 1) out += '\0', out += char(o.count), PutBE(*second, o.values[0], item);
                if (o.kind == 2) {
                    out += char(0x80 | o.count);
                    for (uint32_t v : o.values) PutBE(*second, v, item);
                }
            }
        }
        return out;
    }
    // Ops and values share one stream, and counts are as wide as the column's items. The limit of
    // 0x7FFF keeps a count below the literal bit even in 2-byte items.
    if (op == 8) {
        for (auto [x, item] : Columns(rb, s.longdata ? 4 : 2)) {
            auto ops = EncodeColumn(ColumnItems(old, rb, h, x, item), ColumnItems(now, rb, h, x, item),
                                    0x7FFF, false);
            // A literal of 3 is written as 0x8003 in a 2-byte column and as 0x80000003 in a 4-byte
            // one.
            const uint32_t literal = item == 4 ? 0x80000000u : 0x8000u;
            PutBE(out, uint32_t(ops.size()), item);
            for (auto &o : ops) {
                if (o.kind == 0) PutBE(out, o.count, item);
                if (o.kind == 1)
                    PutBE(out, 0, item), PutBE(out, o.count, item), PutBE(out, o.values[0], item);
                if (o.kind == 2) {
                    PutBE(out, literal | o.count, item);
                    for (uint32_t v : o.values) PutBE(out, v, item);
                }
            }
        }
        return out;
    }
    // 100 and 101: entries of a signed count and a byte offset.
    const uint32_t item = op == 100 ? 4 : 2;
    // Gathered apart because the entry count goes in front of them and is known only after the
    // last column.
    std::string entries;
    uint32_t count = 0;
    for (auto [x, size] : Columns(rb, item)) {
        if (size != item) continue;
        auto ops =
            EncodeColumn(ColumnItems(old, rb, h, x, item), ColumnItems(now, rb, h, x, item), 0x7FFF, false);
        uint32_t row = 0;
        for (auto &o : ops) {
            // A skip writes nothing and only moves the row, since each entry carries its own
            // offset.
            if (o.kind == 0) {
                row += o.count;
                continue;
            }
            // Counted from the start of the plane: with 4-byte rows, column 2 and row 3 give 14.
            const uint32_t offset = x + row * rb;
            if (o.kind == 1) {
                PutBE(entries, o.count, item), PutBE32(entries, offset), PutBE(entries, o.values[0], item);
            } else {
                // The sign tells a literal from a repeat: 3 items are stored as -3, which is
                // 0xFFFD in 2 bytes.
                PutBE(entries, uint32_t(-int32_t(o.count)), item), PutBE32(entries, offset);
                for (uint32_t v : o.values) PutBE(entries, v, item);
            }
            row += o.count;
            count++;
        }
    }
    PutBE(out, count, item);
    return out + entries;
}

// Gives 40 bytes, with the mask, the position and the absolute time left at zero.
inline std::string Anhd(const ifflayout &s, uint32_t reltime) {
    std::string a;
    a += char(s.operation), a += '\0';
    PutBE16(a, s.width), PutBE16(a, s.height), PutBE16(a, 0), PutBE16(a, 0);
    PutBE32(a, 0), PutBE32(a, reltime);
    a += char(s.interleave), a += '\0';
    PutBE32(a, (s.longdata ? 1u : 0u) | (s.fields ? 0x40u : 0u));
    a += std::string(16, '\0');
    return a;
}

inline std::string Body(const ifflayout &s, const std::vector<uint8_t> &planes) {
    const uint32_t rb = RowBytes(s.width);
    std::string body;
    // Reorders the plane-major data for the file: row 0 of each plane, then row 1 of each, and so
    // on.
    for (uint32_t y = 0; y < s.height; y++)
        for (uint32_t p = 0; p < s.planes; p++) {
            const char *row =
                reinterpret_cast<const char *>(planes.data()) + size_t(p) * rb * s.height + size_t(y) * rb;
            if (!s.compression) {
                body.append(row, rb);
                continue;
            }
            // Compressed rows use literal runs only, a byte of n - 1 before n bytes. A 130-byte
            // row becomes runs of 128 and 2, led by 127 and 1.
            for (uint32_t x = 0; x < rb; x += 128) {
                const uint32_t n = rb - x < 128 ? rb - x : 128;
                body += char(n - 1);
                body.append(row + x, n);
            }
        }
    return body;
}

// The whole file. Frame k's delta goes to the history buffer that a player changes for it.
inline std::string BuildIffAnim(const ifflayout &s) {
    std::string first;
    std::string bmhd;
    PutBE16(bmhd, s.width), PutBE16(bmhd, s.height), PutBE16(bmhd, 0), PutBE16(bmhd, 0);
    bmhd += char(s.planes), bmhd += char(s.masking), bmhd += char(s.compression), bmhd += '\0';
    PutBE16(bmhd, s.transparent);
    bmhd += char(10), bmhd += char(11);
    PutBE16(bmhd, s.width), PutBE16(bmhd, s.height);
    first += IffChunk("BMHD", bmhd);
    std::string cmap;
    for (uint32_t c : s.palette) cmap += char(c >> 16), cmap += char(c >> 8), cmap += char(c);
    first += IffChunk("CMAP", cmap);
    if (s.camg) {
        std::string camg;
        PutBE32(camg, s.camg);
        first += IffChunk("CAMG", camg);
    }
    if (s.dpan) {
        std::string d;
        PutBE16(d, 4), PutBE16(d, s.dpan), PutBE32(d, 0);
        first += IffChunk("DPAN", d);
    }
    if (!s.reltimes.empty()) first += IffChunk("ANHD", Anhd(s, s.reltimes[0]));
    // frames must not be empty, as its first entry is the picture stored whole.
    const std::vector<uint8_t> start = ToPlanes(s, s.frames[0]);
    first += IffChunk("BODY", Body(s, start));
    std::string file = IffForm("ILBM", first);
    // Both buffers start as the first picture. With interleave 0, frames 1 and 2 are both deltas
    // from frame 0, and frame 3 is a delta from frame 1, which by then is in buffer 0.
    std::vector<uint8_t> history[2] = {start, start};
    uint32_t target = 0;
    const size_t planesize = size_t(RowBytes(s.width)) * s.height;
    for (size_t k = 1; k < s.frames.size(); k++) {
        const std::vector<uint8_t> now = ToPlanes(s, s.frames[k]);
        std::vector<uint8_t> &old = history[target];
        // Slots 0 to 7 take the planes' deltas and 8 to 15 the value lists of operation 7, so
        // there can be at most 8 planes.
        std::string data[16], lists[8];
        for (uint32_t p = 0; p < s.planes; p++) {
            if (std::equal(old.begin() + long(p * planesize), old.begin() + long((p + 1) * planesize),
                           now.begin() + long(p * planesize)))
                continue;
            data[p] = EncodePlane(s, old.data() + p * planesize, now.data() + p * planesize, &lists[p]);
            if (s.operation == 7) data[8 + p] = lists[p];
        }
        std::string offsets, payload;
        for (int i = 0; i < 16; i++) {
            // Offsets count from the start of the DLTA data, after its 16 four-byte pointers. 10
            // bytes for plane 0, none for the unchanged plane 1 and some for plane 2 give 64, 0
            // and 74.
            PutBE32(offsets, data[i].empty() ? 0 : uint32_t(64 + payload.size()));
            payload += data[i];
        }
        const uint32_t rel = k < s.reltimes.size() ? s.reltimes[k] : 0;
        file += IffForm("ILBM", IffChunk("ANHD", Anhd(s, rel)) + IffChunk("DLTA", offsets + payload));
        // old refers to the history buffer itself, so this must come after the encoding, which
        // still needs the former picture.
        old = now;
        if (s.interleave == 0) target ^= 1;
    }
    return IffForm("ANIM", file);
}

// ---- AVI ----

struct avilayout {
    uint32_t width = 16, height = 8;
    // Must be four characters, as it fills a fourcc field as it is. "DIB " makes the format's
    // compression field zero; other values are copied there.
    std::string handler = "DIB ";
    uint32_t bitcount = 24;
    int index = 1;                   // 0 none, 1 offsets from "movi", 2 absolute offsets
    std::vector<std::string> frames; // the data chunks
    int32_t formatheight = 0;        // "strf" height; 0: the height
    uint32_t headerframes = 0;       // "avih" total frames; 0: the frame count
    uint32_t streams = 0;            // "avih" streams; 0: the real count
    uint32_t extraheaders = 0;       // further video stream headers (without formats)
    bool formatfirst = false;        // a "strf" before any "strh"
    bool audio = false;              // a PCM audio stream beside the video
    uint32_t audiotag = 1;
    // Must not exceed the number of frames, since BuildAvi reads that many for the first part.
    uint32_t splitat = 0; // frames from this one go into an OpenDML continuation (0: none)
};

inline std::string RiffChunk(const char *id, const std::string &data) {
    std::string s(id, 4);
    PutLE32(s, uint32_t(data.size()));
    s += data;
    if (data.size() & 1) s += '\0';
    return s;
}
inline std::string RiffList(const char *kind, const char *type, const std::string &body) {
    return RiffChunk(kind, std::string(type, 4) + body);
}

// 24-bit DIB rows (bottom-up, blue green red, rows padded to 4 bytes when pad) of 0xRRGGBB pixels.
inline std::string DibFrame(const std::vector<uint32_t> &pixels, uint32_t w, uint32_t h, bool pad = true) {
    std::string s;
    // A width of 5 has 15 bytes of pixels, padded to 16.
    const uint32_t rowbytes = pad ? (w * 3 + 3) & ~3u : w * 3;
    // Counting down inside the test visits h - 1 to 0 without the unsigned y wrapping in the body.
    for (uint32_t y = h; y-- > 0;) {
        std::string row;
        for (uint32_t x = 0; x < w; x++) {
            const uint32_t c = pixels[size_t(y) * w + x];
            row += char(c), row += char(c >> 8), row += char(c >> 16);
        }
        row.resize(rowbytes, '\0');
        s += row;
    }
    return s;
}

inline std::string BuildAvi(const avilayout &s);

// An AVI of s's size whose frames are each one colour (0xRRGGBB).
inline std::string SolidAvi(avilayout s, const std::vector<uint32_t> &colours) {
    for (uint32_t c : colours)
        s.frames.push_back(DibFrame(std::vector<uint32_t>(size_t(s.width) * s.height, c), s.width, s.height));
    return BuildAvi(s);
}

inline std::string BuildAvi(const avilayout &s) {
    const uint32_t count = uint32_t(s.frames.size());
    const uint32_t first = s.splitat ? s.splitat : count;
    std::string avih;
    // 40000 microseconds per frame make 25 frames a second.
    PutLE32(avih, 40000), PutLE32(avih, 0), PutLE32(avih, 0), PutLE32(avih, 0x10);
    // Without an override this counts only the first part's frames; with a split, the full count
    // goes into "dmlh".
    PutLE32(avih, s.headerframes ? s.headerframes : first), PutLE32(avih, 0);
    const uint32_t real = 1 + (s.audio ? 1 : 0) + s.extraheaders;
    PutLE32(avih, s.streams ? s.streams : real), PutLE32(avih, 0);
    PutLE32(avih, s.width), PutLE32(avih, s.height);
    avih += std::string(16, '\0');
    std::string strh("vids");
    strh += s.handler;
    strh += std::string(48, '\0');
    std::string strf;
    PutLE32(strf, 40), PutLE32(strf, s.width),
        PutLE32(strf, uint32_t(s.formatheight ? s.formatheight : int32_t(s.height)));
    PutLE16(strf, 1), PutLE16(strf, s.bitcount);
    strf += s.handler == "DIB " ? std::string(4, '\0') : s.handler;
    strf += std::string(20, '\0');
    std::string hdrl = RiffChunk("avih", avih);
    if (s.formatfirst) hdrl += RiffChunk("strf", strf);
    hdrl += RiffList("LIST", "strl", RiffChunk("strh", strh) + RiffChunk("strf", strf));
    if (s.audio) {
        std::string ah("auds");
        ah += std::string(52, '\0');
        std::string af;
        PutLE16(af, s.audiotag), PutLE16(af, 1), PutLE32(af, 8000), PutLE32(af, 8000), PutLE16(af, 1),
            PutLE16(af, 8);
        hdrl += RiffList("LIST", "strl", RiffChunk("strh", ah) + RiffChunk("strf", af));
    }
    for (uint32_t i = 0; i < s.extraheaders; i++) {
        std::string eh("vids");
        eh += s.handler;
        eh += std::string(48, '\0');
        hdrl += RiffList("LIST", "strl", RiffChunk("strh", eh));
    }
    if (s.splitat) {
        std::string dmlh;
        PutLE32(dmlh, count);
        dmlh += std::string(244, '\0');
        hdrl += RiffList("LIST", "odml", RiffChunk("dmlh", dmlh));
    }
    // The underscores hold the place of the RIFF size, which is filled in once the first part is
    // complete.
    std::string head = "RIFF____AVI " + RiffList("LIST", "hdrl", hdrl);
    // The movi list: its fourcc sits 8 bytes into the list chunk.
    const size_t movilist = head.size();
    const size_t movifourcc = movilist + 8;
    std::string movi;
    std::string idx;
    const std::string audio = s.audio ? RiffChunk("01wb", std::string(10, '\x80')) : "";
    for (uint32_t i = 0; i < first; i++) {
        if (s.audio) movi += audio;
        // The position of the chunk's header, so it is taken before the chunk is appended. Counted
        // from the "movi" fourcc, the first is 4, or 22 behind the 18-byte audio chunk.
        const size_t at = movifourcc + 4 + movi.size();
        idx += "00dc";
        PutLE32(idx, 0x10);
        PutLE32(idx, uint32_t(s.index == 2 ? at : at - movifourcc));
        // The size leaves out the chunk's header and pad byte. Only video chunks get index
        // entries.
        PutLE32(idx, uint32_t(s.frames[i].size()));
        movi += RiffChunk("00dc", s.frames[i]);
    }
    std::string file = head + RiffList("LIST", "movi", movi);
    if (s.index) file += RiffChunk("idx1", idx);
    // Taken before the continuation is added, so that it covers the first part alone, less the 8
    // bytes of id and size.
    const uint32_t riffsize = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; i++) file[4 + i] = char(riffsize >> (8 * i));
    if (s.splitat) {
        // The continuation is a second top-level RIFF that holds video chunks only, without audio
        // or an index.
        std::string more;
        for (uint32_t i = first; i < count; i++) more += RiffChunk("00dc", s.frames[i]);
        file += RiffList("RIFF", "AVIX", RiffList("LIST", "movi", more));
    }
    return file;
}

} // namespace animtest
