// Compiled chunks: the input stream over a reader callback, the loader (either byte order, 4- or 8-byte
// string lengths) and the writer (little-endian, 8-byte string lengths).
//
// The loader never trusts a count: arrays grow as their elements actually arrive, so a chunk that
// announces more elements than it holds ends with ERR_UNEXPECTEDEOF after allocating at most about
// twice what it really contained.
#include "vm/internal/chunk.h"
#include "vm/internal/opcodes.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <bit>
#include <cstring>

// ---- Stream primitives ----

void vm_InitStream(vmstreaminfo *z, vmreaderfunc reader, void *data, const char *name) {
    z->n = 0;
    z->p = nullptr;
    z->reader = reader;
    z->data = data;
    z->name = name;
    z->b = nullptr;
    z->later = UINT64_MAX;
}

int vm_FillStream(vmstreaminfo *z) {
    size_t size = 0;
    const char *block = z->reader(nullptr, z->data, &size);
    if (!block || size == 0) return VM_STREAM_END;
    z->b = block;
    z->p = block;
    z->n = size - 1;
    if (z->later != UINT64_MAX) z->later = z->later > size ? z->later - size : 0;
    return static_cast<unsigned char>(*z->p++);
}

int vm_PeekStream(vmstreaminfo *z) {
    if (z->n == 0) {
        if (vm_FillStream(z) == VM_STREAM_END) return VM_STREAM_END;
        z->n++;
        z->p--;
    }
    return static_cast<unsigned char>(*z->p);
}

size_t vm_ReadStream(vmstreaminfo *z, void *b, size_t n) {
    char *dst = static_cast<char *>(b);
    while (n) {
        if (vm_PeekStream(z) == VM_STREAM_END) return n;
        const size_t m = std::min(n, z->n);
        memcpy(dst, z->p, m);
        z->n -= m;
        z->p += m;
        dst += m;
        n -= m;
    }
    return 0;
}

char *vm_ReserveBuffer(vmstateinfo *L, vmscratchinfo *buff, size_t n) {
    if (n > buff->size) {
        n = std::max<size_t>(n, 32);
        buff->buffer = static_cast<char *>(vm_Realloc(L, buff->buffer, buff->size, n));
        buff->size = n;
    }
    return buff->buffer;
}

void vm_FreeBuffer(vmstateinfo *L, vmscratchinfo *buff) {
    vm_Realloc(L, buff->buffer, buff->size, 0);
    buff->buffer = nullptr;
    buff->size = 0;
}

// ---- Loader ----

namespace {

struct LoadState {
    vmstateinfo *L;
    vmstreaminfo *z;
    vmscratchinfo *buff;
    bool bigEndian;
    int sizeofSize; // width of string lengths: 4 or 8
    int depth;      // nesting of the function being read
};

// First allocation of an array whose count came from the chunk; it then doubles up to the count.
constexpr int32_t kFirstElements = 256;
// Strings arrive in pieces of at least this many bytes (then doubling).
constexpr size_t kFirstStringBytes = 4096;

[[noreturn]] void Fail(LoadState *S, int code) { vm_RaiseError(S->L, code); }

void ReadBlock(LoadState *S, void *b, size_t n) {
    if (vm_ReadStream(S->z, b, n) != 0) Fail(S, ERR_UNEXPECTEDEOF);
}

int ReadByte(LoadState *S) {
    uint8_t c;
    ReadBlock(S, &c, 1);
    return c;
}

// An unsigned value of width bytes in the chunk's byte order.
uint64_t Decode(const LoadState *S, const uint8_t *p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; i++) {
        const int shift = 8 * (S->bigEndian ? width - 1 - i : i);
        v |= uint64_t(p[i]) << shift;
    }
    return v;
}

uint32_t ReadU32(LoadState *S) {
    uint8_t b[4];
    ReadBlock(S, b, 4);
    return uint32_t(Decode(S, b, 4));
}

