// Reading the text commands' tab and list options from a script's option table.
#include "text/formatted/textoptions.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "vm/vm.h"
#include "vm/vm_errcodes.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// A script's number truncated toward zero; NaN is 0 and values beyond 32 bits are clamped.
int32_t Truncated(double v) {
    // NaN fails both comparisons and ends as 0. The clamp comes before the cast because converting
    // a double outside the int32_t range is undefined; -2.7 gives -2.
    if (!std::isfinite(v)) return v > 0 ? INT32_MAX : v < 0 ? INT32_MIN : 0;
    return int32_t(std::clamp<double>(std::trunc(v), INT32_MIN, INT32_MAX));
}

// Turns an index counted from the top into a fixed slot: with 5 values on the stack, -1 becomes 5.
// The readers need this because their own pushes would shift a relative index.
int AbsIndex(vmstateinfo *L, int t) { return t > 0 ? t : vm_GetTop(L) + t + 1; }

// Reads the entries 0.. of the table on the top of the stack into values (at most limit; one more
// gives toomany). The top is left as it was.
int ReadNumbers(vmstateinfo *L, const char *name, int limit, int toomany, int32_t *values, int *count) {
    int table = vm_GetTop(L);
    *count = 0;
    // The first nil ends the list, so entries 0 and 2 without a 1 yield one value. Nil is tested
    // before the limit, so a table of exactly limit numbers succeeds.
    for (int i = 0;; i++) {
        vm_RawGetIndex(L, table, i);
        int type = vm_GetType(L, -1);
        if (type == VMT_NIL) {
            vm_SetTop(L, table);
            return 0;
        }
        if (type != VMT_NUMBER) {
            vm_SetTop(L, table);
            SetErrorString(name);
            return ERR_NUMTABLEARG;
        }
        if (i >= limit) {
            vm_SetTop(L, table);
            return toomany;
        }
        values[i] = Truncated(vm_ToNumber(L, -1));
        vm_SetTop(L, table);
        *count = i + 1;
    }
}

} // namespace

int ParseTabsOption(vmstateinfo *L, int t, textlayoutinfo *request, int *present) {
    t = AbsIndex(L, t);
    *present = 0;
    if (!PushField(L, t, "tabs")) return 0;
    int top = vm_GetTop(L);
    if (vm_GetType(L, -1) != VMT_TABLE) {
        vm_SetTop(L, top - 1);
        return ERR_TABEXPECTED3;
    }
    // The stops are read into a local array, so a bad entry leaves the request's tabs as they
    // were.
    int32_t stops[kMaxTabOption] = {};
    int count = 0;
    int err = ReadNumbers(L, "tabs", kMaxTabOption, ERR_INTERNAL, stops, &count);
    vm_SetTop(L, top - 1);
    if (err) return err;
    // Slots from count on keep their old values; tabcount bounds the ones in use. An empty table
    // thus sets no stops, yet counts as present.
    std::sort(stops, stops + count);
    std::copy(stops, stops + count, request->tabs);
    request->tabcount = count;
    *present = 1;
    return 0;
}

int ParseListOptions(vmstateinfo *L, int t, textlayoutinfo *request, int force, int *present) {
    struct listoption {
        const char *name;
        int32_t *levels;
        int32_t fallback;
        bool negative; // single levels may be negative
    };
    const listoption options[] = {
        {"listbullet", request->listbullet, BULLET_DASH, false},
        {"listindent", request->listindent, 4, false},
        {"listoffset", request->listoffset, 0, false},
        {"listspacing", request->listspacing, 0, true},
    };
    t = AbsIndex(L, t);
    *present = 0;
    // The "def" value is applied before the single levels so that those override it. An error
    // returns at once, with the options handled earlier already written to the request.
    for (const listoption &o : options) {
        std::string def = std::string("def") + o.name;
        int32_t value = o.fallback;
        bool given = false;
        if (PushField(L, t, def.c_str())) {
            int type = vm_GetType(L, -1);
            double v = vm_ToNumber(L, -1);
            vm_SetTop(L, -2);
            if (type != VMT_NUMBER) {
                SetErrorString(def.c_str());
                return ERR_NUMTABLEARG;
            }
            value = Truncated(v);
            // Applies to listspacing too: a deflistspacing of -2 is refused, while a single level
            // of -2 is accepted. -0.5 truncates to 0 and passes.
            if (value < 0) return ERR_WRONGUSAGE;
            given = true;
        }
        if (given || force) std::fill(o.levels, o.levels + kTextLevels, value);
        if (given) *present = 1;
        if (!PushField(L, t, o.name)) continue;
        int top = vm_GetTop(L);
        if (vm_GetType(L, -1) != VMT_TABLE) {
            vm_SetTop(L, top - 1);
            return ERR_TABEXPECTED3;
        }
        // Unlike the tab reader, this does not stop at a nil: a missing level keeps its default or
        // earlier value, and entries beyond index 31 are not looked at.
        for (int i = 0; i < kTextLevels; i++) {
            vm_RawGetIndex(L, top, i);
            int type = vm_GetType(L, -1);
            double v = vm_ToNumber(L, -1);
            vm_SetTop(L, top);
            if (type == VMT_NIL) continue;
            if (type != VMT_NUMBER) {
                vm_SetTop(L, top - 1);
                SetErrorString(o.name);
                return ERR_NUMTABLEARG;
            }
            int32_t level = Truncated(v);
            if (level < 0 && !o.negative) {
                vm_SetTop(L, top - 1);
                return ERR_WRONGUSAGE;
            }
            o.levels[i] = level;
        }
        vm_SetTop(L, top - 1);
        *present = 1;
    }
    return 0;
}
