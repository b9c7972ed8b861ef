// File streams over operating-system files, container chunks, memory files and a file adapter:
// reading, writing, seek limits, memory-file growth, byte order and loader lists.
#include "core/errors/errors.h"
#include "core/files/filestream.h"
#include "core/vmstate_fixture.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

// Reads on from the current position until a read returns 0 or less, and leaves the stream at its
// end.
std::string ReadAll(filestreaminfo *s) {
    std::string out;
    char buf[64];
    int64_t n;
    while ((n = ReadFileStream(s, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// SeekFileStream returns the position it had before the call, so a relative seek by 0 reports the
// position without moving.
int64_t Position(filestreaminfo *s) { return SeekFileStream(s, 0, 0); }

class FileStreams : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileStreams, ChunkOfAContainerReadsOnlyItsBytes) {
    const std::string data = BytePattern(300);
    TempDir::Write(dir / "app.dat", data);
    std::string name = ":::chunk100:20*pic.png?" + (dir / "app.dat");
    filestreaminfo *s = OpenFileStream(name.c_str(), FSMODE_READ, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IsFileStreamVirtual(s), 1);
    EXPECT_EQ(GetFileStreamAdapterName(s), nullptr);
    EXPECT_EQ(GetFileStreamSize(s), 20);
    EXPECT_EQ(ReadAll(s), data.substr(100, 20));
    EXPECT_EQ(ReadFileStreamByte(s), -1);
    EXPECT_TRUE(IsFileStreamEof(s));
    // The returned 20 is the position before the seek, not the one reached; the next line checks
    // where the stream now stands.
    EXPECT_EQ(SeekFileStream(s, 50, 1), 20);
    EXPECT_EQ(Position(s), 20); // a seek past the end stops at the end
    SeekFileStream(s, -1, 2);
    // One byte before the chunk's end is container offset 100 + 20 - 1 = 119, and the pattern's
    // byte at that offset has the value 119.
    EXPECT_EQ(ReadFileStreamByte(s), 119);
    EXPECT_EQ(CloseFileStream(s), 1);

    // Writing into a container is refused, and the container stays as it was.
    for (uint32_t mode : {FSMODE_WRITE, FSMODE_UPDATE, FSMODE_WRITE | FSMODE_ADAPTERS})
        EXPECT_EQ(OpenFileStream(name.c_str(), mode, nullptr), nullptr) << mode;
    // Opening a plain file for writing empties it, so comparing the contents shows that the
    // refusal came before the container was touched.
    EXPECT_EQ(TempDir::Read(dir / "app.dat"), data);
}

TEST_F(FileStreams, PlainFilesWriteAndReadBack) {
    std::string path = dir / "out.bin";
    filestreaminfo *s = OpenFileStream(path.c_str(), FSMODE_WRITE, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IsFileStreamVirtual(s), 0);
    EXPECT_EQ(WriteFileStreamString(s, "KSA"), 3);
    EXPECT_EQ(WriteFileStreamByte(s, 0), 1);
    WriteFileStreamBE32(s, 0x01020304);
    EXPECT_EQ(WriteFileStreamLE32(s, 0x01020304), 1);
    WriteFileStreamBE16(s, 0xFFFE);
    WriteFileStreamLE16(s, 0xFFFE);
    EXPECT_EQ(FlushFileStream(s), 1);
    // The text gives 3 bytes, the zero byte 1, the two 32-bit numbers 8 and the two 16-bit numbers
    // 4: 16 together.
    EXPECT_EQ(GetFileStreamSize(s), 16);
    EXPECT_EQ(CloseFileStream(s), 1);
    // The explicit length is needed because the expected bytes contain a zero after "KSA", where a
    // plain literal would end.
    EXPECT_EQ(TempDir::Read(path), std::string("KSA\0\1\2\3\4\4\3\2\1\xFF\xFE\xFE\xFF", 16));

    s = OpenFileStream(path.c_str(), FSMODE_READ, "inbuilt");
    ASSERT_NE(s, nullptr);
    // Skips "KSA" and the zero byte, so reading starts at the first 32-bit number.
    SeekFileStream(s, 4, 1);
    EXPECT_EQ(ReadFileStreamBE32(s), 0x01020304u);
    EXPECT_EQ(ReadFileStreamLE32(s), 0x01020304u);
    // The plain 16-bit readers are signed, so the bytes FF FE come back as -2. Stepping back two
    // bytes and reading them with the unsigned variant gives 0xFFFE.
    EXPECT_EQ(ReadFileStreamBE16(s), -2);
    SeekFileStream(s, -2, 0);
    EXPECT_EQ(ReadFileStreamBE16U(s), 0xFFFEu);
    EXPECT_EQ(ReadFileStreamLE16(s), -2);
    // The end is reported once the last byte has been read; no failed read is needed first.
    EXPECT_TRUE(IsFileStreamEof(s));
    CloseFileStream(s);

    EXPECT_EQ(OpenFileStream((dir / "missing").c_str(), FSMODE_READ, nullptr), nullptr);
    EXPECT_EQ(OpenFileStream(path.c_str(), FSMODE_READ, "native"), nullptr); // inbuilt not admitted
    EXPECT_EQ(FileCanBeOpened(path.c_str(), nullptr), 1);
    EXPECT_EQ(FileCanBeOpened((dir / "missing").c_str(), nullptr), 0);
}

TEST_F(FileStreams, MemoryNamesAreReadOnlyAndSeekInsideTheirSize) {
    // The first six bytes serve the 32-bit and 16-bit reads, which leaves four for the larger read
    // that follows and makes its count short.
    const uint8_t data[10] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 7, 8, 9, 10};
    memorynameinfo m;
    MakeMemoryName(&m, data, sizeof data);
    const char *name = reinterpret_cast<const char *>(&m);
    EXPECT_EQ(OpenFileStream(name, FSMODE_WRITE, nullptr), nullptr);
    EXPECT_EQ(OpenFileStream(name, FSMODE_UPDATE | FSMODE_READ, nullptr), nullptr);

    filestreaminfo *s = OpenFileStream(name, FSMODE_READ, "plugin"); // never needs "inbuilt"
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IsFileStreamVirtual(s), 1);
    EXPECT_STREQ(s->memfile->name, "Unnamed");
    EXPECT_EQ(ReadFileStreamBE32(s), 0x12345678u);
    EXPECT_EQ(ReadFileStreamBE16(s), -2);
    char buf[16];
    EXPECT_EQ(ReadFileStream(s, buf, sizeof buf), 4); // short count
    EXPECT_EQ(ReadFileStreamByte(s), -1);
    EXPECT_EQ(WriteFileStream(s, "x", 1), 0); // the caller's data are never written
    EXPECT_EQ(WriteFileStreamByte(s, 'x'), 0);

    // Rows with mode 0 start from where the previous row ended, so their order matters: -20 starts
    // at 10 and is held at 0, then 4 leads to 4. The extreme offsets must stop at 0 or 10 without
    // overflowing when they are added to a position or to the size.
    struct {
        int64_t offset;
        int mode;
        int64_t position;
    } seeks[] = {{-5, 1, 0}, {100, 1, 10},      {-3, 2, 7},         {5, 2, 10},        {-20, 0, 0},
                 {4, 0, 4},  {INT64_MIN, 0, 0}, {INT64_MAX, 0, 10}, {INT64_MAX, 2, 10}};
    for (const auto &c : seeks) {
        SeekFileStream(s, c.offset, c.mode);
        EXPECT_EQ(Position(s), c.position) << c.offset << " " << c.mode;
    }
    EXPECT_EQ(GetFileStreamSize(s), 10);
    EXPECT_EQ(FlushFileStream(s), 1);
    EXPECT_EQ(CloseFileStream(s), 1);
    EXPECT_EQ(data[0], 0x12);
}

// ---- Memory files of the dos library (":::chunkS") ----

std::set<const memfileinfo *> g_strings;
// The runtime calls this to learn whether a pointer found through a chunk name still belongs to a
// known memory file. Taking the address out of g_strings makes the name invalid.
int IsStringFile(const memfileinfo *f) { return g_strings.count(f) ? 1 : 0; }

class StringFiles : public VmStateTest {
protected:
    // The base class goes first because Register needs its VM state. TearDown runs the other way
    // round, so the check is gone before the state is.
    void SetUp() override {
        VmStateTest::SetUp();
        SetVirtualStringFileCheck(IsStringFile);
    }
    void TearDown() override {
        SetVirtualStringFileCheck(nullptr);
        g_strings.clear();
        VmStateTest::TearDown();
    }
    // Registers a memory file under a registry reference and returns its name.
    std::string Register(memfileinfo *file, int ref) {
        // Stores the file's address in the registry with ref as the key. The registry and
        // g_strings keep the bare address, so file must stay in place as long as its name is in
        // use.
        Run([&](vmstateinfo *S) {
            vm_PushNumber(S, ref);
            vm_PushLightUserdata(S, file);
            vm_RawSet(S, VM_REGISTRYINDEX);
        });
        g_strings.insert(file);
        char name[64];
        // The file's address is not passed on; ref alone ties the resulting name to the registry
        // entry.
        MakeChunkName("notes.txt", name, sizeof name, -1, 0, ref, "unused");
        return name;
    }
};

TEST_F(StringFiles, WritableFilesGrowInSteps64KB) {
    // The record starts without data, with size and capacity 0, so the first write has to
    // allocate.
    memfileinfo file = {};
    file.writable = 1;
    file.valueref = -1;
    std::string name = Register(&file, 21);
    filestreaminfo *s = OpenFileStream(name.c_str(), FSMODE_WRITE, nullptr);
    ASSERT_NE(s, nullptr);
    std::string data = BytePattern(70000);
    EXPECT_EQ(WriteFileStream(s, data.data(), 70000), 70000);
    // 70000 bytes do not fit into one step of 65536, so the capacity becomes two steps, 131072.
    EXPECT_EQ(file.capacity, 131072u);
    EXPECT_EQ(file.size, 70000u);
    // 70000 + 61072 = 131072 fills the capacity to the last byte without growing it. The single
    // byte after that forces a third step, 196608.
    EXPECT_EQ(WriteFileStream(s, data.data(), 61072), 61072);
    EXPECT_EQ(file.capacity, 131072u); // exactly full
    EXPECT_EQ(WriteFileStreamByte(s, 1), 1);
    EXPECT_EQ(file.capacity, 196608u);
    SeekFileStream(s, 10, 1);
    EXPECT_EQ(WriteFileStream(s, "abc", 3), 3);
    EXPECT_EQ(file.size, 131073u); // overwriting inside keeps the size
    SeekFileStream(s, 0, 1);
    std::string back(70000, 0);
    EXPECT_EQ(ReadFileStream(s, back.data(), 70000), 70000);
    EXPECT_EQ(back.substr(0, 10), data.substr(0, 10));
    EXPECT_EQ(back.substr(10, 3), "abc");
    EXPECT_EQ(back.substr(13), data.substr(13));
    EXPECT_EQ(CloseFileStream(s), 1);
    EXPECT_EQ(file.size, 131073u); // the stream did not own the file
    // The buffer was allocated while the stream was writing, but it belongs to the record, so
    // whoever holds the record frees it.
    ksos_FreeMem(file.data);
}

TEST_F(StringFiles, ReadOnlyFilesRefuseWriting) {
    uint8_t text[] = "hello";
    // Zero initialisation leaves writable at 0, which is what makes the two opens for writing
    // fail.
    memfileinfo file = {};
    file.data = text;
    file.size = 5;
    std::string name = Register(&file, 22);
    EXPECT_EQ(OpenFileStream(name.c_str(), FSMODE_WRITE, nullptr), nullptr);
    EXPECT_EQ(OpenFileStream(name.c_str(), FSMODE_UPDATE, nullptr), nullptr);
    filestreaminfo *s = OpenFileStream(name.c_str(), FSMODE_READ, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReadAll(s), "hello");
    CloseFileStream(s);
    // The record and its registry entry are still there; with the address out of the set, the
    // check alone refuses the name.
    g_strings.clear(); // undefined by the script
    EXPECT_EQ(OpenFileStream(name.c_str(), FSMODE_READ, nullptr), nullptr);
}

// ---- A file adapter behind the loader list ----

struct fakefile {
    std::string data;
    int64_t position = 0;
};

// One fake adapter together with a record of how it was called. The runtime sees just info; the
// other members are for the tests to set or inspect.
struct fakeadapter {
    fileadapterinfo info;
    int opens = 0;
    bool sequential = false;
    std::string lastname;
    std::map<uint32_t, uint64_t> lasttags;
};
fakeadapter g_plain, g_virtual;
// Walk offers the adapters in this order, so g_plain is asked before g_virtual when both are
// admitted.
fakeadapter *g_adapters[] = {&g_plain, &g_virtual};

// The open callback receives no pointer to its adapter. Making the adapter a template argument
// gives each one its own function, which knows where to record the call.
template <fakeadapter *A>
void *FakeOpen(const char *name, int32_t code, const fileadaptertag *tags) {
    // Calls are counted before the name is checked, so a declined open counts as well.
    A->opens++;
    A->lastname = name;
    A->lasttags.clear();
    // An entry with tag 0 ends the list. The values are copied as plain integers, so one that is
    // really a pointer is valid only as long as the thing it points to.
    for (const fileadaptertag *t = tags; t->tag; t++) A->lasttags[t->tag] = t->value;
    if (strncmp(name, "fake:", 5) != 0 && strcmp(name, "served.dat") != 0) return nullptr;
    // The first tag carries the address of a status word, through which the adapter reports that
    // it cannot seek. The flag is added with OR, so other bits stay set.
    if (A->sequential) *reinterpret_cast<uint32_t *>(tags[0].value) |= FSSTATUS_NOSEEK;
    (void)code;
    return new fakefile{BytePattern(100), 0};
}
int FakeClose(void *h) {
    delete static_cast<fakefile *>(h);
    // An unusual result, so a test can see that CloseFileStream passes the adapter's own value on.
    return 5;
}
int64_t FakeRead(void *h, void *buffer, int64_t count) {
    auto *f = static_cast<fakefile *>(h);
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(f->data.size()) - f->position);
    // FakeSeek does not limit positions, so n can be negative after a seek past the end; that
    // counts as the end of the data.
    if (n <= 0) return 0;
    memcpy(buffer, f->data.data() + f->position, static_cast<size_t>(n));
    f->position += n;
    return n;
}
int FakeGetC(void *h) {
    // An unsigned byte keeps the value 255 apart from the -1 that stands for the end.
    unsigned char c;
    return FakeRead(h, &c, 1) == 1 ? c : -1;
}
int64_t FakeSeek(void *h, int64_t offset, int mode) {
    auto *f = static_cast<fakefile *>(h);
    int64_t old = f->position;
    f->position = mode == 0   ? f->position + offset
                  : mode == 1 ? offset
                              : static_cast<int64_t>(f->data.size()) + offset;
    return old;
}
int FakeEof(void *h) {
    auto *f = static_cast<fakefile *>(h);
    return f->position >= static_cast<int64_t>(f->data.size());
}
int FakeFStat(void *h, uint32_t, adapterstatinfo *record, void *) {
    record->size = static_cast<int64_t>(static_cast<fakefile *>(h)->data.size());
    return 1;
}

