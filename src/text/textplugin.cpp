// The Unicode sub-table of the plugins' function table and the encoding conversion of its system
// part, over the character-set routines.
#include "text/textplugin.h"

#include "core/plugins/pluginapi.h"
#include "text/charset.h"
#include "text/unicode.h"

#include <cstring>

namespace {

// Plugins get one failure value, -1, both for a null text and for text with an invalid sequence,
// so the count reached before the bad bytes is dropped.
int64_t PluginCountUtf8Chars(const char *text) {
    if (!text) return -1;
    int invalid = 0;
    size_t count = CountUtf8Chars(text, &invalid);
    return invalid ? -1 : int64_t(count);
}

int PluginValidateUtf8(const char *text, size_t length) {
    return text ? ValidateUtf8(text, length, nullptr) : 0;
}

// The cast to a signed type leaves room for -1, the answer for a null text.
int64_t PluginGetUtf8ByteOffset(const char *text, int64_t n) {
    return text ? int64_t(GetUtf8ByteOffset(text, n)) : -1;
}

int64_t PluginGetUtf8CharIndex(const char *text, int64_t n) {
    return text ? int64_t(GetUtf8CharIndex(text, n)) : -1;
}

// A null text or a null position gives 0 before anything is decoded, so the position is then left
// as it was.
uint32_t PluginDecodeUtf8Char(const char *text, size_t *position) {
    if (!text || !position) return 0;
    return DecodeUtf8Char(text, position);
}

int PluginEncodeUtf8Char(char *buffer, uint32_t c) { return buffer ? EncodeUtf8Char(buffer, c) : 0; }

char *PluginConvertStringEncoding(const char *source, int from, int to, const converttaginfo *tags) {
    return source ? ConvertStringEncoding(source, from, to, tags) : nullptr;
}

} // namespace

// Both directions write into the live tables in place, so the tables keep their addresses and the
// change shows through pointers already held to them.
void FillTextPluginSlots(bool on) {
    pluginunicodebase *u = GetPluginUnicodeBase();
    const pluginapiinfo *defaults = GetPluginApiDefaults();
    if (!on) {
        *u = *defaults->unicodebase;
        // Only these two fields of the system part are put back, as the rest of that table is not
        // filled here.
        GetPluginSysBase()->ConvertStringEncoding = defaults->sysbase->ConvertStringEncoding;
        GetPluginSysBase()->FreeConvertedString = defaults->sysbase->FreeConvertedString;
        return;
    }
    // The position in this array is the slot number, so entries must not be reordered. A 22nd
    // entry would not compile, but a dropped one would leave a null pointer in the last slot.
    void *const slots[21] = {
        PluginSlot(PluginCountUtf8Chars),   PluginSlot(CompareUtf8NoCase),
        PluginSlot(CompareUtf8NoCaseN),     PluginSlot(ToLowerUnicode),
        PluginSlot(ToUpperUnicode),         PluginSlot(IsAlnumUnicode),
        PluginSlot(IsAlphaUnicode),         PluginSlot(IsCntrlUnicode),
        PluginSlot(IsDigitUnicode),         PluginSlot(IsGraphUnicode),
        PluginSlot(IsLowerUnicode),         PluginSlot(IsPrintUnicode),
        PluginSlot(IsPunctUnicode),         PluginSlot(IsSpaceUnicode),
        PluginSlot(IsXDigitUnicode),        PluginSlot(IsUpperUnicode),
        PluginSlot(PluginValidateUtf8),     PluginSlot(PluginGetUtf8ByteOffset),
        PluginSlot(PluginGetUtf8CharIndex), PluginSlot(PluginDecodeUtf8Char),
        PluginSlot(PluginEncodeUtf8Char),
    };
    memcpy(u->slot, slots, sizeof slots);
    GetPluginSysBase()->ConvertStringEncoding = PluginSlot(PluginConvertStringEncoding);
    GetPluginSysBase()->FreeConvertedString = PluginSlot(FreeConvertedString);
}
