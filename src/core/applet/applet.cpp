// The applet loader: magic and unpacking, the section loop, labels and constants in the registry,
// include tables, linked files, the icon block, the header pre-scan and the program hand-over.
#include "core/applet/applet.h"

#include "core/applet/applet_reader.h"
#include "core/applet/appletdecl.h"
#include "core/applet/declarations.h"
#include "core/applet/linked.h"
#include "core/errors/console.h"
#include "core/errors/errors.h"
#include "core/files/dirstream.h"
#include "core/files/packed.h"
#include "core/files/vfile.h"
#include "core/services.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Loads an applet from its file into one appletinfo record. LoadApplet opens the file and changes
// directory, ReadApplet checks the magic and unpacks a packed applet, and SectionLoader then reads
// tagged sections in file order until the end tag or the program. ResetAppletOptions sets the "not
// given" marks that ApplyAppletDisplayOverrides tests later, and LoadAppletProgram passes the
// program bytes to the VM and frees them. The pre-scan functions fetch header texts from the first
// bytes without a full load. FreeAppletRecord releases what the record owns.
const int KS_ICON_SIZES[KS_NUM_ICON_SIZES] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

namespace {

constexpr uint32_t CAT_LOADINGAPPLET = 287;
constexpr uint32_t CAT_OPENINGSCRIPT = 97;
// The size counts the closing zero byte, so the readers below ask for at most 255 bytes.
constexpr size_t kHeaderText = 256;   // header texts, label and constant names
constexpr size_t kRegistryName = 127; // registry keys are cut to this length
constexpr size_t kPrescanSize = 2048;
// The applet is only ever read from a regular file: a FIFO or a device would block the start.
constexpr uint32_t kReadRegular = FSMODE_READ | FSMODE_REGULAR;

// A label or user constant for the registry.
struct registryentry {
    std::string name;
    bool isstring;
    std::string text;
    double number;
};

// Bundles the arguments of WriteRegistryEntries, because a protected call passes on a single
// pointer. The entries are borrowed, so the vector has to live until the call returns.
struct registrywrite {
    const char *table;
    const std::vector<registryentry> *entries;
};

// Stores the entries in the registry table of that name (created when missing), under their
// lower-cased names cut to 127 characters.
void WriteRegistryEntries(vmstateinfo *L, void *data) {
    auto *w = static_cast<registrywrite *>(data);
    vm_PushString(L, w->table);
    vm_RawGet(L, VM_REGISTRYINDEX);
    // A value of another type under this name is dropped and replaced by a new table.
    if (vm_GetType(L, -1) != VMT_TABLE) {
        vm_SetTop(L, -2);
        vm_NewTable(L);
        vm_PushString(L, w->table);
        // RawSet takes the name and this second reference off the stack, so the new table itself
        // stays on top, just as in the case where it was found.
        vm_PushValue(L, -2);
        vm_RawSet(L, VM_REGISTRYINDEX);
    }
    for (const registryentry &e : *w->entries) {
        // Names that differ only in case or behind character 127 share a key, and the later entry
        // wins: "Main" and "MAIN" both end up as "main".
        std::string key = e.name.substr(0, kRegistryName);
        key = LowerCaseText(key.c_str());
        vm_PushStringLen(L, key.data(), key.size());
        if (e.isstring)
            vm_PushStringLen(L, e.text.data(), e.text.size());
        else
            vm_PushNumber(L, e.number);
        // The key lies at -2 and the value at -1, so the table is at -3; both are taken off, which
        // keeps that index right for the next entry.
        vm_RawSet(L, -3);
    }
    vm_SetTop(L, -2);
}

// The write runs as a protected call, so a VM error such as lack of memory comes back as a code
// that the section loop can return.
int StoreInRegistry(vmstateinfo *L, const char *table, const std::vector<registryentry> &entries) {
    registrywrite w = {table, &entries};
    return vm_RunProtected(L, WriteRegistryEntries, &w);
}

void SetScriptEntry(vmstateinfo *L, void *) {
    vm_PushString(L, "script");
    vm_PushString(L, ":none:");
    vm_RawSet(L, VM_REGISTRYINDEX);
}

// The copy belongs to the caller, who frees it with ksos_FreeMem; null means there was no memory.
char *CopyString(const char *text) {
    size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(ksos_AllocMem(n, 0));
    if (copy) memcpy(copy, text, n);
    return copy;
}

bool EndsWithNoCase(const char *text, const char *suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    // The length test comes first so that the pointer cannot land before the text. For "a.ksa" and
    // ".ksa" the comparison starts at 5 - 4 = 1.
    return n >= m && CompareNoCase(text + n - m, suffix) == 0;
}

// Reads the sections in one forward pass. Sections have no common length field, so each handler
// must consume exactly its own data: the next tag is read from where the handler stopped. For the
// same reason a handler has to step over values it does not use, and an unknown tag ends the load
// because its length cannot be known.
class SectionLoader {
public:
    SectionLoader(vmstateinfo *L, clargsinfo *args, appletinfo *applet, const appletsourceinfo *src)
        : L_(L), args_(args), applet_(applet), src_(src), r_(src->stream, src->start, src->end, src->base) {
        // Set in the body because names_ is declared after r_ and is not yet constructed while r_
        // is being initialized.
        r_.UseNameCache(&names_);
    }

