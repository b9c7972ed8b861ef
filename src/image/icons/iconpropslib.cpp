// GetIconProperties and SetIconProperties: the desktop properties of an icon (type, view mode,
// positions, drawer window, stack size, default tool), its tool types parsed into key, value and
// enabled flag or as raw strings, and the sizes of its images.
#include "image/icons/iconpropslib.h"

#include "core/args.h"
#include "core/errors/errors.h"
#include "image/icons/icon.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The highest count a table may set. The readers look for the end of the table before they test
// this limit, so 255 items (indexes 0 to 254) pass and an item at index 255 gives ERR_INTERNAL.
constexpr int kMaxToolTypes = 255;
constexpr int32_t kTypeProject = 4;

// Ties a script field name to its member, so that reading and setting an icon walk the same list.
struct intproperty {
    const char *name;
    int32_t iconpropsinfo::*field;
};
// A new row makes a property both readable and settable; a limit on its values needs its own test
// in SetIconProperties.
constexpr intproperty kIntProperties[] = {
    {"type", &iconpropsinfo::type},
    {"viewmode", &iconpropsinfo::viewmode},
    {"viewall", &iconpropsinfo::viewall},
    {"iconx", &iconpropsinfo::iconx},
    {"icony", &iconpropsinfo::icony},
    {"drawerx", &iconpropsinfo::drawerx},
    {"drawery", &iconpropsinfo::drawery},
    {"drawerwidth", &iconpropsinfo::drawerwidth},
    {"drawerheight", &iconpropsinfo::drawerheight},
    {"stacksize", &iconpropsinfo::stacksize},
};

// A file name in place of an icon asks for a file's properties, which this desktop does not keep.
int FindIconArgument(vmstateinfo *L, iconarrayinfo **icon) {
    if (vm_GetType(L, 1) == VMT_STRING) return ERR_UNSUPPORTEDFEAT;
    const ksidinfo id = CheckObjectId(L, 1);
    return FindIcon(&id, icon);
}

// The first character alone decides: "_x" and "abc" are shown, "*x" and an empty key are not. The
// cast matters because toupper is undefined for negative char values.
bool ToolTypeKeyShown(const char *key) {
    const int c = std::toupper(static_cast<unsigned char>(key[0]));
    return (c >= 'A' && c <= 'Z') || c == '_';
}

// Leaves one table on the stack, indexed from 0 in list order, for the caller to store.
void PushImages(vmstateinfo *L, const iconarrayinfo *icon) {
    vm_NewTable(L);
    int n = 0;
    for (const iconimagenode *i = icon->images; i; i = i->next, n++) {
        vm_NewTable(L);
        SetFieldInt(L, "width", i->width);
        SetFieldInt(L, "height", i->height);
        SetFieldInt(L, "standard", int(i->standard));
        SetFieldInt(L, "frames", i->selected.pixels ? 2 : 1);
        vm_RawSetIndex(L, -2, n);
    }
}

// A NULL array gives an empty table. In parsed form n advances only for shown keys, so the indexes
// stay dense but may differ from the raw ones: if the second of three strings is hidden, the third
// is 1 here and 2 in the raw table.
void PushToolTypes(vmstateinfo *L, char **tooltypes, bool raw) {
    vm_NewTable(L);
    int n = 0;
    for (char **s = tooltypes; s && *s; s++) {
        if (raw) {
            vm_PushString(L, *s);
            vm_RawSetIndex(L, -2, n++);
            continue;
        }
        auto parsed = std::make_unique<tooltypeinfo>();
        ParseToolType(*s, parsed.get());
        if (!ToolTypeKeyShown(parsed->key)) continue;
        vm_NewTable(L);
        SetFieldString(L, "key", parsed->key);
        SetFieldString(L, "value", parsed->value);
        SetFieldInt(L, "enabled", parsed->enabled);
        vm_RawSetIndex(L, -2, n++);
    }
}

