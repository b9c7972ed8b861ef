// Helpers of the chunk, verifier and assembler tests: a machine per test, loading bytes through a
// reader that hands them out in blocks of a chosen size, writing prototypes, an independent chunk
// builder (any byte order and string-length width), a converter between those forms that re-serialises
// a chunk field by field, and a deep comparison of prototypes.
#pragma once

#include "ksasm/ksasm.h"
#include "vm/internal/chunk.h"
#include "vm/internal/object.h"
#include "vm/internal/opcodes.h"
#include "vm/vm_errcodes.h"
#include "vmdata_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace chunk_test {

using Bytes = std::vector<uint8_t>;

struct BlockSource {
    const Bytes *bytes;
    size_t pos;
    size_t step;
    int calls;
    bool sawState; // the reader was called with a state instead of NULL
};

inline const char *BlockReader(vmstateinfo *L, void *data, size_t *size) {
    auto *s = static_cast<BlockSource *>(data);
    s->calls++;
    if (L) s->sawState = true;
    if (s->pos >= s->bytes->size()) {
        *size = 0;
        return nullptr;
    }
    const size_t n = std::min(s->step, s->bytes->size() - s->pos);
    const char *p = reinterpret_cast<const char *>(s->bytes->data() + s->pos);
    s->pos += n;
    *size = n;
    return p;
}

inline int AppendWriter(vmstateinfo *, const void *p, size_t size, void *data) {
    auto *out = static_cast<Bytes *>(data);
    const auto *b = static_cast<const uint8_t *>(p);
    out->insert(out->end(), b, b + size);
    return 1;
}

class ChunkTest : public vmdata_test::MachineTest {
protected:
    // Loads bytes (handed out step bytes at a time); on success the function is on the stack.
    int Load(const Bytes &bytes, size_t step = SIZE_MAX) {
        BlockSource src = {&bytes, 0, step, 0, false};
        return vm_Load(L, BlockReader, &src, "test");
    }

    // Loads bytes that must be valid and returns the main prototype. The function stays on the stack,
    // so that collections at later check points keep the prototype.
    vmprotoinfo *LoadProto(const Bytes &bytes, size_t step = SIZE_MAX) {
        const int top = vm_GetTop(L);
        const int status = Load(bytes, step);
        EXPECT_EQ(status, 0);
        if (status != 0) return nullptr;
        EXPECT_EQ(vm_GetTop(L), top + 1);
        const vmvalueinfo *o = L->top - 1;
        EXPECT_TRUE(ttisfunction(o));
        return clvalue(o)->l.p;
    }

    Bytes Write(const vmprotoinfo *p) {
        Bytes out;
        vm_WriteChunk(L, p, AppendWriter, &out);
        return out;
    }

    // Builds the prototype of a Function tree in this machine; a closure of it is left on the stack so
    // that it survives collections.
    vmprotoinfo *Build(const ksasm::Function &f) {
        struct Args {
            const ksasm::Function *f;
            vmprotoinfo *p;
        } args = {&f, nullptr};
        const int status = vm_RunProtected(
            L,
            [](vmstateinfo *L, void *d) {
                auto *a = static_cast<Args *>(d);
                a->p = ksasm::BuildPrototype(L, *a->f);
                vm_CheckStack(L, 1);
                vmclosureinfo *cl = vm_NewScriptClosure(L, 0, &L->globals);
                cl->l.p = a->p;
                setclvalue(L->top, cl);
                L->top++;
            },
            &args);
        EXPECT_EQ(status, 0);
        return args.p;
    }
};

inline ksasm::Function ParseOrDie(const std::string &text) {
    ksasm::Function f;
    ksasm::Error e;
    EXPECT_TRUE(ksasm::Parse(text, &f, &e)) << e.line << ": " << e.message;
    return f;
}

inline Bytes AssembleOrDie(const std::string &text) {
    Bytes out;
    ksasm::Error e;
    EXPECT_TRUE(ksasm::Assemble(text, &out, &e)) << e.line << ": " << e.message;
    return out;
}