    int Run() {
        for (;;) {
            // A quit request (Ctrl-C, a terminate signal) ends even a long load at once.
            if (ksos_CheckBreak()) return ERR_USERABORT;
            int32_t tag = 0;
            if (!r_.I8(&tag)) return r_.error();
            if (tag == APPSEC_END) return 0;
            if (tag < APPSEC_END || tag > APPSEC_LAST) return ERR_UNKNOWNSEC;
            if (int err = Section(tag)) return err;
            // The program is the last section that is read.
            if (tag == APPSEC_PROGRAM) return 0;
        }
    }

private:
    vmstateinfo *L_;
    clargsinfo *args_;
    appletinfo *applet_;
    const appletsourceinfo *src_;
    AppletReader r_;
    // Kept until FirstDisplay creates a display record. A title section alone creates none, and a
    // title that comes after the first display exists has no effect on it.
    std::string pendingTitle_;
    displaysettingsinfo *firstDisplay_ = nullptr;
    // Names read for declarations, by their bytes' place; the declarations hold them.
    std::unordered_map<uint64_t, char *> names_;

    // Falls back to ERR_READ when the reader has recorded no code, so a failed read cannot be
    // returned as 0, which means success.
    int Err() const { return r_.error() ? r_.error() : ERR_READ; }

    // The settings of the first display declaration, created (with the title of a preceding
    // title section) when there is none. Declarations are only ever appended while loading, so
    // the first one found stays the first: it is looked up once, not for every display section.
    displaysettingsinfo *FirstDisplay() {
        if (firstDisplay_) return firstDisplay_;
        firstDisplay_ = FindDisplaySettings(applet_, -1);
        if (firstDisplay_) return firstDisplay_;
        if (NewDisplaySettings(applet_, pendingTitle_.c_str())) return nullptr;
        // NewDisplaySettings appends its declaration, so right after it the last declaration is
        // the new one.
        firstDisplay_ = static_cast<displaysettingsinfo *>(applet_->lastdeclaration->payload);
        return firstDisplay_;
    }

    // Only a nonzero byte acts: zero neither clears a bit set earlier nor creates a display
    // record.
    int StyleFlag(uint32_t bit) {
        uint32_t on = 0;
        if (!r_.U8(&on)) return Err();
        if (!on) return 0;
        displaysettingsinfo *s = FirstDisplay();
        if (!s) return ERR_MEM;
        s->styleflags |= bit;
        return 0;
    }

    // The field must have room for kHeaderText bytes. The text is read into a temporary first, so
    // a failed read leaves the field as it was.
    int HeaderText(char *field) {
        std::string text;
        if (!r_.String(&text, kHeaderText - 1)) return Err();
        CopyCut(field, kHeaderText, text);
        return 0;
    }

