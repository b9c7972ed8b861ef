// The applet container and its loader, with applets made by the assembler's applet writer: every
// section kind, declarations, labels and constants in the registry, packed applets, icons, the
// header pre-scan, versions, and broken files.
#include "core/applet/applet.h"
#include "core/applet/declarations.h"
#include "core/applet/linked.h"
#include "core/attrs.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/services.h"
#include "core/vmstate_fixture.h"
#include "ksasm/ksapplet.h"
#include "platform/os/ksos.h"
#include "platform/tempdir.h"
#include "vm/vm_errcodes.h"

#include <signal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using ksasm::AppletDeclaration;
using ksasm::AppletWriter;
using ksasm::ByteWriter;

std::vector<uint8_t> Chunk() {
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    EXPECT_TRUE(ksasm::Assemble(".function\nRETURN r0 1\n.end\n", &chunk, &error)) << error.message;
    return chunk;
}

std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A display declaration's payload as a version 9.1 compiler writes it.
std::vector<uint8_t> DisplayPayload(uint32_t dragregions) {
    ByteWriter b;
    b.U32(0).I32(10).I32(20).I32(800).I32(600).U32(0x123456).U32(DSSTYLE_SIZEABLE).U32(0).U32(400).U32(300);
    b.U32(dragregions);
    for (uint32_t i = 0; i < dragregions; i++) b.U32(1).U32(i).U32(2).U32(3).U32(4);
    b.U32(1).U32(0).U32(5).U32(6).U32(7).U32(8); // one size region
    b.Text16("Main window");
    b.U8(2).U32(0xFF0000).U16(90).U32(0).U32(0).U32(0); // from 4.7
    b.U8(3).I32(250000).I32(750000).I32(500000).I32(0).U8(2).U32(0xFF).I32(0).U32(0xFF00).I32(1000000); // 5
    b.Text16("unused");                                                                                 // 5.2
    b.U8(1);                                                          // 5.3: orientation
    b.U8(2).U8(1).U32(7).U8(2).U8(1).I16(1024).I16(768).U8(32).U8(1); // 6
    b.U8(2).U32(0x111111).U32(0x222222);                              // backfill: a gradient
    b.Text16("").Text16("").Text16("");
    b.Text16("").U32(0x28000).U32(0x40); // 8: scale factor 2.5
    b.U8(1).I32(3).I32(4);               // 9
    return b.data;
}

class Applets : public VmStateTest {
protected:
    void SetUp() override {
        VmStateTest::SetUp();
        args = std::make_unique<clargsinfo>();
        applet = std::make_unique<appletinfo>();
        Reset();
        args->nochdir = 1;
        SetRuntimeAttr(L, RTATTR_QUIET, 1);
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      vm_PushString(S, "applet");
                      vm_PushLightUserdata(S, applet.get());
                      vm_RawSet(S, VM_REGISTRYINDEX);
                      vm_PushString(S, "clargs");
                      vm_PushLightUserdata(S, args.get());
                      vm_RawSet(S, VM_REGISTRYINDEX);
                  }),
                  0);
    }
    void TearDown() override {
        FreeAppletRecord(applet.get());
        DeleteTempFiles();
        DeletePrivateTempDir();
        SetLinkedDataBase(0);
        SetLinkedMode(false, KS_NO_OVERLAY);
        ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
        SetRuntimeAttr(L, RTATTR_QUIET, 0);
        VmStateTest::TearDown();
    }
    void Reset() {
        FreeAppletRecord(applet.get());
        *applet = appletinfo{};
        applet->compilerversion = KS_VERSION_MAJOR;
        applet->compilerrevision = KS_VERSION_MINOR;
        ResetAppletOptions(applet.get());
        args->appletflag = 0;
        args->preprocessorflag = 0;
    }
    int LoadPath(const std::string &path) {
        snprintf(args->appletpath, sizeof args->appletpath, "%s", path.c_str());
        return LoadApplet(L, args.get(), applet.get());
    }
    int Load(const std::vector<uint8_t> &bytes, const char *name = "test.ksa") {
        TempDir::Write(dir / name, std::string(bytes.begin(), bytes.end()));
        return LoadPath(dir / name);
    }
    int Load(const AppletWriter &w, bool packed = false) {
        std::string error;
        EXPECT_TRUE(w.WriteFile(dir / "test.ksa", packed, &error)) << error;
        return LoadPath(dir / "test.ksa");
    }
    // A registry table's entry: its number, its text, "nil" or "no table".
    std::string Entry(const char *table, const char *key) {
        std::string out;
        Run([&](vmstateinfo *S) {
            vm_PushString(S, table);
            vm_RawGet(S, VM_REGISTRYINDEX);
            if (vm_GetType(S, -1) != VMT_TABLE) {
                out = "no table";
            } else {
                vm_PushString(S, key);
                vm_RawGet(S, -2);
                int type = vm_GetType(S, -1);
                out = type == VMT_NIL      ? "nil"
                      : type == VMT_NUMBER ? std::to_string(vm_ToNumber(S, -1))
                                           : vm_ToString(S, -1);
            }
            vm_SetTop(S, 0);
        });
        return out;
    }
    std::string FileText(const char *chunkname) {
        filestreaminfo *s = OpenFileStream(chunkname, FSMODE_READ, nullptr);
        if (!s) return "<cannot open>";
        std::string out(size_t(GetFileStreamSize(s)), '\0');
        ReadFileStream(s, out.data(), int64_t(out.size()));
        CloseFileStream(s);
        return out;
    }
    std::unique_ptr<clargsinfo> args;
    std::unique_ptr<appletinfo> applet;
    TempDir dir;
};