// Writes chunk fields in a chosen byte order and string-length width.
class ChunkBuilder {
public:
    explicit ChunkBuilder(bool bigEndian = false, int sizeofSize = 8) : big_(bigEndian), sizeT_(sizeofSize) {}

    ChunkBuilder &Header() {
        Raw({0x1b, 'K', 'S', 'B', uint8_t(big_ ? 0 : 1), 4, uint8_t(sizeT_), 4, 6, 8, 9, 9, 8});
        return Word(0x417DF5E7689309B6ull, 8);
    }
    ChunkBuilder &Raw(std::initializer_list<uint8_t> v) {
        bytes.insert(bytes.end(), v);
        return *this;
    }
    ChunkBuilder &Byte(int v) {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    ChunkBuilder &Word(uint64_t v, int width) {
        for (int i = 0; i < width; i++) {
            const int shift = 8 * (big_ ? width - 1 - i : i);
            bytes.push_back(uint8_t(v >> shift));
        }
        return *this;
    }
    ChunkBuilder &Int(int64_t v) { return Word(uint64_t(v), 4); }
    ChunkBuilder &Size(uint64_t v) { return Word(v, sizeT_); }
    ChunkBuilder &Number(double d) {
        uint64_t bits;
        memcpy(&bits, &d, 8);
        return Word(bits, 8);
    }
    ChunkBuilder &Str(const std::optional<std::string> &s) {
        if (!s) return Size(0);
        Size(s->size() + 1);
        bytes.insert(bytes.end(), s->begin(), s->end());
        return Byte(0);
    }
    // Fields 1-3 of a function.
    ChunkBuilder &FunctionStart(int nups = 0, int params = 0, int vararg = 0, int maxstack = 1) {
        Str(std::nullopt).Int(0);
        return Byte(nups).Byte(params).Byte(vararg).Byte(maxstack);
    }
    // A whole function without lines, locals, names, constants or nested functions: RETURN 0 1.
    ChunkBuilder &MinimalFunction() {
        FunctionStart().Int(0).Int(0).Int(0).Int(0).Int(0);
        return Int(1).Word(CREATE_ABC(OP_RETURN, 0, 1, 0), 4);
    }

    bool big_;
    int sizeT_;
    Bytes bytes;
};

// Re-serialises a chunk read in one form (its header says which) into another byte order and string
// width, field by field. Returns false when the input is malformed.
class ChunkConverter {
public:
    ChunkConverter(const Bytes &in, bool bigEndian, int sizeofSize) : in_(in), out_(bigEndian, sizeofSize) {}

    bool Convert(Bytes *out) {
        if (in_.size() < 21) return false;
        inBig_ = in_[4] != 1;
        inSizeT_ = in_[6];
        out_.Header();
        pos_ = 21;
        if (!Function()) return false;
        *out = out_.bytes;
        return pos_ == in_.size();
    }

private:
    bool Read(int width, uint64_t *v) {
        if (pos_ + size_t(width) > in_.size()) return false;
        *v = 0;
        for (int i = 0; i < width; i++) {
            const int shift = 8 * (inBig_ ? width - 1 - i : i);
            *v |= uint64_t(in_[pos_ + size_t(i)]) << shift;
        }
        pos_ += size_t(width);
        return true;
    }
    bool CopyWord(int width) {
        uint64_t v;
        if (!Read(width, &v)) return false;
        out_.Word(v, width);
        return true;
    }
    bool CopyString() {
        uint64_t n;
        if (!Read(inSizeT_, &n) || n > in_.size() - pos_) return false;
        out_.Size(n);
        out_.bytes.insert(out_.bytes.end(), in_.begin() + long(pos_), in_.begin() + long(pos_ + n));
        pos_ += n;
        return true;
    }
    bool Count(uint64_t *n) { return Read(4, n) && (out_.Word(*n, 4), true); }
    bool Function() {
        uint64_t n;
        if (!CopyString() || !CopyWord(4)) return false;
        for (int i = 0; i < 4; i++)
            if (!CopyWord(1)) return false;
        if (!Count(&n)) return false; // lines
        for (uint64_t i = 0; i < n; i++)
            if (!CopyWord(4)) return false;
        if (!Count(&n)) return false; // locals
        for (uint64_t i = 0; i < n; i++)
            if (!CopyString() || !CopyWord(4) || !CopyWord(4)) return false;
        if (!Count(&n)) return false; // upvalue names
        for (uint64_t i = 0; i < n; i++)
            if (!CopyString()) return false;
        if (!Count(&n)) return false; // constants
        for (uint64_t i = 0; i < n; i++) {
            uint64_t tag;
            if (!Read(1, &tag)) return false;
            out_.Byte(int(tag));
            if (tag == VMT_NUMBER && !CopyWord(8)) return false;
            if (tag == VMT_STRING && !CopyString()) return false;
        }
        if (!Count(&n)) return false; // nested
        for (uint64_t i = 0; i < n; i++)
            if (!Function()) return false;
        if (!Count(&n)) return false; // code
        for (uint64_t i = 0; i < n; i++)
            if (!CopyWord(4)) return false;
        return true;
    }

