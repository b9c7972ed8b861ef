// A machine with the brush library for the tests of its processing, pixel and geometry commands:
// brushes are made and read back through the library's own table commands.
#pragma once

#include "vmlib_fixture.h"

#include "image/brush.h"
#include "image/brushlib.h"

#include <cstdint>
#include <string>
#include <vector>

class BrushCommands : public VmLibraryTest {
protected:
    void SetUp() override { OpenWith(InitBrushLibrary); }
    void TearDown() override {
        FreeBrushLibrary(L);
        Close();
    }

    brusharrayinfo *Find(int number) {
        brusharrayinfo *b = nullptr;
        ksidinfo id{number, nullptr};
        return FindBrush(L, &id, &b, FINDBRUSH_HARDWARE) == 0 ? b : nullptr;
    }

    // Arguments as text: a number, "nil", "$text" for a string, "@name" for a global.
    static void PushItems(vmstateinfo *S, const std::vector<std::string> &items) {
        for (const std::string &a : items) {
            if (a == "nil")
                vm_PushNil(S);
            else if (a[0] == '$')
                vm_PushString(S, a.c_str() + 1);
            else if (a[0] == '@')
                PushGlobal(S, a.c_str() + 1);
            else
                vm_PushNumber(S, std::stod(a));
        }
    }
    int Run2(const char *command, const std::vector<std::string> &args) {
        return Call(command, [&](vmstateinfo *S) { PushItems(S, args); });
    }

    // A list global of numbers.
    void MakeNumbers(const char *name, const std::vector<uint32_t> &values) {
        std::vector<std::string> items;
        for (uint32_t v : values) items.push_back(std::to_string(v));
        MakeList(name, items);
    }

    // An RGB brush from 0xTTRRGGBB words (kind -1, MASK 28 or ALPHACHANNEL 30).
    int MakeRgb(int number, int width, int height, const std::vector<uint32_t> &argb, int kind = -1) {
        MakeNumbers("pixels", argb);
        return Run2("RGBArrayToBrush", {std::to_string(number), "@pixels", std::to_string(width),
                                        std::to_string(height), std::to_string(kind)});
    }
    // A palette brush of the 16-colour standard palette with the given pens.
    int MakePens(int number, int width, int height, const std::vector<uint32_t> &pens,
                 int transparentpen = -1) {
        MakeNumbers("pens", pens);
        Run([](vmstateinfo *S) {
            vm_PushString(S, "penoptions");
            vm_NewTable(S);
            SetFieldInt(S, "palette", -999);
            vm_SetTable(S, VM_GLOBALSINDEX);
        });
        int error = Run2("PenArrayToBrush", {std::to_string(number), "@pens", std::to_string(width),
                                             std::to_string(height), "@penoptions"});
        if (!error && transparentpen >= 0)
            error = Run2("SetBrushTransparentPen", {std::to_string(number), std::to_string(transparentpen)});
        return error;
    }

    // The brush's pixels as 0xTTRRGGBB words (mode 0: alpha values).
    std::vector<uint32_t> Pixels(int number) {
        std::vector<uint32_t> out;
        if (Run2("BrushToRGBArray", {std::to_string(number)}) != 0) return out;
        const brusharrayinfo *b = Find(number);
        const int n = b ? b->width * b->height : 0;
        Run([&](vmstateinfo *S) {
            for (int i = 0; i < n; i++) {
                vm_RawGetIndex(S, 1, i);
                out.push_back(uint32_t(int64_t(vm_ToNumber(S, -1))));
                vm_SetTop(S, -2);
            }
        });
        return out;
    }
    std::vector<uint32_t> Pens(int number) {
        std::vector<uint32_t> out;
        if (Run2("BrushToPenArray", {std::to_string(number)}) != 0) return out;
        const brusharrayinfo *b = Find(number);
        const int n = b->width * b->height;
        Run([&](vmstateinfo *S) {
            for (int i = 0; i < n; i++) {
                vm_RawGetIndex(S, 1, i);
                out.push_back(uint32_t(vm_ToNumber(S, -1)));
                vm_SetTop(S, -2);
            }
        });
        return out;
    }

    // A w x h picture of distinct opaque colours.
    static std::vector<uint32_t> Ramp(int width, int height, uint32_t alpha = 0xFF000000) {
        std::vector<uint32_t> p;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                p.push_back(alpha | uint32_t(x * 30) << 16 | uint32_t(y * 40) << 8 | 0x20);
        return p;
    }
};