TEST_F(Applets, EverySectionKindRoundTrips) {
    const std::vector<uint8_t> chunk = Chunk();
    AppletWriter w;
    w.Version(9, 1).OptionWord(KS_APPLETOPT_QUIET);
    w.Text(APPSEC_TITLE, "Round trip")
        .Text(APPSEC_VERSIONTEXT, "\xFFVER: trip 1.0")
        .Text(APPSEC_COPYRIGHT, "(c) us");
    w.Text(APPSEC_AUTHOR, "Someone")
        .Text(APPSEC_DESCRIPTION, "Every section")
        .Text(APPSEC_IDENTIFIER, "org.trip");
    w.Encoding(true);
    w.Section(APPSEC_DISPLAYTITLE, ByteWriter().Text16("First display").data);
    w.Section(APPSEC_DISPLAYSIZE, ByteWriter().I16(320).I16(240).data);
    w.Section(APPSEC_DISPLAYCOLOR, ByteWriter().U32(0xABCDEF).data);
    w.Section(APPSEC_DISPLAYPOS, ByteWriter().I32(-5).I32(7).data);
    for (int tag :
         {APPSEC_BORDERLESS, APPSEC_FIXED, APPSEC_SIZEABLE, APPSEC_HIDEPOINTER, APPSEC_NOMODESWITCH})
        w.Section(tag, {1});
    w.Section(APPSEC_NOHIDE, {0}); // a zero byte sets nothing
    w.Section(APPSEC_SCALING, ByteWriter().U8(1).U32(640).U32(480).U8(1).data);
    w.Section(APPSEC_DESKTOP, {});
    w.Section(APPSEC_MODE, {2});
    w.Section(APPSEC_BACKFILL, ByteWriter().U8(1).U32(0x00FF00).data);
    w.Section(APPSEC_HIDETITLEBAR, {1});
    w.Section(APPSEC_SCREENSIZE, ByteWriter().I16(1280).I16(720).data);
    w.Section(APPSEC_SCREENDEPTH, {24});
    w.Section(APPSEC_NOCLDISPLAY, {});
    w.Options(0x1234, 5, 6, 7);
    w.Section(APPSEC_OPTIONWORD, ByteWriter().U32(KS_APPLETOPT_KEEPDIR | KS_APPLETOPT_QUIET).data);
    w.Labels({{"Start", 0}, {"LOOP", 12}});
    w.Constants({{"Answer", false, "", 42}, {"Greeting", true, "hello", 0}});
    w.Includes('A', {{1, 10, 0, "inc/a.kss", ""}});
    w.Includes('B', {{11, 20, 10, "inc/b.kss", "main.kss"}});
    w.Includes('C', {{21, 30, 20, "inc/\xE4.kss", "secret.kss"}});
    uint32_t elsewhere = w.AddText("stored elsewhere");
    ksasm::AppletLinkedFile embedded{ksasm::AppletLinkedFile::Embedded, "gfx/logo.png", Bytes("PNGDATA"), 0,
                                     0};
    ksasm::AppletLinkedFile far{ksasm::AppletLinkedFile::Elsewhere, "far.txt", {}, elsewhere, 16};
    ksasm::AppletLinkedFile dropped{ksasm::AppletLinkedFile::Dropped, "gone.txt", {}, 0, 0};
    w.LinkedFiles({embedded, dropped, far});

    uint32_t brushName = w.AddText("pics/brush.png");
    uint32_t brushData = w.AddText("BRUSHDATA");
    AppletDeclaration brush;
    brush.kind = DECL_BRUSH;
    brush.id = 3;
    brush.nameoffset = brushName;
    brush.namelength = 14;
    brush.dataoffset = brushData;
    brush.datalength = 9;
    brush.value = -1;
    brush.flags = 1;
    brush.line = 17;
    brush.loader = "png";
    brush.payload = ByteWriter().I16(10).I16(20).I16(1).I16(2).I16(-1).U8(1).U32(5).U32(6).U32(1).U32(2).data;
    AppletDeclaration display;
    display.kind = DECL_DISPLAY;
    display.id = 2;
    display.payload = DisplayPayload(2);
    w.Declarations({brush, display});
    w.Program(chunk);
    ksasm::AppletIcon icon32{32, 32, 0, Bytes("ICON32")};
    ksasm::AppletIcon sel32{32, 32, 3, Bytes("SEL32")};
    ksasm::AppletIcon odd{20, 20, 0, Bytes("ODD")};
    w.Icons({odd, icon32, sel32});
    // Nothing behind the program is read.
    ASSERT_EQ(Load(w), 0);

    const appletinfo &a = *applet;
    EXPECT_EQ(a.appletloaded, 1u);
    EXPECT_EQ(args->appletflag, 1u);
    EXPECT_EQ(a.compilerversion, 9);
    EXPECT_EQ(a.compilerrevision, 1);
    EXPECT_STREQ(a.title, "Round trip");
    EXPECT_STREQ(a.version, "$VER: trip 1.0");
    EXPECT_STREQ(a.copyright, "(c) us");
    EXPECT_STREQ(a.author, "Someone");
    EXPECT_STREQ(a.description, "Every section");
    EXPECT_STREQ(a.identifier, "org.trip");
    EXPECT_EQ(a.stringencoding, 1);
    EXPECT_EQ(a.optionword, KS_APPLETOPT_KEEPDIR | KS_APPLETOPT_QUIET);
    EXPECT_EQ(a.optioncompanion[0], 5u);
    EXPECT_EQ(a.optioncompanion[1], 6u);
    EXPECT_EQ(a.optionbyte, 7u);
    EXPECT_EQ(args->preprocessorflag, 1u);
    ASSERT_EQ(a.programsize, chunk.size());
    EXPECT_EQ(memcmp(a.program, chunk.data(), chunk.size()), 0);

    // The first display: created by the display sections with the preceding title.
    ASSERT_NE(a.declarations, nullptr);
    const declarationinfo *first = a.declarations;
    EXPECT_EQ(first->kind, DECL_DISPLAY);
    EXPECT_EQ(first->id, 1);
    auto *s = static_cast<const displaysettingsinfo *>(first->payload);
    EXPECT_STREQ(s->title, "First display");
    EXPECT_EQ(s->width, 320);
    EXPECT_EQ(s->height, 240);
    EXPECT_EQ(s->color, 0xABCDEFu);
    EXPECT_EQ(s->x, -5);
    EXPECT_EQ(s->y, 7);
    EXPECT_EQ(s->styleflags, DSSTYLE_ACTIVE | DSSTYLE_BORDERLESS | DSSTYLE_FIXED | DSSTYLE_SIZEABLE |
                                 DSSTYLE_HIDEPOINTER | DSSTYLE_NOMODESWITCH | DSSTYLE_LAYERSCALE |
                                 DSSTYLE_SMOOTHSCALE);
    EXPECT_EQ(s->scalewidth, 640);
    EXPECT_EQ(s->scaleheight, 480);

    // The declarations follow in file order.
    const declarationinfo *b = first->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, DECL_BRUSH);
    EXPECT_EQ(b->id, 3);
    EXPECT_STREQ(b->filename, "pics/brush.png");
    EXPECT_EQ(b->linked, 1u);
    EXPECT_EQ(b->value, -1);
    EXPECT_EQ(b->line, 17);
    EXPECT_STREQ(b->loader, "png");
    EXPECT_STREQ(b->container, args->appletpath);
    auto *bo = static_cast<const brushoptionsinfo *>(b->payload);
    EXPECT_EQ(bo->width, 10);
    EXPECT_EQ(bo->globalalpha, -1);
    EXPECT_EQ(bo->hardware, 1);
    EXPECT_EQ(bo->smoothscale, 1);
    EXPECT_EQ(bo->display, 2);
    char name[1024];
    ASSERT_EQ(MakeAppletChunkName(args.get(), b, name, sizeof name), 1);
    EXPECT_EQ(FileText(name), "BRUSHDATA");

    const declarationinfo *d = b->next;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->next, nullptr);
    auto *ds = static_cast<const displaysettingsinfo *>(d->payload);
    EXPECT_STREQ(ds->title, "Main window");
    EXPECT_EQ(ds->width, 800);
    EXPECT_EQ(ds->dragcount, 2);
    EXPECT_EQ(ds->dragregions[1].x, 1);
    EXPECT_EQ(ds->sizecount, 1);
    EXPECT_EQ(ds->sizeregions[0].height, 8);
    EXPECT_EQ(ds->fillstyle, 2);
    EXPECT_EQ(ds->gradient.style, 3);
    EXPECT_DOUBLE_EQ(ds->gradient.centerx, 0.25);
    EXPECT_EQ(ds->gradient.numstops, 2);
    EXPECT_DOUBLE_EQ(ds->gradient.stops[1].position, 1.0);
    EXPECT_EQ(ds->gradient.angle, 90);
    EXPECT_EQ(ds->orientation, 1);
    EXPECT_EQ(ds->monitor, 2);
    EXPECT_EQ(ds->menu, 7);
    EXPECT_EQ(ds->mode.mode, 2);
    EXPECT_EQ(ds->mode.scrwidth, 1024);
    EXPECT_EQ(ds->mode.scrdepth, 32);
    EXPECT_EQ(ds->mode.backfill.type, 2);
    EXPECT_EQ(ds->mode.backfill.endcolor, 0x222222u);
    EXPECT_EQ(ds->mode.backfill.hidetitlebar, 1);
    EXPECT_DOUBLE_EQ(ds->scalefactor, 2.5);
    EXPECT_EQ(ds->moreflags, 0x40u);
    EXPECT_EQ(ds->immersivemode, 1);
    EXPECT_EQ(ds->fillpen, 4);

    // Labels and constants live in the registry under lower-cased names.
    EXPECT_EQ(Entry("labels", "start"), std::to_string(0.0));
    EXPECT_EQ(Entry("labels", "loop"), std::to_string(12.0));
    EXPECT_EQ(Entry("labels", "Start"), "nil");
    EXPECT_EQ(Entry("userconstants", "answer"), std::to_string(42.0));
    EXPECT_EQ(Entry("userconstants", "greeting"), "hello");

    // Include ranges in file order; the first form takes the applet's path as source.
    const includerangeinfo *inc = a.includes;
    ASSERT_NE(inc, nullptr);
    EXPECT_STREQ(inc->includename, "inc/a.kss");
    EXPECT_STREQ(inc->sourcename, args->appletpath);
    ASSERT_NE(inc = inc->next, nullptr);
    EXPECT_EQ(inc->linebase, 10u);
    EXPECT_STREQ(inc->sourcename, "main.kss");
    ASSERT_NE(inc = inc->next, nullptr);
    EXPECT_STREQ(inc->includename, "inc/\xE4.kss");
    EXPECT_STREQ(inc->sourcename, "secret.kss");
    EXPECT_EQ(inc->firstline, 21u);

    // Linked files: the dropped one is not there; both others read back through their names.
    const linkedfileinfo *lf = a.linkedfiles;
    ASSERT_NE(lf, nullptr);
    ASSERT_NE(lf->next, nullptr);
    EXPECT_EQ(lf->next->next, nullptr);
    std::string logo, farname;
    Run([&](vmstateinfo *S) {
        logo = FindLinkedFile(S, "GFX\\Logo.png", 0, nullptr);
        farname = FindLinkedFile(S, "far.txt", 0, nullptr);
    });
    EXPECT_EQ(FileText(logo.c_str()), "PNGDATA");
    EXPECT_EQ(FileText(farname.c_str()), "stored elsewhere");

    // Icons of standard sizes, normal and selected; others are skipped.
    int rowOf32 = 2;
    ASSERT_NE(a.icons[rowOf32].name, nullptr);
    EXPECT_EQ(FileText(a.icons[rowOf32].name), "ICON32");
    EXPECT_EQ(a.icons[rowOf32].marked, 0u);
    ASSERT_NE(a.icons[KS_NUM_ICON_SIZES + rowOf32].name, nullptr);
    EXPECT_EQ(FileText(a.icons[KS_NUM_ICON_SIZES + rowOf32].name), "SEL32");
    EXPECT_EQ(a.icons[KS_NUM_ICON_SIZES + rowOf32].marked, 1u);
    int icons = 0;
    for (const appiconinfo &i : a.icons) icons += i.name != nullptr;
    EXPECT_EQ(icons, 2);

    // The applet's own display overrides go to display 1.
    const appletoverrideinfo &o = a.overrides;
    EXPECT_EQ(o.given, 1u);
    ASSERT_EQ(ApplyAppletDisplayOverrides(applet.get()), 0);
    EXPECT_EQ(s->mode.mode, 2);
    EXPECT_EQ(s->mode.desktop, 1);
    EXPECT_EQ(s->mode.scrwidth, 1280);
    EXPECT_EQ(s->mode.scrheight, 720);
    EXPECT_EQ(s->mode.scrdepth, 24);
    EXPECT_EQ(s->mode.backfill.type, 1);
    EXPECT_EQ(s->mode.backfill.startcolor, 0x00FF00u);
    EXPECT_EQ(s->mode.backfill.hidetitlebar, 1);

    // The program becomes a function of the machine.
    ASSERT_EQ(LoadAppletProgram(L, applet.get()), 0);
    EXPECT_EQ(vm_GetType(L, -1), VMT_FUNCTION);
    vm_SetTop(L, 0);
    std::string script;
    Run([&](vmstateinfo *S) {
        vm_PushString(S, "script");
        vm_RawGet(S, VM_REGISTRYINDEX);
        script = vm_ToString(S, -1);
        vm_SetTop(S, 0);
    });
    EXPECT_EQ(script, ":none:"); // the applet has no source file
}