    int Section(int32_t tag) {
        switch (tag) {
        case APPSEC_SKIP: {
            uint32_t n = 0;
            return r_.U32(&n) && r_.Skip(n) ? 0 : Err();
        }
        case APPSEC_PROGRAM: return Program();
        case APPSEC_DECLARATIONS: return ReadDeclarationSection(r_, applet_, src_->container);
        case APPSEC_DISPLAYSIZE: {
            int32_t w = 0, h = 0;
            if (!r_.I16(&w) || !r_.I16(&h)) return Err();
            displaysettingsinfo *s = FirstDisplay();
            if (!s) return ERR_MEM;
            s->width = w;
            s->height = h;
            return 0;
        }
        case APPSEC_DISPLAYTITLE: return r_.Text16(&pendingTitle_, kHeaderText - 1) ? 0 : Err();
        case APPSEC_DISPLAYCOLOR: {
            uint32_t color = 0;
            if (!r_.U32(&color)) return Err();
            displaysettingsinfo *s = FirstDisplay();
            if (!s) return ERR_MEM;
            s->color = color;
            return 0;
        }
        case APPSEC_DISPLAYPOS: {
            int32_t x = 0, y = 0;
            if (!r_.I32(&x) || !r_.I32(&y)) return Err();
            displaysettingsinfo *s = FirstDisplay();
            if (!s) return ERR_MEM;
            s->x = x;
            s->y = y;
            return 0;
        }
        case APPSEC_DESKTOP:
            applet_->overrides.desktop = 1;
            // The overrides are only collected here. ApplyAppletDisplayOverrides merges them into
            // the display settings later and does nothing unless this mark is set, so each section
            // that fills an override has to set it.
            applet_->overrides.given = 1;
            return 0;
        case APPSEC_INCLUDES_A: return Includes('A');
        case APPSEC_INCLUDES_B: return Includes('B');
        case APPSEC_INCLUDES_C: return Includes('C');
        case APPSEC_LABELS: return Labels();
        case APPSEC_VERSION: return Version();
        case APPSEC_TITLE: return HeaderText(applet_->title);
        case APPSEC_VERSIONTEXT: {
            int err = HeaderText(applet_->version);
            // The cast is needed where char is signed: byte 255 would read as -1 there and not
            // compare equal to 255.
            if (!err && static_cast<uint8_t>(applet_->version[0]) == 255) applet_->version[0] = '$';
            return err;
        }
        case APPSEC_COPYRIGHT: return HeaderText(applet_->copyright);
        case APPSEC_AUTHOR: return HeaderText(applet_->author);
        case APPSEC_DESCRIPTION: return HeaderText(applet_->description);
        case APPSEC_IDENTIFIER: return HeaderText(applet_->identifier);
        case APPSEC_MODE: {
            uint32_t mode = 0;
            if (!r_.U8(&mode)) return Err();
            applet_->overrides.mode = int32_t(mode);
            applet_->overrides.given = 1;
            return 0;
        }
        case APPSEC_BACKFILL:
            if (!ReadBackfill(r_, applet_, &applet_->overrides.backfill)) return Err();
            applet_->overrides.given = 1;
            return 0;
        case APPSEC_BORDERLESS: return StyleFlag(DSSTYLE_BORDERLESS);
        case APPSEC_FIXED: return StyleFlag(DSSTYLE_FIXED);
        case APPSEC_SIZEABLE: return StyleFlag(DSSTYLE_SIZEABLE);
        case APPSEC_HIDEPOINTER: return StyleFlag(DSSTYLE_HIDEPOINTER);
        case APPSEC_NOMODESWITCH: return StyleFlag(DSSTYLE_NOMODESWITCH);
        case APPSEC_NOHIDE: return StyleFlag(DSSTYLE_NOHIDE);
        case APPSEC_HIDETITLEBAR: {
            uint32_t hide = 0;
            if (!r_.U8(&hide)) return Err();
            applet_->overrides.hidetitlebar = int32_t(hide);
            applet_->overrides.given = 1;
            return 0;
        }
        case APPSEC_SCREENSIZE: {
            int32_t w = 0, h = 0;
            if (!r_.I16(&w) || !r_.I16(&h)) return Err();
            applet_->overrides.scrwidth = w;
            applet_->overrides.scrheight = h;
            applet_->overrides.given = 1;
            return 0;
        }
        case APPSEC_SCREENDEPTH: {
            uint32_t depth = 0;
            if (!r_.U8(&depth)) return Err();
            applet_->overrides.scrdepth = int32_t(depth);
            applet_->overrides.given = 1;
            return 0;
        }
        case APPSEC_LINKEDFILES: return LinkedFiles();
        case APPSEC_SCALING: {
            uint32_t layer = 0, smooth = 0;
            int32_t w = 0, h = 0;
            // All four values are read before the display is touched, so a section that is cut
            // short changes nothing. The style bits are only added: two scaling sections of
            // different kinds would leave both kinds set.
            if (!r_.U8(&layer) || !r_.I32(&w) || !r_.I32(&h) || !r_.U8(&smooth)) return Err();
            displaysettingsinfo *s = FirstDisplay();
            if (!s) return ERR_MEM;
            s->styleflags |= layer ? DSSTYLE_LAYERSCALE : DSSTYLE_AUTOSCALE;
            s->scalewidth = w;
            s->scaleheight = h;
            if (smooth) s->styleflags |= DSSTYLE_SMOOTHSCALE;
            return 0;
        }
        case APPSEC_NOCLDISPLAY: args_->preprocessorflag = 1; return 0;
        case APPSEC_CONSTANTS: return Constants();
        case APPSEC_OPTIONS: {
            if (!r_.U32(&applet_->optionword)) return Err();
            // The version section has to come before this one, since compilerversion decides
            // whether 4 + 4 + 1 = 9 more bytes are read. With the wrong answer the next tag would
            // be taken from the middle of other data.
            if (applet_->compilerversion >= 6 &&
                !(r_.U32(&applet_->optioncompanion[0]) && r_.U32(&applet_->optioncompanion[1]) &&
                  r_.U8(&applet_->optionbyte)))
                return Err();
            return 0;
        }
        case APPSEC_ENCODING: {
            uint32_t utf8 = 0;
            if (!r_.U8(&utf8)) return Err();
            applet_->stringencoding = int32_t(utf8);
            if (!utf8) ConvertStartupPaths(L_, args_, applet_);
            return 0;
        }
        case APPSEC_OPTIONWORD: return r_.U32(&applet_->optionword) ? 0 : Err();
        default: return ERR_UNKNOWNSEC;
        }
    }

    int Version() {
        uint32_t major = 0, minor = 0;
        if (!r_.U8(&major) || !r_.U8(&minor)) return Err();
        // The minor number counts only when the major numbers are equal. If the player were 3.4,
        // applets of 2.9 and 3.4 would load, while 3.5 and 4.0 would be refused with their own
        // version as the error text.
        if (major > uint32_t(KS_VERSION_MAJOR) ||
            (major == uint32_t(KS_VERSION_MAJOR) && minor > uint32_t(KS_VERSION_MINOR))) {
            char text[16];
            snprintf(text, sizeof text, "%u.%u", major, minor);
            SetErrorString(text);
            return ERR_APPLETVERSION;
        }
        applet_->compilerversion = int32_t(major);
        applet_->compilerrevision = int32_t(minor);
        // Applets of version 6 and older hold ISO-8859-1 texts.
        if (major <= 6) ConvertStartupPaths(L_, args_, applet_);
        return 0;
    }