// Owned copies of the strings, NULL-terminated; NULL without memory.
char **CopyStrings(const std::vector<std::string> &strings) {
    // The extra slot is the NULL terminator. No line below writes it, so the memory has to come
    // back cleared.
    auto **array = static_cast<char **>(ksos_AllocMem((strings.size() + 1) * sizeof(char *), 1));
    if (!array) return nullptr;
    for (size_t i = 0; i < strings.size(); i++) {
        array[i] = static_cast<char *>(ksos_AllocMem(strings[i].size() + 1, 0));
        if (!array[i]) {
            // Undoes the copies made so far: a failure at i = 2 frees strings 0 and 1, then the
            // array.
            for (size_t j = 0; j < i; j++) ksos_FreeMem(array[j]);
            ksos_FreeMem(array);
            return nullptr;
        }
        std::memcpy(array[i], strings[i].c_str(), strings[i].size() + 1);
    }
    return array;
}

// The copy is made before the old list is freed, so ERR_MEM leaves the icon as it was. An empty
// vector gives an array holding only the terminator, which clears the tool types. The icon owns
// the new array and its strings.
int ReplaceToolTypes(iconarrayinfo *icon, const std::vector<std::string> &strings) {
    char **array = CopyStrings(strings);
    if (!array) return ERR_MEM;
    if (char **old = icon->props.tooltypes) {
        for (char **s = old; *s; s++) ksos_FreeMem(*s);
        ksos_FreeMem(old);
    }
    icon->props.tooltypes = array;
    return 0;
}

// The "tooltypes" table: {key, value, enabled} items from index 0 until the first non-table.
int ReadToolTypes(vmstateinfo *L, int t, std::vector<std::string> *out) {
    // t must be an absolute index at the top of the stack, because vm_SetTop(L, t) drops whatever
    // an item pushed. Error returns leave those values there for SetToolTypesField to remove.
    for (int n = 0;; n++) {
        vm_RawGetIndex(L, t, n);
        if (vm_GetType(L, -1) != VMT_TABLE) {
            vm_SetTop(L, t);
            return 0;
        }
        if (n >= kMaxToolTypes) return ERR_INTERNAL;
        const int item = vm_GetTop(L);
        // The key's type is tested on its own first, so a missing or numeric key ends in
        // ERR_STRINGEXPECTED.
        vm_PushString(L, "key");
        vm_RawGet(L, item);
        const bool keyisstring = vm_GetType(L, -1) == VMT_STRING;
        vm_SetTop(L, item);
        if (!keyisstring) return ERR_STRINGEXPECTED;
        char key[1024] = "", value[1024] = "", text[1024];
        int enabled = 1;
        GetFieldStringBuf(L, item, "key", key, sizeof key, nullptr);
        GetFieldStringBuf(L, item, "value", value, sizeof value, nullptr);
        GetFieldInt(L, item, "enabled", &enabled, nullptr);
        if (!FormatToolType(key, value, enabled, text, sizeof text)) return ERR_WRONGUSAGE;
        out->push_back(text);
        vm_SetTop(L, t);
    }
}

// The "rawtooltypes" table: strings from index 0 until the first Nil.
int ReadRawToolTypes(vmstateinfo *L, int t, std::vector<std::string> *out) {
    for (int n = 0;; n++) {
        vm_RawGetIndex(L, t, n);
        const int type = vm_GetType(L, -1);
        if (type == VMT_NIL) {
            vm_SetTop(L, t);
            return 0;
        }
        if (n >= kMaxToolTypes) return ERR_INTERNAL;
        if (type != VMT_STRING) return ERR_STRINGEXPECTED;
        // Copied before the stack is cut back, since the pointer is only good while the VM still
        // holds the string.
        out->emplace_back(vm_ToString(L, -1), vm_GetStringLength(L, -1));
        vm_SetTop(L, t);
    }
}

