// The kernels behind BlurBrush, SwirlBrush, PerspectiveDistortBrush (smooth), ScaleBrush (smooth, to
// 2560x1440) and RotateBrush (30 degrees), called in-process on a 1920x1080 ARGB picture with the
// parameters the applets of bench/brushcmd/run.sh give the commands. Each run works on a fresh copy
// (not timed). Prints the mean milliseconds of the runs, as the applets' timers give theirs.
// With "command" after RUNS it times, in the same process and run by run, the kernel and the script
// command through the brush library (the interpreter's call, argument reading, look-up and kernel),
// and prints both medians: the command layer's own share, free of process and allocator effects.
// Usage: ks_brushcmd_kernels blur|swirl|perspective|scale|rotate [RUNS [command]]
#include "core/errors/errors.h"
#include "gfx/bitmap.h"
#include "gfx/effects/convolve.h"
#include "gfx/effects/displace.h"
#include "gfx/effects/distort.h"
#include "gfx/geometry.h"
#include "gfx/scalebitmap.h"
#include "gfx/transformbitmap.h"
#include "image/brush.h"
#include "image/brushlib.h"
#include "vm/vm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// The same perspective as the applet: the top edge pulled in by a fifth on each side.
const double kPerspective[16] = {0, 0, 384, 0, 1920, 0, 1536, 0, 1920, 1080, 1920, 1080, 0, 1080, 0, 1080};

bitmapinfo *MakePicture() {
    bitmapinfo *b = CreateRGBBitmap(kWidth, kHeight, 0, nullptr);
    bitmaplockinfo lock{};
    if (!b || !LockBitmapPixels(b, 0, &lock)) std::exit(2);
    for (int y = 0; y < kHeight; y++) {
        auto *row = reinterpret_cast<uint32_t *>(lock.pixels) + size_t(y) * lock.rowlength;
        for (int x = 0; x < kWidth; x++)
            row[x] = uint32_t(x * 255 / kWidth) << 16 | uint32_t(y * 255 / kHeight) << 8 | 0x40;
    }
    UnlockBitmapPixels(&lock);
    return b;
}

int RunKernel(const std::string &op, bitmapinfo *b) {
    bitmapset made{};
    int32_t w = 0, h = 0;
    int error = 0;
    if (op == "blur") {
        error = ConvolveBitmap(CONVOLVE_BLUR, b, nullptr, kWidth, kHeight, nullptr, 3, 1);
    } else if (op == "swirl") {
        error = SwirlBitmap(b, nullptr, nullptr, kWidth, kHeight, 180);
    } else if (op == "perspective") {
        error = DistortBitmapSet(b, nullptr, nullptr, nullptr, kWidth, kHeight, DISTORT_PERSPECTIVE, 16,
                                 kPerspective, 1, -1, &made, &w, &h);
    } else if (op == "scale") {
        error = ScaleBitmapSet(b, nullptr, nullptr, nullptr, 0, 0, kWidth, kHeight, 2560, 1440, 1, &made);
    } else if (op == "rotate") {
        matrix2dinfo m{};
        InitTransformMatrix(&m, 0, 0, 0, 0, 1.0, 1.0, 30);
        error = TransformBitmapSet(b, nullptr, nullptr, nullptr, 0, 0, kWidth, kHeight, &m, 0, -1, nullptr,
                                   &made.rgb, &made.mask, &made.alpha, &made.chunky, &w, &h);
    } else {
        return -1;
    }
    DeleteBitmapSet(&made);
    return error;
}

// The script call of the command on brush 2, with the applets' arguments.
struct commandcall {
    const char *name;
    std::vector<double> args;
};
commandcall CommandFor(const std::string &op) {
    if (op == "blur") return {"blurbrush", {3}};
    if (op == "swirl") return {"swirlbrush", {180}};
    if (op == "perspective") return {"perspectivedistortbrush", {384, 0, 1536, 0, 1920, 1080, 0, 1080, 1}};
    if (op == "scale") return {"scalebrush", {2560, 1440, 1}};
    return {"rotatebrush", {30}};
}