    int Program() {
        uint32_t n = 0;
        if (!r_.U32(&n)) return Err();
        // Checked before allocating, so a damaged length gives a read error instead of a request
        // for up to 4 GB.
        if (r_.left() < n) return ERR_READ;
        uint8_t *program = nullptr;
        if (n) {
            program = static_cast<uint8_t *>(ksos_AllocMem(n, 0));
            if (!program) return ERR_MEM;
            if (!r_.Bytes(program, n)) {
                ksos_FreeMem(program);
                return Err();
            }
        }
        // The old program is released only once the new one is complete, so a failed read leaves
        // the record unchanged. A length of 0 leaves a null program of size 0.
        ksos_FreeMem(applet_->program);
        applet_->program = program;
        applet_->programsize = n;
        // In a plain applet the icon block follows the program in the same stream. For a packed
        // applet the main stream reads the unpacked copy, and the icons lie behind the packed data
        // in the original file.
        if (src_->iconcontainer) return PackedIcons();
        return Icons(r_, src_->container, true);
    }

    int PackedIcons() {
        filestreaminfo *f = OpenFileStream(src_->iconcontainer, kReadRegular, nullptr);
        if (!f) {
            SetErrorString(src_->iconcontainer);
            return ERR_READFILE;
        }
        int64_t size = GetFileStreamSize(f);
        AppletReader icons(f, src_->iconposition, size, src_->iconbase);
        // A position that cannot be reached counts as "no icons" and not as an error. Errors
        // inside the block are passed on, after the stream has been closed.
        int err = icons.SeekTo(src_->iconposition) ? Icons(icons, src_->iconcontainer, false) : 0;
        CloseFileStream(f);
        return err;
    }

    // The icon block: an 'I' (in a plain applet after zero bytes), two bytes, then image records
    // until a width of 0.
    int Icons(AppletReader &r, const char *container, bool skipzeros) {
        uint32_t c = 0;
        do {
            // Icons are optional: reaching the end of the data is a normal result.
            if (r.left() == 0) return 0;
            if (!r.U8(&c)) return r.error();
        } while (c == 0 && skipzeros);
        // Without skipzeros exactly one byte has been read by now. A first byte other than 'I'
        // means there is no icon block.
        if (c != 'I') return 0;
        if (!r.Skip(2)) return r.error();
        for (;;) {
            uint32_t width = 0, height = 0, flags = 0, size = 0;
            if (!r.U16(&width)) return r.error();
            if (width == 0) return 0;
            if (!r.U16(&height) || !r.U8(&flags) || !r.U32(&size)) return r.error();
            // Taken before the skip, because the image data are not read here: the stored name
            // only records where they lie and how long they are.
            uint64_t position = r.relative();
            // The skip comes before the size test, so that records of sizes not in the table are
            // stepped over as well and the next record is read from the right place.
            if (!r.Skip(size)) return r.error();
            int index = -1;
            for (int i = 0; i < KS_NUM_ICON_SIZES; i++)
                if (int(width) == KS_ICON_SIZES[i] && width == height) index = i;
            if (index < 0) continue;
            char display[32], name[1024];
            snprintf(display, sizeof display, "%ux%u", width, height);
            if (!MakeChunkName(display, name, sizeof name, r.base(), size, int64_t(position), container))
                continue;
            // The table has two halves, and flag bit 0 selects the second. A 48x48 image has index
            // 3, so it goes to row 3, or to row 3 + KS_NUM_ICON_SIZES with the bit set. Images
            // that are not square never get here.
            appiconinfo &row = applet_->icons[index + ((flags & 1) ? KS_NUM_ICON_SIZES : 0)];
            char *copy = CopyString(name);
            if (!copy) return ERR_MEM;
            // A repeated size replaces the earlier row. The copy was made first, so a lack of
            // memory keeps the old name.
            ksos_FreeMem(row.name);
            row.name = copy;
            row.marked = (flags & 2) ? 1 : 0;
        }
    }

    // The form decides which texts follow the three numbers: 'A' holds only the include name and
    // takes the applet path as its source, 'B' holds both names, and 'C' holds both through
    // ScrambledString. Entries are appended at the tail and so keep file order; those added before
    // an error stay in the record until FreeAppletRecord.
    int Includes(char form) {
        uint32_t n = 0;
        if (!r_.U32(&n)) return Err();
        for (uint32_t i = 0; i < n; i++) {
            uint32_t first = 0, last = 0, linebase = 0;
            std::string include, source;
            if (!r_.U32(&first) || !r_.U32(&last) || !r_.U32(&linebase)) return Err();
            bool ok = true;
            if (form == 'A') {
                ok = r_.String(&include, 1023);
                source = args_->appletpath;
            } else if (form == 'B') {
                ok = r_.String(&include, 1023) && r_.String(&source, 1023);
            } else {
                ok = r_.ScrambledString(&include, 1023) && r_.ScrambledString(&source, 1023);
            }
            if (!ok) return Err();
            includerangeinfo *e = NewIncludeRange(include.c_str(), source.c_str());
            if (!e) return ERR_MEM;
            e->firstline = first;
            e->lastline = last;
            e->linebase = linebase;
            if (applet_->lastinclude)
                applet_->lastinclude->next = e;
            else
                applet_->includes = e;
            applet_->lastinclude = e;
        }
        return 0;
    }