TEST_F(Applets, APackedAppletLoadsLikeThePlainOne) {
    const std::vector<uint8_t> chunk = Chunk();
    AppletWriter w;
    w.Version(9, 0).Text(APPSEC_TITLE, "Packed");
    w.Labels({{"Here", 3}});
    w.LinkedFiles({{ksasm::AppletLinkedFile::Embedded, "data.txt", Bytes("linked data"), 0, 0}});
    w.Program(chunk).Icons({{16, 16, 2, Bytes("I16")}});

    ASSERT_EQ(Load(w, false), 0);
    std::string plainTitle = applet->title;
    std::vector<uint8_t> plainProgram(applet->program, applet->program + applet->programsize);
    std::string plainIcon = FileText(applet->icons[0].name);
    Reset();
    Run([](vmstateinfo *S) {
        vm_PushString(S, "labels");
        vm_PushNil(S);
        vm_RawSet(S, VM_REGISTRYINDEX);
    });

    ASSERT_EQ(Load(w, true), 0);
    EXPECT_EQ(TempDir::Read(dir / "test.ksa").substr(0, 4), std::string("KSZ\0", 4));
    EXPECT_EQ(applet->title, plainTitle);
    EXPECT_EQ(std::vector<uint8_t>(applet->program, applet->program + applet->programsize), plainProgram);
    EXPECT_EQ(Entry("labels", "here"), std::to_string(3.0));
    EXPECT_EQ(FileText(applet->icons[0].name), plainIcon);
    EXPECT_EQ(applet->icons[0].marked, 1u);
    // The icons lie in the packed file; the linked file in the unpacked copy, which shutdown removes.
    EXPECT_NE(std::string(applet->icons[0].name).find(dir / "test.ksa"), std::string::npos);
    // The entry names no container of its own: its data lie in the file that holds the sections.
    EXPECT_STREQ(applet->linkedfiles->container, "");
    ASSERT_NE(applet->unpackedpath, nullptr);
    std::string container = applet->unpackedpath;
    EXPECT_EQ(container, std::string(GetPrivateTempDir()) + "/applet.ksa");
    std::string linked;
    Run([&](vmstateinfo *S) { linked = FindLinkedFile(S, "data.txt", 0, nullptr); });
    EXPECT_EQ(FileText(linked.c_str()), "linked data");
    EXPECT_TRUE(TempDir::Exists(container));
    DeleteTempFiles();
    EXPECT_FALSE(TempDir::Exists(container));
}