// The walker yields the adapters that the loader list admits, as the plugin manager does.
fileadapterinfo *Walk(fileadapteriterator *it) {
    // The cursor holds an index instead of a real pointer, so a null cursor means the first
    // adapter.
    auto index = reinterpret_cast<uintptr_t>(it->cursor);
    while (index < 2) {
        // The index moves on before the check, so the stored cursor is already past the adapter
        // being returned and the next call continues behind it.
        fakeadapter *a = g_adapters[index++];
        if (CheckLoaderAllowed(it->loaders, a->info.name, 1)) {
            it->cursor = reinterpret_cast<void *>(index);
            return &a->info;
        }
    }
    it->cursor = reinterpret_cast<void *>(index);
    return nullptr;
}

class Adapters : public ::testing::Test {
protected:
    void SetUp() override {
        // The adapters are globals shared by the tests, so counters, flags and callbacks are set
        // anew each time.
        for (fakeadapter *a : g_adapters) {
            a->opens = 0;
            a->sequential = false;
            a->info = {};
            a->info.FClose = FakeClose;
            a->info.FRead = FakeRead;
            a->info.FGetC = FakeGetC;
            a->info.FSeek = FakeSeek;
            a->info.FEof = FakeEof;
            a->info.FStat = FakeFStat;
        }
        g_plain.info.name = "plainfs";
        g_plain.info.FOpen = FakeOpen<&g_plain>;
        g_virtual.info.name = "virtualfs";
        // This flag marks the adapter as one that takes virtual names; g_plain keeps 0 and is
        // passed over for them.
        g_virtual.info.loaderflags = 1;
        g_virtual.info.FOpen = FakeOpen<&g_virtual>;
        SetFileAdapterWalker(Walk);
        TempDir::Write(dir / "real.txt", "real");
    }
    void TearDown() override { SetFileAdapterWalker(nullptr); }
    TempDir dir;
};