    // The entries are gathered first and stored in one protected call, so a section that breaks
    // off leaves the registry untouched. The count is not used to reserve memory: a wrong count
    // fails at the first read past the data.
    int Labels() {
        uint32_t n = 0;
        if (!r_.U32(&n)) return Err();
        std::vector<registryentry> labels;
        try {
            for (uint32_t i = 0; i < n; i++) {
                uint32_t value = 0;
                registryentry e{};
                if (!r_.U32(&value) || !r_.String(&e.name, kHeaderText - 1)) return Err();
                // A double holds each 32-bit value exactly.
                e.number = value;
                labels.push_back(std::move(e));
            }
        } catch (const std::bad_alloc &) {
            return ERR_MEM;
        }
        // Also an empty label section leaves a "labels" table.
        return StoreInRegistry(L_, "labels", labels);
    }

    int Constants() {
        std::vector<registryentry> constants;
        try {
            for (;;) {
                registryentry e{};
                uint32_t kind = 0;
                if (!r_.String(&e.name, kHeaderText - 1)) return Err();
                // This section has no count: an empty name ends the list, and no kind byte follows
                // it.
                if (e.name.empty()) break;
                if (!r_.U8(&kind)) return Err();
                e.isstring = kind != 0;
                if (e.isstring ? !r_.String(&e.text, SIZE_MAX) : !r_.Double(&e.number)) return Err();
                constants.push_back(std::move(e));
            }
        } catch (const std::bad_alloc &) {
            return ERR_MEM;
        }
        // Unlike the labels, an empty list creates no table.
        if (constants.empty()) return 0;
        return StoreInRegistry(L_, "userconstants", constants);
    }

    int LinkedFiles() {
        uint32_t n = 0, ignored = 0;
        if (!r_.U32(&n) || !r_.U32(&ignored)) return Err();
        for (uint32_t i = 0; i < n; i++) {
            std::string name;
            uint32_t size = 0;
            if (!r_.String(&name, 1023) || !r_.U32(&size)) return Err();
            // A dropped file has no data and gets no entry, so only its name and size are
            // consumed.
            if (size == KS_LINKED_DROPPED) continue;
            uint32_t offset = 0, length = 0;
            if (size == KS_LINKED_ELSEWHERE) {
                if (!r_.U32(&length) || !r_.U32(&offset)) return Err();
                // The offset comes from the file and is not reached by reading, so it needs its
                // own check; data stored in place are checked by the skip below.
                if (!r_.InRange(offset, length)) return ERR_READ;
            } else {
                // Taken before the skip, counted from the base. With 500 bytes of data at position
                // 1200 the entry gets offset 1200 and length 500, and the next name is read at
                // 1700.
                offset = uint32_t(r_.relative());
                length = size;
                if (!r_.Skip(size)) return Err();
            }
            // The entry's data lie in the file that holds the sections: an empty container.
            linkedfileinfo *e = NewLinkedFile(name.c_str(), "");
            if (!e) return ERR_MEM;
            e->offset = offset;
            e->length = length;
            if (applet_->lastlinkedfile)
                applet_->lastlinkedfile->next = e;
            else
                applet_->linkedfiles = e;
            applet_->lastlinkedfile = e;
        }
        return 0;
    }
};

// Hands the program to the chunk loader in pieces and gives the memory of the pieces it has taken
// back to the system: a large constant, built while it is read, is never held twice.
struct programreader {
    char *data;
    size_t size;
    size_t given; // bytes handed out so far
};

constexpr size_t kProgramPiece = size_t(1) << 20;

const char *ReadProgramPiece(vmstateinfo *, void *data, size_t *size) {
    auto *r = static_cast<programreader *>(data);
    // When the loader asks for more, it is done with the piece before, which can then be
    // discarded. For 2.5 MiB the first call discards nothing and gives 1 MiB, the second discards
    // 0 to 1 MiB, the third discards 1 to 2 MiB and gives the last 0.5 MiB, and the fourth ends
    // the load with null and size 0.
    const size_t previous = r->given >= kProgramPiece ? r->given - kProgramPiece : 0;
    if (r->given > previous) ksos_DiscardMemory(r->data + previous, r->given - previous);
    const size_t left = r->size - r->given;
    *size = left < kProgramPiece ? left : kProgramPiece;
    if (*size == 0) return nullptr;
    const char *piece = r->data + r->given;
    r->given += *size;
    return piece;
}

// Closes the stream on every way out of a function. Setting the member to null hands the stream
// on; a copy of this object would close the same stream twice.
struct StreamCloser {
    filestreaminfo *stream = nullptr;
    ~StreamCloser() {
        if (stream) CloseFileStream(stream);
    }
};

// Reads the magic at the base; false when fewer than 5 bytes lie past it.
bool ReadMagic(filestreaminfo *f, int64_t base, int64_t size, char magic[4]) {
    // The fifth byte is the first section tag, which stands right behind the magic at base + 4.
    if (size - base < 5) return false;
    SeekFileStream(f, base, 1);
    return ReadFileStream(f, magic, 4) == 4;
}

// Reads the applet from its file, opened by the caller (the stream is closed here).
int ReadApplet(vmstateinfo *L, clargsinfo *args, appletinfo *applet, filestreaminfo *stream, int64_t base) {
    const char *path = args->appletpath;
    StreamCloser file;
    file.stream = stream;
    int64_t size = GetFileStreamSize(file.stream);
    char magic[4] = {};
    bool havemagic = ReadMagic(file.stream, base, size, magic);

    appletsourceinfo source = {};
    char unpacked[KSOS_PATH_MAX];
    source.container = path;
    if (havemagic && memcmp(magic, PACKTAG_APPLET, 4) == 0) {
        // A packed applet is unpacked into the private temporary folder, where no one else can
        // replace the file between its creation and its use; shutdown deletes it.
        if (int err = MakePrivateTempDir()) return err;
        snprintf(unpacked, sizeof unpacked, "%s/applet.ksa", GetPrivateTempDir());
        if (!AddTempFile(unpacked)) return ERR_MEM;
        int64_t packedsize = 0;
        if (int err = DecompressPackedFile(PACKTAG_APPLET, path, base, nullptr, unpacked, nullptr, 0, nullptr,
                                           &packedsize))
            return err;
        // Kept apart from the container because the two differ from here on: the sections come
        // from the unpacked file, the icons from the packed one, with their offsets counted from
        // its own base.
        source.iconcontainer = path;
        source.iconposition = base + packedsize;
        source.iconbase = base;
        ksos_FreeMem(applet->unpackedpath);
        applet->unpackedpath = CopyString(unpacked);
        if (!applet->unpackedpath) return ERR_MEM;
        CloseFileStream(file.stream);
        file.stream = OpenFileStream(unpacked, kReadRegular, nullptr);
        if (!file.stream) {
            SetErrorString(unpacked);
            return ERR_READFILE;
        }
        // The unpacked file holds the applet from its first byte, so the magic, the sections and
        // the linked data base count from 0 from now on.
        base = 0;
        size = GetFileStreamSize(file.stream);
        havemagic = ReadMagic(file.stream, base, size, magic);
        source.container = unpacked;
    }
    // Four bytes are compared, so the zero byte behind "KSA" is part of the magic. The flag is
    // only set here and not cleared, so a value set by the caller stays.
    if (havemagic && memcmp(magic, "KSA", 4) == 0) args->appletflag = 1;
    if (!args->appletflag) {
        SetErrorString(ChunkDisplayName(path));
        return ERR_NOAPPLET;
    }

    applet->appletloaded = 1;
    SetLinkedDataBase(uint32_t(base));
    source.stream = file.stream;
    source.start = base + 4;
    source.end = size;
    source.base = base;
    return ReadAppletSections(L, args, applet, &source);
}

// Copies a header text of the pre-scan: ISO-8859-1 texts are converted to UTF-8; the copy is cut
// at a character boundary.
void PrescanText(char *field, const uint8_t *text, size_t length, bool utf8) {
    // Converted before it is cut, because a character from 0x80 up grows to two bytes and the
    // limit applies to the UTF-8 form.
    std::string value(reinterpret_cast<const char *>(text), length);
    if (!utf8) value = Latin1ToUtf8(value.data(), value.size());
    if (value.size() > kHeaderText - 1) {
        // Steps back over continuation bytes to the start of a character. 200 two-byte characters
        // make 400 bytes; byte 255 is the second half of a character, so the cut moves to 254 and
        // 127 whole characters remain.
        size_t cut = kHeaderText - 1;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) cut--;
        value.resize(cut);
    }
    memcpy(field, value.c_str(), value.size() + 1);
}