int32_t ReadInt(LoadState *S) { return static_cast<int32_t>(ReadU32(S)); }

// Counts, line-defined values and local pc bounds must not be negative.
int32_t ReadCount(LoadState *S) {
    const int32_t v = ReadInt(S);
    if (v < 0) Fail(S, ERR_BADINTEGER);
    return v;
}

double ReadNumber(LoadState *S) {
    uint8_t b[8];
    ReadBlock(S, b, 8);
    const uint64_t bits = Decode(S, b, 8);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// A string, or NULL for "none" (length 0). The length counts the terminating zero, which is dropped.
vmstringinfo *ReadString(LoadState *S) {
    uint8_t lb[8];
    ReadBlock(S, lb, size_t(S->sizeofSize));
    const uint64_t size = Decode(S, lb, S->sizeofSize);
    if (size == 0) return nullptr;
    const uint64_t len = size - 1;
    // The bytes are read in growing pieces: the length alone allocates nothing the stream does not
    // hold. A long string is read straight into the block that becomes the string, so that the load
    // never holds a second copy of it.
    if (len >= VM_SHORT_STRING_LIMIT && len < SIZE_MAX / 2) {
        struct BlockGuard {
            vmstringblockinfo b = {nullptr, 0, 0};
            ~BlockGuard() { vm_FreeStringBlock(&b); } // a failed read unwinds through here
        } guard;
        // The bytes are there when the stream knows it holds them: the block is taken whole.
        const uint64_t held = S->z->later == UINT64_MAX ? 0 : S->z->later + S->z->n;
        if (held >= size && !vm_ReserveStringBlock(&guard.b, size_t(len))) Fail(S, ERR_MEM);
        while (guard.b.size < len) {
            const size_t piece =
                std::min<uint64_t>(len - guard.b.size, std::max(guard.b.size, kFirstStringBytes));
            if (!vm_ReserveStringBlock(&guard.b, guard.b.size + piece)) Fail(S, ERR_MEM);
            ReadBlock(S, guard.b.data + guard.b.size, piece);
            guard.b.size += piece;
        }
        ReadByte(S); // the ending zero, which the string does not hold
        return vm_AdoptStringBlock(S->L, &guard.b);
    }
    size_t got = 0;
    while (got < size) {
        const size_t piece = std::min<uint64_t>(size - got, std::max(got, kFirstStringBytes));
        char *dst = vm_ReserveBuffer(S->L, S->buff, got + piece);
        ReadBlock(S, dst + got, piece);
        got += piece;
    }
    return vm_InternString(S->L, S->buff->buffer, size_t(size - 1));
}

// Grows a prototype array (and its size field, so that freeing it stays exact) to newsize elements,
// setting the new elements to init.
template <class T>
void GrowArray(vmstateinfo *L, T *&array, int32_t &size, int32_t newsize, const T &init) {
    T *grown = static_cast<T *>(vm_Realloc(L, array, size_t(size) * sizeof(T), size_t(newsize) * sizeof(T)));
    for (int32_t i = size; i < newsize; i++) grown[i] = init;
    array = grown;
    size = newsize;
}

// The capacity to grow to when `filled` elements of `count` are present and the array is full.
int32_t NextCapacity(int32_t filled, int32_t count) {
    const int64_t want = std::max<int64_t>(int64_t(filled) * 2, kFirstElements);
    return int32_t(std::min<int64_t>(want, count));
}

// count 32-bit words in the chunk's byte order (line numbers or instructions), read piece by piece.
template <class T>
void ReadWords(LoadState *S, T *&array, int32_t &size, int32_t count) {
    int32_t filled = 0;
    while (filled < count) {
        GrowArray<T>(S->L, array, size, NextCapacity(filled, count), T(0));
        ReadBlock(S, array + filled, size_t(size - filled) * 4);
        for (int32_t i = filled; i < size; i++) {
            const uint32_t v = uint32_t(Decode(S, reinterpret_cast<const uint8_t *>(&array[i]), 4));
            array[i] = static_cast<T>(v);
        }
        filled = size;
    }
}

vmprotoinfo *ReadFunction(LoadState *S, vmstringinfo *parentSource);

void ReadLocals(LoadState *S, vmprotoinfo *f) {
    const int32_t n = ReadCount(S);
    const vmlocvarinfo none = {nullptr, 0, 0};
    for (int32_t i = 0; i < n; i++) {
        if (i == f->sizelocvars) GrowArray(S->L, f->locvars, f->sizelocvars, NextCapacity(i, n), none);
        vmlocvarinfo &v = f->locvars[i];
        v.varname = ReadString(S);
        v.startpc = ReadCount(S);
        v.endpc = ReadCount(S);
    }
}

void ReadUpvalueNames(LoadState *S, vmprotoinfo *f) {
    const int32_t n = ReadCount(S);
    if (n != 0 && n != f->nups) Fail(S, ERR_BADUPVALUES);
    vmstringinfo *none = nullptr;
    if (n) GrowArray(S->L, f->upvalues, f->sizeupvalues, n, none);
    for (int32_t i = 0; i < n; i++) f->upvalues[i] = ReadString(S);
}

void ReadConstants(LoadState *S, vmprotoinfo *f) {
    const int32_t n = ReadCount(S);
    vmvalueinfo nil;
    setnilvalue(&nil);
    for (int32_t i = 0; i < n; i++) {
        if (i == f->sizek) GrowArray(S->L, f->k, f->sizek, NextCapacity(i, n), nil);
        vmvalueinfo *o = &f->k[i];
        switch (ReadByte(S)) {
        case VMT_NIL: setnilvalue(o); break;
        case VMT_NUMBER: setnvalue(o, ReadNumber(S)); break;
        case VMT_STRING: {
            vmstringinfo *s = ReadString(S);
            // A constant cannot be "no string": it would be a string value without a string.
            if (!s) Fail(S, ERR_BADCONSTANT);
            setsvalue(o, s);
            break;
        }
        default: Fail(S, ERR_BADCONSTANT);
        }
    }
}

void ReadNested(LoadState *S, vmprotoinfo *f) {
    const int32_t n = ReadCount(S);
    vmprotoinfo *none = nullptr;
    for (int32_t i = 0; i < n; i++) {
        if (i == f->sizep) GrowArray(S->L, f->p, f->sizep, NextCapacity(i, n), none);
        f->p[i] = ReadFunction(S, f->source);
    }
}

vmprotoinfo *ReadFunction(LoadState *S, vmstringinfo *parentSource) {
    // Each level costs native stack; compiled scripts never nest anywhere near this deep.
    if (++S->depth > VM_MAX_FUNCTION_NESTING) Fail(S, ERR_BADBYTECODE);
    vmprotoinfo *f = vm_NewPrototype(S->L);
    f->source = ReadString(S);
    if (!f->source) f->source = parentSource;
    f->linedefined = ReadCount(S);
    f->nups = uint8_t(ReadByte(S));
    f->numparams = uint8_t(ReadByte(S));
    f->is_vararg = uint8_t(ReadByte(S));
    f->maxstacksize = uint8_t(ReadByte(S));
    ReadWords(S, f->lineinfo, f->sizelineinfo, ReadCount(S));
    ReadLocals(S, f);
    ReadUpvalueNames(S, f);
    ReadConstants(S, f);
    ReadNested(S, f);
    ReadWords(S, f->code, f->sizecode, ReadCount(S));
    vm_ClearOwnOpcodes(f);
    if (!vm_CheckCode(f)) Fail(S, ERR_BADBYTECODE);
    vm_ChooseOwnOpcodes(f);
    S->depth--;
    return f;
}

void ReadHeader(LoadState *S) {
    if (ReadByte(S) != static_cast<unsigned char>(VM_SIGNATURE[0])) Fail(S, ERR_BADSIGNATURE);
    char rest[3];
    ReadBlock(S, rest, 3);
    if (memcmp(rest, VM_SIGNATURE + 1, 3) != 0) Fail(S, ERR_BADSIGNATURE);
    S->bigEndian = ReadByte(S) != 1;
    static const int kSizes[8] = {4, 8, 4, 6, 8, 9, 9, 8}; // the size_t row is checked on its own
    for (int i = 0; i < 8; i++) {
        const int v = ReadByte(S);
        if (i == 1) {
            if (v != 4 && v != 8) Fail(S, ERR_VMMISMATCH);
            S->sizeofSize = v;
        } else if (v != kSizes[i]) {
            Fail(S, ERR_VMMISMATCH);
        }
    }
    // Its truncation must be 31415926: compared as a range, so that no double is converted.
    const double x = ReadNumber(S);
    if (!(x >= 31415926.0 && x < 31415927.0)) Fail(S, ERR_UNKNUMFMT);
}

struct LoadArgs {
    vmstreaminfo *z;
    vmscratchinfo *buff;
};

void LoadBody(vmstateinfo *L, void *data) {
    auto *args = static_cast<LoadArgs *>(data);
    vm_CheckGC(L);
    vmprotoinfo *p = vm_ReadChunk(L, args->z, args->buff);
    vm_CheckStack(L, 1);
    vmclosureinfo *cl = vm_NewScriptClosure(L, 0, &L->globals);
    cl->l.p = p;
    cl->h.fixedparams = !p->is_vararg;
    setclvalue(L->top, cl);
    L->top++;
}

} // namespace