// A quit request (Ctrl-C, a terminate signal) that arrives while the applet loads ends the load at
// the next section, however long the applet.
TEST_F(Applets, AQuitRequestEndsTheLoad) {
    ASSERT_EQ(ksos_InitPlatform(), 0);
    AppletWriter w;
    w.Version(9, 1).Program(Chunk());
    raise(SIGTERM);
    EXPECT_EQ(Load(w), ERR_USERABORT);
    ksos_CleanupPlatform();
    Reset();
    EXPECT_EQ(Load(w), 0);
}

TEST_F(Applets, ANewerVersionIsRefusedNamingIt) {
    AppletWriter w;
    w.Version(9, 2).Program(Chunk());
    ASSERT_EQ(Load(w), ERR_APPLETVERSION);
    char text[256];
    FormatErrorMessage(ERR_APPLETVERSION, text, sizeof text);
    EXPECT_STREQ(text, "This applet requires at least Kestrelle 9.2!");
    Reset();
    AppletWriter ten;
    ten.Version(10, 0).Program(Chunk());
    ASSERT_EQ(Load(ten), ERR_APPLETVERSION);
    EXPECT_STREQ(GetErrorString(), "10.0");
}

TEST_F(Applets, FilesThatAreNoApplets) {
    struct {
        std::string bytes;
        int error;
    } cases[] = {
        {std::string("KSA\0", 4), ERR_NOAPPLET}, // five bytes are needed past the base
        {std::string("KSB\0\xFF", 5), ERR_NOAPPLET},
        {std::string("KSZ\0\0\0", 6), ERR_READ},         // a packed header cut short
        {std::string("KSZ\0\0\0\0\0", 8), ERR_ZLIBDATA}, // packed, but no stream at all
        {std::string("KSZ\0\0\0\0\0xyzxyz", 14), ERR_ZLIBDATA},
        {std::string("KSA\0\xFF", 5), 0},              // the smallest applet: the end tag
        {std::string("KSA\0\x25", 5), ERR_UNKNOWNSEC}, // tag 37
        {std::string("KSA\0\xFE", 5), ERR_UNKNOWNSEC}, // tag -2
        {std::string("KSA\0\x0B"
                     "abc",
                     8),
         ERR_READ},                                           // a title without its end
        {std::string("KSA\0\x01\0\0\0\x10xx", 11), ERR_READ}, // a program longer than the file
    };
    for (const auto &c : cases) {
        Reset();
        EXPECT_EQ(Load(Bytes(c.bytes)), c.error) << c.bytes.size();
    }
    Reset();
    EXPECT_EQ(Load(Bytes(std::string("KSA\0", 4))), ERR_NOAPPLET);
    EXPECT_STREQ(GetErrorString(), "test.ksa");
    Reset();
    EXPECT_EQ(LoadPath(dir / "missing.ksa"), ERR_FILEEXIST);
}