    const Bytes &in_;
    ChunkBuilder out_;
    size_t pos_ = 0;
    bool inBig_ = false;
    int inSizeT_ = 8;
};

inline Bytes ConvertChunk(const Bytes &in, bool bigEndian, int sizeofSize) {
    Bytes out;
    ChunkConverter c(in, bigEndian, sizeofSize);
    EXPECT_TRUE(c.Convert(&out));
    return out;
}

inline bool SameValue(const vmvalueinfo &a, const vmvalueinfo &b) {
    if (a.tt != b.tt) return false;
    if (a.tt == VMT_NUMBER) return memcmp(&a.value.n, &b.value.n, sizeof(double)) == 0;
    if (a.tt == VMT_STRING) return a.value.gc == b.value.gc;
    return true;
}

// Every field of two prototypes of the same machine, nested functions included.
inline ::testing::AssertionResult SameProto(const vmprotoinfo *a, const vmprotoinfo *b,
                                            const std::string &path = "main") {
    auto fail = [&](const char *what) {
        return ::testing::AssertionFailure() << path << ": " << what << " differs";
    };
    if (!a || !b) return a == b ? ::testing::AssertionSuccess() : fail("presence");
    if (a->source != b->source) return fail("source");
    if (a->linedefined != b->linedefined) return fail("linedefined");
    if (a->nups != b->nups || a->numparams != b->numparams || a->is_vararg != b->is_vararg ||
        a->maxstacksize != b->maxstacksize)
        return fail("counts");
    // The code as a file has it: the loader gives some instructions the interpreter's own forms.
    if (a->sizecode != b->sizecode) return fail("code size");
    for (int i = 0; i < a->sizecode; i++)
        if (vm_FileInstruction(a, a->code[i]) != vm_FileInstruction(b, b->code[i])) return fail("code");
    if (a->sizelineinfo != b->sizelineinfo ||
        (a->sizelineinfo && memcmp(a->lineinfo, b->lineinfo, size_t(a->sizelineinfo) * 4)))
        return fail("line info");
    if (a->sizek != b->sizek) return fail("constant count");
    for (int i = 0; i < a->sizek; i++)
        if (!SameValue(a->k[i], b->k[i])) return fail("constant");
    if (a->sizelocvars != b->sizelocvars) return fail("local count");
    for (int i = 0; i < a->sizelocvars; i++) {
        const vmlocvarinfo &x = a->locvars[i], &y = b->locvars[i];
        if (x.varname != y.varname || x.startpc != y.startpc || x.endpc != y.endpc) return fail("local");
    }
    if (a->sizeupvalues != b->sizeupvalues) return fail("upvalue name count");
    for (int i = 0; i < a->sizeupvalues; i++)
        if (a->upvalues[i] != b->upvalues[i]) return fail("upvalue name");
    if (a->sizep != b->sizep) return fail("nested count");
    for (int i = 0; i < a->sizep; i++) {
        auto r = SameProto(a->p[i], b->p[i], path + "/" + std::to_string(i));
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

inline std::string Text(const vmstringinfo *s) {
    return s ? std::string(s->data(), s->len()) : std::string("<none>");
}

} // namespace chunk_test
