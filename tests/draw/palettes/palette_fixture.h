// The brush and palette libraries in one machine: palette objects, standard palettes and palette
// brushes together, as the player has them.
#pragma once

#include "../../vmlib_fixture.h"

#include "draw/palettes/palettelib.h"
#include "image/brushlib.h"

class BrushAndPaletteLibraries : public VmLibraryTest {
protected:
    void SetUp() override {
        OpenWith([](vmstateinfo *S) {
            const int error = InitBrushLibrary(S);
            return error ? error : InitPaletteLibrary(S);
        });
    }
    void TearDown() override {
        FreePaletteLibrary(L);
        FreeBrushLibrary(L);
        Close();
    }
};