TEST_F(Applets, LabelsLoadIntoTheRegistry) {
    EXPECT_EQ(Entry("labels", "x"), "no table");
    AppletWriter none;
    none.Program(Chunk());
    ASSERT_EQ(Load(none), 0);
    EXPECT_EQ(Entry("labels", "x"), "no table");

    Reset();
    AppletWriter empty;
    empty.Labels({}).Program(Chunk());
    ASSERT_EQ(Load(empty), 0);
    EXPECT_EQ(Entry("labels", "x"), "nil"); // the table exists, empty

    Reset();
    AppletWriter labels;
    std::string longname(200, 'Q');
    labels.Labels({{"MainLoop", 7}, {"end", 4000000000u}, {longname, 9}}).Program(Chunk());
    ASSERT_EQ(Load(labels), 0);
    EXPECT_EQ(Entry("labels", "mainloop"), std::to_string(7.0));
    EXPECT_EQ(Entry("labels", "end"), std::to_string(4000000000.0));
    EXPECT_EQ(Entry("labels", std::string(127, 'q').c_str()), std::to_string(9.0));
}

// Every cut of a valid applet is refused with an error code or read as far as it goes.
TEST_F(Applets, EveryTruncationIsHandled) {
    AppletWriter w;
    uint32_t name = w.AddText("menu.txt");
    w.Version(9, 1).Text(APPSEC_TITLE, "Cut").Labels({{"a", 1}});
    AppletDeclaration menu;
    menu.kind = DECL_MENU;
    menu.nameoffset = name;
    menu.namelength = 8;
    // One item "File" with a submenu of one item "Quit".
    menu.payload = ByteWriter()
                       .Text16("File")
                       .Text16("")
                       .Text16("")
                       .U32(0)
                       .U8(2)
                       .Text16("Quit")
                       .Text16("quit")
                       .Text16("Q")
                       .U32(1)
                       .U8(0)
                       .U8(0)
                       .data;
    AppletDeclaration dir18;
    dir18.kind = DECL_DIRECTORY;
    dir18.payload = ByteWriter().U8(1).Text16("f.txt").U32(0).U32(4).U8(2).Text16("sub").U8(0).U8(0).data;
    w.Declarations({menu, dir18}).Program(Chunk());
    std::vector<uint8_t> full = w.Plain();
    ASSERT_EQ(Load(full), 0);
    auto *items = static_cast<menuiteminfo *>(applet->declarations->payload);
    ASSERT_NE(items, nullptr);
    EXPECT_STREQ(items->label, "File");
    ASSERT_NE(items->submenu, nullptr);
    EXPECT_STREQ(items->submenu->hotkey, "Q");
    auto *tree = static_cast<nametreeinfo *>(applet->declarations->next->payload);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->size, 4u);
    ASSERT_NE(tree->next, nullptr);
    EXPECT_STREQ(tree->next->name, "sub");

    for (size_t cut = 5; cut < full.size(); cut++) {
        Reset();
        int err = Load(std::vector<uint8_t>(full.begin(), full.begin() + long(cut)));
        EXPECT_TRUE(err == ERR_READ || err == 0) << cut << ": " << err;
    }
}