// Pushes the field's table (top of the stack) and returns its index, or reports that it is absent
// (0) or not a table (-1).
int PushTableField(vmstateinfo *L, int t, const char *field) {
    // The lookup pushes values, so t must be an absolute index. Only a table stays on the stack;
    // otherwise the value is popped and the stack is as before.
    vm_PushString(L, field);
    vm_GetTable(L, t);
    const int type = vm_GetType(L, -1);
    if (type == VMT_TABLE) return vm_GetTop(L);
    vm_SetTop(L, vm_GetTop(L) - 1);
    return type == VMT_NIL ? 0 : -1;
}

// An absent field keeps the icon's tool types, while an empty table clears them. The strings are
// gathered in full before ReplaceToolTypes runs, so a bad item leaves the old list in place.
int SetToolTypesField(vmstateinfo *L, iconarrayinfo *icon, const char *field,
                      int (*read)(vmstateinfo *, int, std::vector<std::string> *)) {
    const int base = vm_GetTop(L);
    const int t = PushTableField(L, 2, field);
    if (t == 0) return 0;
    if (t < 0) {
        SetErrorString(field);
        return ERR_TABEXPECTED2;
    }
    std::vector<std::string> strings;
    int error = read(L, t, &strings);
    vm_SetTop(L, base);
    return error ? error : ReplaceToolTypes(icon, strings);
}

} // namespace

int GetIconProperties(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    iconarrayinfo *icon = nullptr;
    if (int error = FindIconArgument(L, &icon)) return error;
    vm_NewTable(L);
    for (const intproperty &p : kIntProperties) SetFieldInt(L, p.name, icon->props.*p.field);
    // Scripts always get a string here: empty for other icon types and for a project without a
    // tool.
    const char *tool =
        icon->props.type == kTypeProject && icon->props.defaulttool ? icon->props.defaulttool : "";
    SetFieldString(L, "defaulttool", tool);
    // Key, then value, then vm_RawSet at -3, where the result table lies beneath the two; the same
    // pattern stores the next two tables.
    vm_PushString(L, "tooltypes");
    PushToolTypes(L, icon->props.tooltypes, false);
    vm_RawSet(L, -3);
    vm_PushString(L, "rawtooltypes");
    PushToolTypes(L, icon->props.tooltypes, true);
    vm_RawSet(L, -3);
    vm_PushString(L, "images");
    PushImages(L, icon);
    vm_RawSet(L, -3);
    return 1;
}

int SetIconProperties(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    iconarrayinfo *icon = nullptr;
    if (int error = FindIconArgument(L, &icon)) return error;
    vm_CheckTable(L, 2);
    for (const intproperty &p : kIntProperties) {
        int value = 0, found = 0;
        GetFieldInt(L, 2, p.name, &value, &found);
        // The found flag tells an absent field from a value of 0, so iconx = 0 can be set.
        if (!found) continue;
        if (p.field == &iconpropsinfo::type && (value < 1 || value > 7)) return ERR_WRONGUSAGE;
        if (p.field == &iconpropsinfo::viewmode && (value < 1 || value > 5)) return ERR_WRONGUSAGE;
        // Only the lowest bit of viewall is kept: 3 is stored as 1.
        icon->props.*p.field = p.field == &iconpropsinfo::viewall ? (value & 1) : value;
    }
    char *tool = nullptr;
    int found = 0;
    GetFieldStringCopy(L, 2, "defaulttool", 0, nullptr, &tool, nullptr, &found);
    // The copy passes to the icon, so the old string is freed first; without the field the old
    // tool stays.
    if (found) {
        ksos_FreeMem(icon->props.defaulttool);
        icon->props.defaulttool = tool;
    }
    if (int error = SetToolTypesField(L, icon, "tooltypes", ReadToolTypes)) return error;
    // Handled last, so when the table has both fields the raw strings replace the list just built
    // from "tooltypes".
    return SetToolTypesField(L, icon, "rawtooltypes", ReadRawToolTypes);
}