int CallCommand(vmstateinfo *L, const commandcall &c) {
    struct frame {
        const commandcall *c;
        int code;
    } f{&c, -1};
    const int status = vm_RunProtected(
        L,
        [](vmstateinfo *S, void *data) {
            auto *f = static_cast<frame *>(data);
            vm_SetTop(S, 0);
            vm_PushString(S, f->c->name);
            vm_GetTable(S, VM_GLOBALSINDEX);
            vm_PushNumber(S, 2);
            for (double a : f->c->args) vm_PushNumber(S, a);
            f->code = vm_Call(S, vm_GetTop(S) - 1, -1);
        },
        &f);
    return status ? status : f.code;
}

// Kernel and command run by run on fresh copies; prints both means.
int CompareWithCommand(const std::string &op, bitmapinfo *picture, int runs) {
    vmstateinfo *L = vm_OpenState();
    vm_SetCurrentState(L);
    ConnectErrorArguments();
    vm_RunProtected(
        L,
        [](vmstateinfo *S, void *) {
            vm_PushValue(S, VM_GLOBALSINDEX);
            InitBrushLibrary(S);
        },
        nullptr);
    const commandcall call = CommandFor(op);
    // The two halves take turns at going first, so that neither always meets the heap the other left.
    std::vector<double> kernel, command;
    for (int i = -2; i < runs; i++) {
        for (int half = 0; half < 2; half++) {
            const bool bykernel = (half == 0) == (i % 2 == 0);
            const bitmapset source{picture, nullptr, nullptr, nullptr, nullptr};
            bitmapset copy{};
            if (CopyBitmapRegion(&source, 0, 0, kWidth, kHeight, &copy)) return 2;
            ksidinfo id{2, nullptr};
            if (!bykernel) {
                brusharrayinfo parts{};
                parts.rgb = copy.rgb, parts.width = kWidth, parts.height = kHeight, parts.rowlength = kWidth;
                parts.depth = 24, parts.transparent = 0xFFFFFFFF;
                if (AddBrushNode(&id, 0, &parts, nullptr)) return 2;
            }
            const auto start = std::chrono::steady_clock::now();
            if ((bykernel ? RunKernel(op, copy.rgb) : CallCommand(L, call)) != 0) return 3;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (i >= 0) (bykernel ? kernel : command).push_back(ms);
            if (bykernel)
                DeleteBitmapSet(&copy);
            else
                FreeBrushNode(L, &id, 0);
        }
    }
    std::sort(kernel.begin(), kernel.end());
    std::sort(command.begin(), command.end());
    std::printf("%.3f %.3f\n", kernel[kernel.size() / 2], command[command.size() / 2]);
    FreeBrushLibrary(L);
    vm_CloseState(L);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s blur|swirl|perspective|scale|rotate [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string op = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // Large scratch buffers from the heap and kept there, as in a player that has run a while: else
    // every run pays the kernel's first touch of fresh pages, which the player does not.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    bitmapinfo *picture = MakePicture();
    if (argc > 3 && std::string(argv[3]) == "command") return CompareWithCommand(op, picture, runs);
    std::vector<double> ms;
    // One run first, not counted: the allocator settles on reusing the scratch memory, as it has in
    // a player that has made brushes before.
    for (int i = -1; i < runs; i++) {
        const bitmapset source{picture, nullptr, nullptr, nullptr, nullptr};
        bitmapset copy{};
        if (CopyBitmapRegion(&source, 0, 0, kWidth, kHeight, &copy)) return 2;
        const auto start = std::chrono::steady_clock::now();
        if (RunKernel(op, copy.rgb) != 0) return 3;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        DeleteBitmapSet(&copy);
    }
    double total = 0;
    for (double m : ms) total += m;
    std::printf("%.3f\n", total / double(ms.size()));
    DeleteRGBBitmap(picture);
    return 0;
}