// A copy of at most 1023 bytes of a text, cut at a character boundary, at dst; returns the byte
// behind its zero byte.
char *PlaceText(char *dst, const char *text) {
    // One pass over at most 1024 bytes, never past the zero byte: a longer text is cut where the last
    // character that starts within the first 1024 bytes begins.
    size_t length = 0, cut = 0;
    for (; length < 1024 && text[length]; length++)
        if ((static_cast<unsigned char>(text[length]) & 0xC0) != 0x80) cut = length;
    // A text of 1023 bytes is copied whole. For a longer one the loop stops at 1024 and the cut is
    // at most 1023, so the text and its zero byte fit in 1024 bytes.
    const size_t n = length <= 1023 ? length : cut;
    memcpy(dst, text, n);
    dst[n] = 0;
    return dst + n + 1;
}

// A zeroed record of type T followed by room for two texts, each placed by PlaceText.
template <typename T>
T *NewWithTexts(const char *a, const char *b, char *T::*first, char *T::*second) {
    // Must match the limit in PlaceText: at most 1023 bytes for each text, plus two zero bytes.
    // Record and texts share one block, so a single ksos_FreeMem releases them together.
    size_t room = strnlen(a, 1023) + strnlen(b, 1023) + 2;
    auto *record = static_cast<T *>(ksos_AllocMem(sizeof(T) + room, 1));
    if (!record) return nullptr;
    char *text = reinterpret_cast<char *>(record + 1);
    record->*first = text;
    record->*second = PlaceText(text, a);
    PlaceText(record->*second, b);
    return record;
}

} // namespace

linkedfileinfo *NewLinkedFile(const char *name, const char *container) {
    return NewWithTexts(name, container, &linkedfileinfo::name, &linkedfileinfo::container);
}

includerangeinfo *NewIncludeRange(const char *includename, const char *sourcename) {
    return NewWithTexts(includename, sourcename, &includerangeinfo::includename,
                        &includerangeinfo::sourcename);
}