vmprotoinfo *vm_ReadChunk(vmstateinfo *L, vmstreaminfo *z, vmscratchinfo *buff) {
    LoadState S = {L, z, buff, false, 8, 0};
    ReadHeader(&S);
    return ReadFunction(&S, nullptr);
}

int vm_ProtectedLoad(vmstateinfo *L, vmstreaminfo *z, int binary) {
    (void)binary;
    vmscratchinfo buff = {nullptr, 0};
    LoadArgs args = {z, &buff};
    const ptrdiff_t oldtop = reinterpret_cast<char *>(L->top) - reinterpret_cast<char *>(L->stack);
    const int status = vm_RunProtected(L, LoadBody, &args);
    vm_FreeBuffer(L, &buff);
    if (status != 0) L->top = reinterpret_cast<vmvalueinfo *>(reinterpret_cast<char *>(L->stack) + oldtop);
    return status;
}

int vm_Load(vmstateinfo *L, vmreaderfunc reader, void *data, const char *chunkname) {
    return vm_LoadSized(L, reader, data, chunkname, UINT64_MAX);
}

int vm_LoadSized(vmstateinfo *L, vmreaderfunc reader, void *data, const char *chunkname, uint64_t size) {
    vmstreaminfo z;
    vm_InitStream(&z, reader, data, chunkname ? chunkname : "?");
    z.later = size;
    const int c = vm_PeekStream(&z);
    return vm_ProtectedLoad(L, &z, c == static_cast<unsigned char>(VM_SIGNATURE[0]));
}