TEST_F(Applets, RecordsThatWouldOverflowAreRefused) {
    auto loadDeclaration = [&](const AppletDeclaration &d) {
        Reset();
        AppletWriter w;
        w.Declarations({d}).Program(Chunk());
        return Load(w);
    };
    AppletDeclaration display;
    display.kind = DECL_DISPLAY;
    display.payload = DisplayPayload(64);
    EXPECT_EQ(loadDeclaration(display), 0);
    display.payload = DisplayPayload(65);
    EXPECT_EQ(loadDeclaration(display), ERR_READ);

    AppletDeclaration bgpic; // a gradient of 65 stops
    bgpic.kind = DECL_BGPIC;
    ByteWriter g;
    g.U8(1).U32(0).U32(0).U16(0).U32(0).U32(0).U32(0).U8(2).I32(0).I32(0).I32(0).I32(0).U8(65);
    for (int i = 0; i < 65; i++) g.U32(0).I32(0);
    bgpic.payload = g.data;
    EXPECT_EQ(loadDeclaration(bgpic), ERR_READ);

    AppletDeclaration palette; // 2^30 colours in a small file
    palette.kind = DECL_PALETTE;
    palette.payload = ByteWriter().I32(-984).U32(0).U8(30).data;
    EXPECT_EQ(loadDeclaration(palette), ERR_READ);
    palette.payload = ByteWriter().I32(-984).U32(0).U8(2).U32(1).U32(2).U32(3).U32(4).data;
    ASSERT_EQ(loadDeclaration(palette), 0);
    EXPECT_EQ(static_cast<paletteinfo *>(applet->declarations->payload)->colors[3], 4u);

    AppletDeclaration file; // a name outside the applet
    file.kind = DECL_FILE;
    file.nameoffset = 100000;
    file.namelength = 4;
    EXPECT_EQ(loadDeclaration(file), ERR_READ);
    file.nameoffset = 0;
    file.namelength = 4;
    file.dataoffset = 0xFFFFFFF0u; // data outside the applet
    file.datalength = 0x20;
    EXPECT_EQ(loadDeclaration(file), ERR_READ);

    AppletDeclaration unknown;
    unknown.kind = 22;
    EXPECT_EQ(loadDeclaration(unknown), ERR_UNKNOWNSEC);

    // A menu nested deeper than any applet's.
    AppletDeclaration menu;
    menu.kind = DECL_MENU;
    ByteWriter m;
    for (int i = 0; i < 200; i++) m.Text16("x").Text16("").Text16("").U32(0).U8(2);
    menu.payload = m.data;
    EXPECT_EQ(loadDeclaration(menu), ERR_READ);

    // Linked data of an entry said to lie elsewhere must lie inside the applet.
    Reset();
    AppletWriter w;
    w.LinkedFiles({{ksasm::AppletLinkedFile::Elsewhere, "x", {}, 0xFFFFFF00u, 0x200}}).Program(Chunk());
    EXPECT_EQ(Load(w), ERR_READ);
}