// Here -1 means "not given by the applet", since 0 can be a real value, as for desktop. The mode
// is the exception and uses 0. ApplyAppletDisplayOverrides tests for these same marks, so both
// have to change together.
void ResetAppletOptions(appletinfo *applet) {
    applet->optionword = 0;
    applet->optioncompanion[0] = applet->optioncompanion[1] = 0xFFFFFFFFu;
    applet->optionbyte = 0;
    appletoverrideinfo &o = applet->overrides;
    o.given = 0;
    o.mode = 0;
    o.scrwidth = o.scrheight = o.scrdepth = o.desktop = -1;
    InitBackfillStyle(&o.backfill);
    // Has to follow InitBackfillStyle, which sets up the whole style and could overwrite the mark.
    o.backfill.type = -1;
    o.hidetitlebar = -1;
    applet->stringencoding = -1;
}

// The start must be the first tag, behind the magic. The loader and its name cache last only for
// this call.
int ReadAppletSections(vmstateinfo *L, clargsinfo *args, appletinfo *applet, const appletsourceinfo *source) {
    if (!source->stream) return ERR_READ;
    SeekFileStream(source->stream, source->start, 1);
    SectionLoader loader(L, args, applet, source);
    return loader.Run();
}

int LoadApplet(vmstateinfo *L, clargsinfo *args, appletinfo *applet) {
    char full[KSOS_PATH_MAX];
    // Made absolute before the directory changes, because the path is used again afterwards, for
    // unpacking and for the icons, and a relative one would then lead elsewhere. The separate
    // buffer keeps source and target from overlapping.
    ksos_GetFullPath(args->appletpath, full, sizeof full);
    StrLCopy(args->appletpath, sizeof args->appletpath, full);
    // The file is opened once, by its full path, before the directory changes.
    filestreaminfo *stream = OpenFileStream(args->appletpath, kReadRegular, nullptr);
    if (!stream) {
        SetErrorString(args->appletpath);
        return ERR_FILEEXIST;
    }
    // Covers the early return when the directory change fails.
    StreamCloser file;
    file.stream = stream;

    const bool linked = IsLinkedMode();
    char folder[KSOS_PATH_MAX];
    if (linked) {
        ksos_GetResourcesDir(folder, sizeof folder, 0);
    } else {
        StrLCopy(folder, sizeof folder, args->appletpath);
        *FindPathPartEnd(folder) = 0;
    }
    // An empty folder means the path has no directory part to change to. The directory left behind
    // is kept in the record, which owns the string.
    if (!args->nochdir && folder[0]) {
        char *previous = nullptr;
        if (int err = ksos_ChangeDir(folder, &previous)) return err;
        ksos_FreeMem(applet->previousdir);
        applet->previousdir = previous;
    }

    uint32_t status = EndsWithNoCase(args->appletpath, ".ksa") ? CAT_LOADINGAPPLET : CAT_OPENINGSCRIPT;
    PrintStatus(CatalogText(status), args->appletpath, 1);
    // ReadApplet closes the stream from here on; without this line it would be closed twice.
    file.stream = nullptr;
    // In linked mode the applet starts at the overlay offset within the file, otherwise at its
    // first byte.
    int err = ReadApplet(L, args, applet, stream, linked ? int64_t(GetOverlayOffset()) : 0);
    if (!err && !linked && ksos_CheckBreak()) err = ERR_USERABORT;
    if (err) {
        PrintStatusFailed();
        return err;
    }
    PrintStatusDone();
    return vm_RunProtected(L, SetScriptEntry, nullptr);
}

// Walks the header sections that it knows and stops at the first other tag; texts copied up to
// then stay. The encoding applies only to the texts behind it. Data begin at byte 4, behind the
// magic.
void PrescanAppletHeader(const uint8_t *data, size_t size, appletinfo *applet) {
    bool utf8 = false;
    size_t p = 4;
    while (p < size) {
        int tag = static_cast<int8_t>(data[p]);
        if (tag < APPSEC_VERSION || tag > APPSEC_LAST) return;
        p++;
        char *field = nullptr;
        switch (tag) {
        // These steps must match what SectionLoader reads for the same tags: two bytes for the
        // version, four for the option word. A step may pass the end of the data, which the loop
        // condition and the test before memchr allow for.
        case APPSEC_VERSION: p += 2; continue;
        case APPSEC_OPTIONWORD: p += 4; continue;
        case APPSEC_NOCLDISPLAY: continue;
        case APPSEC_ENCODING:
            if (p >= size) return;
            utf8 = data[p++] != 0;
            applet->stringencoding = utf8 ? 1 : 0;
            continue;
        case APPSEC_TITLE: field = applet->title; break;
        case APPSEC_VERSIONTEXT: field = applet->version; break;
        case APPSEC_COPYRIGHT: field = applet->copyright; break;
        case APPSEC_AUTHOR: field = applet->author; break;
        case APPSEC_DESCRIPTION: field = applet->description; break;
        case APPSEC_IDENTIFIER: field = applet->identifier; break;
        default: return;
        }
        const void *end = p < size ? memchr(data + p, 0, size - p) : nullptr;
        if (!end) return; // the text runs past the bytes at hand
        size_t length = static_cast<size_t>(static_cast<const uint8_t *>(end) - (data + p));
        PrescanText(field, data + p, length, utf8);
        if (tag == APPSEC_VERSIONTEXT && static_cast<uint8_t>(field[0]) == 255) field[0] = '$';
        // The one extra byte is the closing zero: for "Demo" the length is 4 and the position
        // moves on by 5, to the next tag.
        p += length + 1;
    }
}