// ---- Writer ----

namespace {

struct WriteState {
    vmstateinfo *L;
    vmwriterfunc writer;
    void *data;
};

void WriteBlock(WriteState *D, const void *p, size_t n) { D->writer(D->L, p, n, D->data); }

void WriteByte(WriteState *D, int v) {
    const uint8_t b = uint8_t(v);
    WriteBlock(D, &b, 1);
}

void Encode(uint8_t *out, uint64_t v, int width) {
    for (int i = 0; i < width; i++) out[i] = uint8_t(v >> (8 * i));
}

void WriteInt(WriteState *D, int32_t v) {
    uint8_t b[4];
    Encode(b, uint32_t(v), 4);
    WriteBlock(D, b, 4);
}

void WriteNumber(WriteState *D, double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    uint8_t b[8];
    Encode(b, bits, 8);
    WriteBlock(D, b, 8);
}

void WriteString(WriteState *D, const vmstringinfo *s) {
    uint8_t b[8];
    Encode(b, s ? s->len() + 1 : 0, 8);
    WriteBlock(D, b, 8);
    if (s) WriteBlock(D, s->data(), s->len() + 1);
}

// A vector of 32-bit words, as one field when the host is little-endian.
template <class T>
void WriteWords(WriteState *D, const T *v, int32_t n) {
    static_assert(sizeof(T) == 4);
    WriteInt(D, n);
    if (n == 0) return;
    if constexpr (std::endian::native == std::endian::little) {
        WriteBlock(D, v, size_t(n) * 4);
    } else {
        for (int32_t i = 0; i < n; i++) WriteInt(D, int32_t(v[i]));
    }
}

void WriteFunction(WriteState *D, const vmprotoinfo *f, const vmstringinfo *parentSource) {
    WriteString(D, f->source == parentSource ? nullptr : f->source);
    WriteInt(D, f->linedefined);
    WriteByte(D, f->nups);
    WriteByte(D, f->numparams);
    WriteByte(D, f->is_vararg);
    WriteByte(D, f->maxstacksize);
    WriteWords(D, f->lineinfo, f->sizelineinfo);
    WriteInt(D, f->sizelocvars);
    for (int32_t i = 0; i < f->sizelocvars; i++) {
        WriteString(D, f->locvars[i].varname);
        WriteInt(D, f->locvars[i].startpc);
        WriteInt(D, f->locvars[i].endpc);
    }
    WriteInt(D, f->sizeupvalues);
    for (int32_t i = 0; i < f->sizeupvalues; i++) WriteString(D, f->upvalues[i]);
    WriteInt(D, f->sizek);
    for (int32_t i = 0; i < f->sizek; i++) {
        const vmvalueinfo *o = &f->k[i];
        WriteByte(D, o->tt);
        if (ttisnumber(o))
            WriteNumber(D, o->value.n);
        else if (ttisstring(o))
            WriteString(D, tsvalue(o));
    }
    WriteInt(D, f->sizep);
    for (int32_t i = 0; i < f->sizep; i++) WriteFunction(D, f->p[i], f->source);
    // The code as a file has it: without the interpreter's own forms.
    WriteInt(D, f->sizecode);
    uint8_t block[4 * 256];
    for (int32_t i = 0; i < f->sizecode;) {
        const int32_t n = std::min<int32_t>(f->sizecode - i, 256);
        for (int32_t j = 0; j < n; j++) Encode(block + 4 * j, vm_FileInstruction(f, f->code[i + j]), 4);
        WriteBlock(D, block, size_t(n) * 4);
        i += n;
    }
}

} // namespace

void vm_WriteChunk(vmstateinfo *L, const vmprotoinfo *f, vmwriterfunc writer, void *data) {
    WriteState D = {L, writer, data};
    const uint8_t header[13] = {uint8_t(VM_SIGNATURE[0]), 'K', 'S', 'B', 1, 4, 8, 4, 6, 8, 9, 9, 8};
    WriteBlock(&D, header, sizeof header);
    uint8_t test[8];
    Encode(test, VM_TEST_NUMBER_BITS, 8);
    WriteBlock(&D, test, sizeof test);
    WriteFunction(&D, f, nullptr);
}

int vm_WriteBytecode(vmstateinfo *L, int index, vmwriterfunc writer, void *data) {
    vm_PushValue(L, index);
    const vmvalueinfo *o = L->top - 1;
    int status = ERR_NOKSFUNC;
    if (ttisfunction(o) && !clvalue(o)->h.isnative) {
        vm_WriteChunk(L, clvalue(o)->l.p, writer, data);
        status = 0;
    }
    L->top--;
    return status;
}