TEST_F(Applets, HeaderPrescanReadsTheTextsBeforePluginsLoad) {
    AppletWriter w;
    w.Version(9, 1).OptionWord(0).Text(APPSEC_TITLE, "Caf\xE9").Text(APPSEC_AUTHOR, "Me");
    w.Section(APPSEC_NOCLDISPLAY, {}).Text(APPSEC_DESCRIPTION, "desc").Labels({{"x", 1}});
    w.Text(APPSEC_COPYRIGHT, "after the labels");
    std::vector<uint8_t> bytes = w.Plain();
    PrescanAppletHeader(bytes.data(), bytes.size(), applet.get());
    EXPECT_STREQ(applet->title, "Caf\xC3\xA9"); // ISO-8859-1 made UTF-8
    EXPECT_STREQ(applet->author, "Me");
    EXPECT_STREQ(applet->description, "desc");
    EXPECT_STREQ(applet->copyright, ""); // the scan ended at the label section

    Reset();
    AppletWriter utf8;
    utf8.Encoding(true).Text(APPSEC_TITLE, "Caf\xC3\xA9");
    bytes = utf8.Plain();
    PrescanAppletHeader(bytes.data(), bytes.size(), applet.get());
    EXPECT_STREQ(applet->title, "Caf\xC3\xA9");

    // A text cut by the end of the bytes at hand is left out.
    Reset();
    PrescanAppletHeader(bytes.data(), bytes.size() - 3, applet.get());
    EXPECT_STREQ(applet->title, "");

    // From a packed file.
    Reset();
    std::string error;
    ASSERT_TRUE(utf8.WriteFile(dir / "p.ksa", true, &error));
    PrescanAppletFile((dir / "p.ksa").c_str(), 0, applet.get());
    EXPECT_STREQ(applet->title, "Caf\xC3\xA9");
}

TEST_F(Applets, OldAppletsSwitchToIso88591) {
    AppletWriter w;
    w.Version(6, 0).Program(Chunk());
    ASSERT_EQ(Load(w), 0);
    EXPECT_EQ(ksos_GetStringEncoding(), KSOS_ENCODING_ISO8859_1);
    ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
    Reset();
    AppletWriter latin;
    latin.Encoding(false).Program(Chunk());
    ASSERT_EQ(Load(latin), 0);
    EXPECT_EQ(ksos_GetStringEncoding(), KSOS_ENCODING_ISO8859_1);
}

TEST_F(Applets, CheckAppletVersionComparesWithTheLoadedApplet) {
    EXPECT_EQ(CheckAppletVersion(99, 0), 1); // no applet loaded
    AppletWriter w;
    w.Version(8, 0).Program(Chunk());
    ASSERT_EQ(Load(w), 0);
    EXPECT_EQ(CheckAppletVersion(7, 5), 1);
    EXPECT_EQ(CheckAppletVersion(8, 0), 1);
    EXPECT_EQ(CheckAppletVersion(9, 0), 0);
    EXPECT_STREQ(GetErrorString(), "9.0");
}

// In linked mode the applet starts at the overlay offset and every position counts from there.
TEST_F(Applets, AnAppletBehindAnExecutable) {
    AppletWriter w;
    w.Text(APPSEC_TITLE, "Linked");
    w.LinkedFiles({{ksasm::AppletLinkedFile::Embedded, "note.txt", Bytes("inside"), 0, 0}});
    w.Program(Chunk());
    std::vector<uint8_t> image(5000, 0x90);
    std::vector<uint8_t> bytes = w.Plain();
    image.insert(image.end(), bytes.begin(), bytes.end());
    TempDir::Write(dir / "game", std::string(image.begin(), image.end()));
    SetLinkedMode(true, 5000);
    ASSERT_EQ(LoadPath(dir / "game"), 0);
    EXPECT_STREQ(applet->title, "Linked");
    std::string linked;
    Run([&](vmstateinfo *S) { linked = FindLinkedFile(S, "note.txt", 0, nullptr); });
    EXPECT_EQ(linked.rfind(":::chunk5", 0), 0u) << linked;
    EXPECT_EQ(FileText(linked.c_str()), "inside");
}

TEST_F(Applets, LoadingChangesIntoTheAppletsFolder) {
    char before[1024];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    AppletWriter w;
    w.Program(Chunk());
    args->nochdir = 0;
    ASSERT_EQ(Load(w), 0);
    char now[1024], real[1024];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_STREQ(now, real);
    ASSERT_NE(applet->previousdir, nullptr);
    EXPECT_STREQ(applet->previousdir, before);
    ASSERT_EQ(chdir(before), 0);
}