// Works quietly: a file that cannot be opened, unpacked or recognized leaves the record as it was.
// Only the first 2048 bytes are looked at, so a text that reaches beyond them is left out.
void PrescanAppletFile(const char *path, int64_t base, appletinfo *applet) {
    uint8_t head[kPrescanSize];
    filestreaminfo *f = OpenFileStream(path, kReadRegular, nullptr);
    if (!f) return;
    SeekFileStream(f, base, 1);
    int64_t n = ReadFileStream(f, head, sizeof head);
    CloseFileStream(f);
    if (n >= 4 && memcmp(head, PACKTAG_APPLET, 4) == 0) {
        int64_t unpacked = 0;
        // Unpacking reads from the path and not from head, so the buffer can be overwritten with
        // the first unpacked bytes; n then has to become their count.
        if (DecompressPackedFile(PACKTAG_APPLET, path, base, nullptr, nullptr, head, sizeof head, &unpacked,
                                 nullptr))
            return;
        n = unpacked;
    }
    if (n >= 4 && memcmp(head, "KSA", 4) == 0) PrescanAppletHeader(head, size_t(n), applet);
}

// Returns 1 when the requirement is met and also when no applet is loaded. On 0 the required
// version is left as the error string.
int CheckAppletVersion(int major, int minor) {
    appletinfo *applet = GetAppletRecord(nullptr);
    if (!applet || !applet->appletloaded) return 1;
    if (AppletVersionAtLeast(applet, major, minor)) return 1;
    char text[32];
    snprintf(text, sizeof text, "%d.%d", major, minor);
    SetErrorString(text);
    return 0;
}

int MakeAppletChunkName(const clargsinfo *args, const declarationinfo *d, char *buffer, size_t size) {
    // An empty container stands for the applet file itself, as with the linked files, so the path
    // is filled in only when the name is built.
    const char *container = d->container[0] ? d->container : args->appletpath;
    return MakeChunkName(d->filename ? d->filename : "", buffer, size, GetLinkedDataBase(), d->datalength,
                         d->dataoffset, container);
}

int LoadAppletProgram(vmstateinfo *L, appletinfo *applet) {
    // Works once for each load: afterwards the record holds no program, whether or not the VM
    // accepted it. With size 0 the reader reports the end at its first call.
    programreader reader = {reinterpret_cast<char *>(applet->program), applet->programsize, 0};
    const int err = vm_LoadSized(L, ReadProgramPiece, &reader, nullptr, applet->programsize);
    // The pieces read are given back: the program's bytes are no longer whole.
    ksos_FreeMem(applet->program);
    applet->program = nullptr;
    applet->programsize = 0;
    return err;
}

int ApplyAppletDisplayOverrides(appletinfo *applet) {
    const appletoverrideinfo &o = applet->overrides;
    if (!o.given) return 0;
    displaysettingsinfo *s = FindDisplaySettings(applet, 1);
    if (!s) {
        // An applet may give overrides without declaring these settings, so a record is made to
        // hold them.
        if (int err = NewDisplaySettings(applet, nullptr)) return err;
        s = FindDisplaySettings(applet, 1);
    }
    dispmodeinfo &m = s->mode;
    if (o.mode) m.mode = o.mode;
    if (o.scrwidth != -1) m.scrwidth = o.scrwidth;
    if (o.scrheight != -1) m.scrheight = o.scrheight;
    if (o.scrdepth != -1) m.scrdepth = o.scrdepth;
    if (o.desktop != -1) m.desktop = o.desktop;
    if (o.backfill.type != -1) m.backfill = o.backfill;
    // Has to come after the whole backfill is copied, since that copy also overwrites
    // hidetitlebar.
    if (o.hidetitlebar != -1) m.backfill.hidetitlebar = o.hidetitlebar;
    return 0;
}

// Frees what the record owns, not the record itself. Pointers are cleared as they are freed, so a
// second call finds nothing left to free.
void FreeAppletRecord(appletinfo *applet) {
    if (!applet) return;
    ksos_FreeMem(applet->program);
    applet->program = nullptr;
    applet->programsize = 0;
    FreeDeclarations(applet);
    while (includerangeinfo *e = applet->includes) {
        // The next entry is read before this one is freed, because the link lies in the same
        // block.
        applet->includes = e->next;
        ksos_FreeMem(e);
    }
    // Without this, a later load would append to an entry that has been freed instead of starting
    // a new list.
    applet->lastinclude = nullptr;
    while (linkedfileinfo *e = applet->linkedfiles) {
        applet->linkedfiles = e->next;
        ksos_FreeMem(e);
    }
    applet->lastlinkedfile = nullptr;
    for (appiconinfo &icon : applet->icons) {
        ksos_FreeMem(icon.name);
        icon.name = nullptr;
    }
    ksos_FreeMem(applet->previousdir);
    applet->previousdir = nullptr;
    ksos_FreeMem(applet->unpackedpath);
    applet->unpackedpath = nullptr;
}