TEST_F(Adapters, LoaderListsChooseBetweenAdaptersAndTheSystem) {
    std::string real = dir / "real.txt";
    // "inbuilt" never calls a plugin; "plugin" never opens an operating-system file.
    filestreaminfo *s = OpenFileStream(real.c_str(), 9, "inbuilt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(g_plain.opens + g_virtual.opens, 0);
    EXPECT_EQ(ReadAll(s), "real");
    CloseFileStream(s);
    EXPECT_EQ(OpenFileStream(real.c_str(), 9, "plugin"), nullptr);
    // The adapter was asked once and declined the path; after that "plugin" leaves no system file
    // to fall back on.
    EXPECT_EQ(g_plain.opens, 1);
    EXPECT_EQ(OpenFileStream("fake:a", 1, "plugin"), nullptr); // without bit 8 no adapter is asked
    EXPECT_EQ(g_plain.opens, 1);

    s = OpenFileStream("fake:a", 9 | FSMODE_SEEKREAD, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(GetFileStreamAdapterName(s), "plainfs");
    EXPECT_EQ(IsFileStreamVirtual(s), 1);
    EXPECT_EQ(s->mode, static_cast<uint32_t>(FAOPEN_READ | FSMODE_SEEKREAD));
    EXPECT_EQ(g_plain.lasttags.size(), 1u); // a plain name goes with the status tag alone
    EXPECT_EQ(GetFileStreamSize(s), 100);
    EXPECT_EQ(ReadFileStreamByte(s), 0);
    SeekFileStream(s, 50, 1);
    EXPECT_EQ(ReadFileStreamByte(s), 50);
    EXPECT_EQ(CloseFileStream(s), 5);

    // The answer comes back through the pointer while the return value is an error code. Starting
    // at -1 shows that the call really stored something.
    int isvirtual = -1;
    EXPECT_EQ(IsVirtualFile("fake:a", "virtualfs|plainfs", &isvirtual), 0);
    EXPECT_EQ(isvirtual, 1);
    EXPECT_EQ(IsVirtualFile(real.c_str(), nullptr, &isvirtual), 0);
    EXPECT_EQ(isvirtual, 0);
    // The container does not exist, and the name still counts as virtual, so this answer does not
    // promise that the file can be opened.
    EXPECT_EQ(IsVirtualFile(":::chunk0:1*x?/does/not/exist", nullptr, &isvirtual), 0);
    EXPECT_EQ(isvirtual, 1);
    std::string missing = dir / "missing";
    EXPECT_EQ(IsVirtualFile(missing.c_str(), nullptr, &isvirtual), ERR_READFILE);
    EXPECT_STREQ(GetErrorString(), missing.c_str());
}

TEST_F(Adapters, VirtualNamesGoOnlyToAdaptersThatTakeThem) {
    TempDir::Write(dir / "app.dat", BytePattern(50));
    std::string name = ":::chunk10:5*served.dat?" + (dir / "app.dat");
    filestreaminfo *s = OpenFileStream(name.c_str(), 9, nullptr);
    ASSERT_NE(s, nullptr);
    // g_plain comes first in the walk and would accept "served.dat", so its loader flags alone
    // keep it from being asked.
    EXPECT_EQ(g_plain.opens, 0);
    EXPECT_EQ(g_virtual.opens, 1);
    EXPECT_EQ(g_virtual.lastname, "served.dat"); // the display name
    EXPECT_EQ(g_virtual.lasttags[FATAG_OFFSET], 10u);
    EXPECT_EQ(g_virtual.lasttags[FATAG_LENGTH], 5u);
    // The tag's value is an address recorded during the open, so it is read back while the stream
    // is still open.
    EXPECT_STREQ(reinterpret_cast<const char *>(g_virtual.lasttags[FATAG_CONTAINER]),
                 (dir / "app.dat").c_str());
    EXPECT_STREQ(GetFileStreamAdapterName(s), "virtualfs");
    CloseFileStream(s);

    // Without an adapter that takes it, the chunk is read by the runtime itself.
    s = OpenFileStream(name.c_str(), 9, "plainfs|inbuilt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(GetFileStreamAdapterName(s), nullptr);
    EXPECT_EQ(ReadAll(s), BytePattern(50).substr(10, 5));
    CloseFileStream(s);
}

TEST_F(Adapters, ForwardOnlyStreamsEmulateSeeksOnlyWhenAllowed) {
    g_plain.sequential = true;
    filestreaminfo *s = OpenFileStream("fake:seq", 9 | FSMODE_SEEKREAD, "plainfs");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(IsFileStreamSequential(s), 1);
    EXPECT_EQ(GetFileStreamFlags(s), static_cast<uint32_t>(FSSTATUS_NOSEEK));
    // Each seek returns the old position and each byte read moves on by one: after byte 30 the
    // stream stands at 31, after byte 5 at 6, and a step of -2 from there leads to byte 4.
    EXPECT_EQ(SeekFileStream(s, 30, 1), 0); // skips forward by reading
    EXPECT_EQ(ReadFileStreamByte(s), 30);
    EXPECT_EQ(SeekFileStream(s, 5, 1), 31); // behind: rewinds, then reads
    EXPECT_EQ(ReadFileStreamByte(s), 5);
    EXPECT_EQ(SeekFileStream(s, -2, 0), 6);
    EXPECT_EQ(ReadFileStreamByte(s), 4);
    EXPECT_EQ(SeekFileStream(s, 10, 0), 5);
    EXPECT_EQ(ReadFileStreamByte(s), 15);
    // A seek relative to the end is refused on a forward-only stream, even with FSMODE_SEEKREAD.
    EXPECT_EQ(SeekFileStream(s, 0, 2), -1);
    EXPECT_EQ(SeekFileStream(s, 500, 1), -1); // the short read fails the seek
    // The failed seek to 500 has consumed all 100 bytes, so the old position is now 100. A failed
    // seek therefore does not leave the stream where it was.
    EXPECT_EQ(SeekFileStream(s, 0, 1), 100);  // a rewind is passed on as it is
    EXPECT_EQ(ReadFileStreamByte(s), 0);
    CloseFileStream(s);

    s = OpenFileStream("fake:seq", 9, "plainfs");
    ASSERT_NE(s, nullptr);
    // Without FSMODE_SEEKREAD even a forward seek fails, but asking for the position still works.
    EXPECT_EQ(SeekFileStream(s, 30, 1), -1);
    EXPECT_EQ(SeekFileStream(s, 0, 0), 0);
    CloseFileStream(s);
}

// A null or empty list and "Default" admit the loader. Otherwise a whole token must match
// regardless of case, so neither "inbuil" nor "inbuiltx" passes for "inbuilt", and empty tokens
// between bars do no harm. "plugin" admits "zipfs" when plugintoken is set, but not "inbuilt".
TEST(LoaderLists, TokensAdmitLoaders) {
    struct {
        const char *list, *loader;
        int plugintoken, admitted;
    } cases[] = {
        {nullptr, "inbuilt", 1, 1},          {"", "inbuilt", 1, 1},           {"Default", "native", 0, 1},
        {"plugin|INBUILT", "inbuilt", 1, 1}, {"plugin", "inbuilt", 1, 0},     {"plugin", "zipfs", 1, 1},
        {"plugin", "zipfs", 0, 0},           {"native|zipfs", "zipfs", 0, 1}, {"inbuilt", "inbuil", 1, 0},
        {"inbuiltx", "inbuilt", 1, 0},       {"|inbuilt|", "inbuilt", 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CheckLoaderAllowed(c.list, c.loader, c.plugintoken) != 0, c.admitted != 0)
            << (c.list ? c.list : "NULL") << " " << c.loader;
}

} // namespace