// The assembler's text: applet directives around the main function.
TEST_F(Applets, AssemblerTextWritesApplets) {
    TempDir::Write(dir / "logo.png", "PNG!");
    const char *text = "; an applet\n"
                       ".applet\n"
                       ".version 8 0\n"
                       ".title \"From text\"\n"
                       ".author \"Asm\"\n"
                       ".label Top 4\n"
                       ".constant Size 12.5\n"
                       ".constant Word \"hi\"\n"
                       ".file \"gfx/logo.png\" \"logo.png\"\n"
                       ".displaytitle \"Shown\"\n"
                       ".display 200 100\n"
                       ".section 18 01\n"
                       ".function\n"
                       "  .line 3\n"
                       "  RETURN r0 1\n"
                       ".end\n";
    ksasm::Function main;
    ksasm::AppletDescription desc;
    ksasm::Error error;
    ASSERT_TRUE(ksasm::ParseApplet(text, &main, &desc, &error)) << error.message;
    EXPECT_TRUE(desc.applet);
    EXPECT_FALSE(desc.packed);
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(ksasm::WriteChunk(main, &chunk, &error));
    AppletWriter w;
    ASSERT_TRUE(ksasm::BuildApplet(desc, chunk, dir.path(), &w, &error)) << error.message;
    ASSERT_EQ(Load(w, true), 0);
    EXPECT_STREQ(applet->title, "From text");
    EXPECT_STREQ(applet->author, "Asm");
    EXPECT_EQ(applet->compilerversion, 8);
    EXPECT_EQ(Entry("labels", "top"), std::to_string(4.0));
    EXPECT_EQ(Entry("userconstants", "size"), std::to_string(12.5));
    EXPECT_EQ(Entry("userconstants", "word"), "hi");
    auto *s = FindDisplaySettings(applet.get(), 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->title, "Shown");
    EXPECT_EQ(s->width, 200);
    EXPECT_EQ(s->styleflags & DSSTYLE_BORDERLESS, DSSTYLE_BORDERLESS);
    std::string logo;
    Run([&](vmstateinfo *S) { logo = FindLinkedFile(S, "gfx/logo.png", 0, nullptr); });
    EXPECT_EQ(FileText(logo.c_str()), "PNG!");
    ASSERT_EQ(applet->programsize, chunk.size());

    // Directives are errors with their line; inside a function they are not directives.
    EXPECT_FALSE(ksasm::ParseApplet(".applet\n.version 300 1\n", &main, &desc, &error));
    EXPECT_EQ(error.line, 2);
    EXPECT_FALSE(ksasm::ParseApplet(".function\n.title \"x\"\n.end\n", &main, &desc, &error));
    EXPECT_EQ(error.line, 2);
    ksasm::AppletDescription missing;
    missing.files.emplace_back("x", "missing.bin");
    EXPECT_FALSE(ksasm::BuildApplet(missing, chunk, dir.path(), &w, &error));
}

// ".displayhidden" declares display 1 hidden, with the size and title of the display directives, in
// the declaration form of every compiler version the writer may be set to.
TEST_F(Applets, AssemblerDeclaresAHiddenDisplay) {
    const std::pair<int, int> versions[] = {{4, 0}, {4, 7}, {5, 0}, {5, 2}, {5, 3}, {6, 0}, {8, 0}, {9, 1}};
    for (const auto &[major, minor] : versions) {
        SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
        Reset();
        const std::string text = ".applet\n.version " + std::to_string(major) + " " + std::to_string(minor) +
                                 "\n.displayhidden\n.display 200 100\n.displaytitle \"Quiet\"\n"
                                 ".function\n  RETURN r0 1\n.end\n";
        ksasm::Function main;
        ksasm::AppletDescription desc;
        ksasm::Error error;
        ASSERT_TRUE(ksasm::ParseApplet(text, &main, &desc, &error)) << error.message;
        std::vector<uint8_t> chunk;
        ASSERT_TRUE(ksasm::WriteChunk(main, &chunk, &error));
        AppletWriter w;
        ASSERT_TRUE(ksasm::BuildApplet(desc, chunk, dir.path(), &w, &error)) << error.message;
        ASSERT_EQ(Load(w), 0);
        int displays = 0;
        for (declarationinfo *d = applet->declarations; d; d = d->next) displays += d->kind == DECL_DISPLAY;
        EXPECT_EQ(displays, 1);
        auto *s = FindDisplaySettings(applet.get(), 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->styleflags, DSSTYLE_ACTIVE | DSSTYLE_HIDDEN);
        EXPECT_EQ(s->width, 200);
        EXPECT_EQ(s->height, 100);
        EXPECT_EQ(s->x, KS_CENTER);
        EXPECT_STREQ(s->title, "Quiet");
        EXPECT_EQ(s->fillstyle, 1);
        EXPECT_EQ(s->mode.mode, 1);
        EXPECT_EQ(s->menu, -1);
        EXPECT_EQ(s->scalefactor, 1.0);
    }
}

} // namespace

namespace {

// The records of linked files and include ranges keep at most 1023 bytes of each text, cut before a
// character that would not fit whole.
TEST(AppletRecords, LongTextsAreCutAtACharacterBoundary) {
    const std::string e2 = "\xC3\xA9", euro = "\xE2\x82\xAC"; // two- and three-byte characters
    struct Case {
        std::string text;
        size_t kept;
    } const cases[] = {
        {"", 0},
        {std::string(1023, 'a'), 1023},
        {std::string(1024, 'a'), 1023},
        {std::string(1022, 'a') + e2, 1022},       // the second byte would be the 1024th
        {std::string(1021, 'a') + e2 + "b", 1023}, // fits exactly
        {std::string(1021, 'a') + euro, 1021},     // the character's last byte would not fit
        {std::string(1020, 'a') + euro + "xyz", 1023},
    };
    for (const Case &c : cases) {
        linkedfileinfo *file = NewLinkedFile(c.text.c_str(), c.text.c_str());
        includerangeinfo *range = NewIncludeRange(c.text.c_str(), c.text.c_str());
        ASSERT_NE(file, nullptr);
        ASSERT_NE(range, nullptr);
        const std::string kept = c.text.substr(0, c.kept);
        EXPECT_EQ(file->name, kept) << c.text.size();
        EXPECT_EQ(file->container, kept) << c.text.size();
        EXPECT_EQ(range->includename, kept) << c.text.size();
        EXPECT_EQ(range->sourcename, kept) << c.text.size();
        ksos_FreeMem(file);
        ksos_FreeMem(range);
    }
}

} // namespace
