// The runtime's side of the serializer adapters: finding one by name, walking a table into its
// items, building a table from the items it reads, and the byte callbacks over file streams and
// memory.
#include "services/dos/serializer.h"
#include "core/errors/errors.h"
#include "core/plugins/plugincall.h"
#include "core/plugins/pluginmgr.h"
#include "core/plugins/plugins.h"
#include "services/dos/json.h"
#include "services/dos/kstable.h"
#include "text/charset.h"
#include "vm/vm_aux.h"
#include "vm/vm_number.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

namespace {
// Both recursions, WalkTable and ReadLoop, stop here. The outermost table has depth 0, so a table
// at depth 200 is still handled and one nested inside it gives ERR_STACK.
constexpr int kDepthMax = 200;

// Gives the current string encoding in the numbering of the serializer tags, so the result can go
// straight into a tag value and be compared with fileencoding.
int StringEncoding() { return ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? 1 : 0; }

// ---- Finding a serializer ----

// The built-in serializer, or a plugin's entry points called through its calling convention.
struct serializerinfo {
    // FindSerializer sets one of the two pointers on success. The methods below test builtin first
    // and otherwise use plugin without a check, so none of them may be called after a failed
    // search.
    const serializeradapterinfo *builtin = nullptr;
    plugindescinfo *plugin = nullptr;

    // The plugin's slot is cast to the type of the matching adapter slot, so a change to a
    // signature in serializeradapterinfo also changes how plugins are called.
    void *Init(serialreadfunc read, serialwritefunc write, void *handle,
               const serializertaginfo *tags) const {
        if (builtin) return builtin->InitSerializer(read, write, handle, tags);
        return CallPluginEntry(
            plugin, reinterpret_cast<decltype(serializeradapterinfo::InitSerializer)>(plugin->InitSerializer),
            read, write, handle, tags);
    }
    int Free(void *state) const {
        if (builtin) return builtin->FreeSerializer(state);
        return CallPluginEntry(
            plugin, reinterpret_cast<decltype(serializeradapterinfo::FreeSerializer)>(plugin->FreeSerializer),
            state);
    }
    int Write(void *state, const serializeiteminfo *key, const serializeiteminfo *value) const {
        if (builtin) return builtin->SerializeItem(state, key, value, 0);
        return CallPluginEntry(
            plugin, reinterpret_cast<decltype(serializeradapterinfo::SerializeItem)>(plugin->SerializeItem),
            state, key, value, 0u);
    }
    int Read(void *state, serializeiteminfo *key, serializeiteminfo *value, uint32_t *end) const {
        if (builtin) return builtin->DeserializeItem(state, key, value, end, 0);
        return CallPluginEntry(
            plugin,
            reinterpret_cast<decltype(serializeradapterinfo::DeserializeItem)>(plugin->DeserializeItem),
            state, key, value, end, 0u);
    }
};

// "default" in any case is JSON; otherwise the first loaded, enabled plugin that serializes and
// whose module name is the name in any case.
int FindSerializer(const char *name, serializerinfo *out) {
    // This name is tested before the plugin list, so a plugin whose module is called "default"
    // cannot be reached by name.
    if (strcasecmp(name, "default") == 0) {
        out->builtin = GetDefaultSerializer();
        return 0;
    }
    for (pluginnodeinfo *node = GetPluginNodes(); node; node = node->next) {
        plugindescinfo *d = node->handle ? GetPluginDescriptor(node->handle) : nullptr;
        if (!d || d->disabled || !(d->capabilities & PLUGINCAPS_SERIALIZE) || !d->modulename ||
            strcasecmp(d->modulename, name) != 0)
            continue;
        // The methods of serializerinfo call the slots unchecked, so all four must be present. An
        // incomplete plugin is passed over and the search goes on, which lets a later one of the
        // same name match.
        if (!d->InitSerializer || !d->FreeSerializer || !d->SerializeItem || !d->DeserializeItem) continue;
        out->plugin = d;
        return 0;
    }
    SetErrorString(name);
    return ERR_FINDPLUGIN;
}

// ---- Byte callbacks ----

struct memorysourceinfo {
    const uint8_t *data;
    size_t size, position;
};

// A negative result of DosWrite becomes 0 bytes moved. Converted directly, -1 would reach the
// adapter as 4294967295 bytes.
uint32_t WriteStream(const void *data, uint32_t count, void *handle) {
    const int64_t n = DosWrite(static_cast<dosstreaminfo *>(handle), data, count);
    return n > 0 ? uint32_t(n) : 0;
}

uint32_t ReadStream(void *buffer, uint32_t count, void *handle) {
    const int64_t n = DosRead(static_cast<dosstreaminfo *>(handle), buffer, count);
    return n > 0 ? uint32_t(n) : 0;
}

// Running out of memory is reported as 0 bytes moved, because the caller is the adapter's code and
// an exception should not travel through it.
uint32_t WriteMemory(const void *data, uint32_t count, void *handle) {
    auto *out = static_cast<std::vector<uint8_t> *>(handle);
    const auto *bytes = static_cast<const uint8_t *>(data);
    try {
        out->insert(out->end(), bytes, bytes + count);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return count;
}

uint32_t ReadMemory(void *buffer, uint32_t count, void *handle) {
    auto *source = static_cast<memorysourceinfo *>(handle);
    // The position never passes size, so the subtraction cannot wrap. With 10 bytes, position 8
    // and count 4, two bytes are copied; the next call returns 0, which marks the end.
    const size_t n = std::min<size_t>(count, source->size - source->position);
    std::memcpy(buffer, source->data + source->position, n);
    source->position += n;
    return uint32_t(n);
}

// ---- The table walk ----

struct walkinfo {
    vmstateinfo *L;
    const serializerinfo *adapter;
    void *state;
    int encoding;
};

int WalkTable(walkinfo *w, int t, int depth);

bool IsBinaryValue(vmstateinfo *L, int idx, int encoding) {
    if (vm_GetType(L, idx) == VMT_FUNCTION) return true;
    if (vm_GetType(L, idx) != VMT_STRING) return false;
    return IsBinaryString(vm_ToString(L, idx), vm_GetStringLength(L, idx), encoding);
}

// The item only points at its data: a number lives in the caller's variable and a string's bytes
// are used in place. Both the variable and the stack slot must therefore last until the item has
// been written. Keys other than numbers and strings are refused.
int KeyItem(vmstateinfo *L, int idx, uint32_t flags, double *number, serializeiteminfo *key) {
    if (vm_GetType(L, idx) == VMT_NUMBER) {
        *number = vm_ToNumber(L, idx);
        *key = {SERIALKIND_NUMBER, number, 8, flags};
        return 0;
    }
    if (vm_GetType(L, idx) != VMT_STRING) return ERR_WRONGUSAGE;
    *key = {SERIALKIND_STRING, vm_ToString(L, idx), uint32_t(vm_GetStringLength(L, idx)), flags};
    return 0;
}

// One item: the key at kidx and the value at vidx (both absolute).
int WriteItem(walkinfo *w, const serializeiteminfo &key, int vidx, int depth) {
    vmstateinfo *L = w->L;
    serializeiteminfo value{};
    // These stand outside the switch because value points into them until the Write at the end of
    // the function.
    double number;
    std::vector<uint8_t> dump;
    switch (vm_GetType(L, vidx)) {
    case VMT_NUMBER:
        number = vm_ToNumber(L, vidx);
        value = {SERIALKIND_NUMBER, &number, 8, 0};
        break;
    case VMT_STRING:
        value = {SERIALKIND_STRING, vm_ToString(L, vidx), uint32_t(vm_GetStringLength(L, vidx)), 0};
        break;
    case VMT_FUNCTION:
        if (int err = DumpFunction(L, vidx, &dump)) return err;
        // The item's length field has 32 bits, so a larger dump would be cut to a wrong length.
        if (dump.size() > UINT32_MAX) return ERR_SERIALIZE;
        value = {SERIALKIND_FUNCTION, dump.data(), uint32_t(dump.size()), 0};
        break;
    case VMT_TABLE: {
        if (depth >= kDepthMax) return ERR_STACK;
        value = {SERIALKIND_TABLE, nullptr, 1, 0};
        // A table becomes two items under the same key: this one with length 1, then its contents,
        // then one with length 0. The closing item is sent by the common Write after the switch.
        if (!w->adapter->Write(w->state, &key, &value)) return ERR_SERIALIZE;
        if (int err = WalkTable(w, vidx, depth + 1)) return err;
        value.length = 0;
        break;
    }
    case VMT_USERDATA:
    case VMT_LIGHTUSERDATA: return ERR_SERIALIZETYPE;
    default: return ERR_WRONGUSAGE;
    }
    return w->adapter->Write(w->state, &key, &value) ? 0 : ERR_SERIALIZE;
}

// Counts the array part, scans all pairs for the flags, then writes the array part in index order
// and the remaining pairs after it. t must be an absolute index, since the pushes here would shift
// a relative one.
int WalkTable(walkinfo *w, int t, int depth) {
    vmstateinfo *L = w->L;
    if (!vm_EnsureStack(L, 4)) return ERR_STACK;
    int arraycount = 0;
    // Counts the unbroken run of indices from 0 up to the first nil. Keys 0, 1 and 3 give 2, and
    // key 3 is left for the last loop.
    for (;; arraycount++) {
        vm_RawGetIndex(L, t, arraycount);
        const bool nil = vm_GetType(L, -1) == VMT_NIL;
        vm_SetTop(L, -2);
        if (nil) break;
    }
    int64_t pairs = 0;
    uint32_t flags = 0;
    vm_PushNil(L);
    // The flags travel with every key, the first included, so they need a complete pass before
    // anything is written.
    while (vm_Next(L, t)) {
        pairs++;
        if (IsBinaryValue(L, -1, w->encoding)) flags |= SERIALFLAG_BINARY;
        vm_SetTop(L, -2);
    }
    // More pairs than array elements means that some key lies outside the run: keys 0, 1 and 3
    // make 3 pairs against a count of 2. An empty table has no items, so its flags reach nobody.
    if (pairs != arraycount) flags |= SERIALFLAG_NOTARRAY;
    double number;
    for (int i = 0; i < arraycount; i++) {
        number = i;
        const serializeiteminfo key = {SERIALKIND_NUMBER, &number, 8, flags};
        vm_RawGetIndex(L, t, i);
        const int err = WriteItem(w, key, vm_GetTop(L), depth);
        vm_SetTop(L, -2);
        if (err) return err;
    }
    vm_PushNil(L);
    while (vm_Next(L, t)) {
        const int kidx = vm_GetTop(L) - 1;
        if (vm_GetType(L, kidx) == VMT_NUMBER) {
            const double k = vm_ToNumber(L, kidx);
            // Skips the keys that the array loop has written. The range test comes first, so the
            // conversion to int64_t stays defined; a key such as 1.5 or -1 fails the test and is
            // written below.
            if (k >= 0 && k < arraycount && k == double(int64_t(k))) {
                vm_SetTop(L, -2);
                continue;
            }
        }
        serializeiteminfo key;
        int err = KeyItem(L, kidx, flags, &number, &key);
        if (!err) err = WriteItem(w, key, kidx + 1, depth);
        if (err) {
            // Drops the key and the value together, because the iteration ends here.
            vm_SetTop(L, kidx - 1);
            return err;
        }
        // Removes only the value; the key has to stay on top for vm_Next to find the following
        // pair.
        vm_SetTop(L, -2);
    }
    return 0;
}

// ---- The reading loop ----

int PushKey(vmstateinfo *L, const serializeiteminfo &key) {
    if (key.kind == SERIALKIND_NUMBER && key.data) {
        double n;
        // Copied bytewise because the adapter's pointer need not be aligned for a double.
        std::memcpy(&n, key.data, sizeof n);
        vm_PushNumber(L, n);
        return 0;
    }
    // An empty string may come with a null pointer; a null pointer with a length is an error.
    if (key.kind == SERIALKIND_STRING && (key.data || !key.length)) {
        vm_PushStringLen(L, static_cast<const char *>(key.data), key.length);
        return 0;
    }
    return ERR_DESERIALIZE;
}

// Leaves the new table on top when it succeeds, so a nested call supplies the value for the
// caller's vm_RawSet. On an error the partial tables stay on the stack, and ReadTableAdapter
// removes them.
int ReadLoop(vmstateinfo *L, const serializerinfo &adapter, void *state, int depth) {
    if (!vm_EnsureStack(L, 4)) return ERR_STACK;
    vm_NewTable(L);
    const int t = vm_GetTop(L);
    for (;;) {
        serializeiteminfo key{}, value{};
        uint32_t end = 0;
        if (!adapter.Read(state, &key, &value, &end)) return ERR_DESERIALIZE;
        // A nested table ends with its closing item and the outermost one with end. The key of
        // such an item is ignored.
        if (end || (value.kind == SERIALKIND_TABLE && value.length == 0)) return 0;
        // The key must be pushed before the value is handled: for a nested table the recursion
        // reads further items, after which key.data may no longer be valid.
        if (int err = PushKey(L, key)) return err;
        // Only NaN differs from itself, so this refuses NaN as a key.
        if (vm_GetType(L, -1) == VMT_NUMBER && vm_ToNumber(L, -1) != vm_ToNumber(L, -1))
            return ERR_DESERIALIZE;
        switch (value.kind) {
        case SERIALKIND_NUMBER: {
            if (!value.data) return ERR_DESERIALIZE;
            double n;
            std::memcpy(&n, value.data, sizeof n);
            vm_PushNumber(L, n);
            break;
        }
        case SERIALKIND_STRING:
            if (!value.data && value.length) return ERR_DESERIALIZE;
            vm_PushStringLen(L, static_cast<const char *>(value.data), value.length);
            break;
        case SERIALKIND_TABLE:
            if (depth >= kDepthMax) return ERR_STACK;
            if (int err = ReadLoop(L, adapter, state, depth + 1)) return err;
            break;
        case SERIALKIND_FUNCTION:
            if (!value.data) return ERR_DESERIALIZE;
            if (int err = LoadFunctionDump(L, static_cast<const uint8_t *>(value.data), value.length))
                return err;
            break;
        default: return ERR_DESERIALIZE;
        }
        // Takes the key and value off the stack, so the table is on top again for the next item.
        // When a key comes twice, the later value replaces the earlier one.
        vm_RawSet(L, t);
    }
}
} // namespace

int WriteTableAdapter(vmstateinfo *L, int idx, const char *adapter, dosstreaminfo *stream, int fileencoding,
                      std::vector<uint8_t> *out) {
    serializerinfo serializer;
    if (int err = FindSerializer(adapter, &serializer)) return err;
    const int encoding = StringEncoding();
    const serializertaginfo tags[] = {{SERIALTAG_INPUTENCODING, uint64_t(encoding)},
                                      {SERIALTAG_OUTPUTENCODING, uint64_t(fileencoding)},
                                      {SERIALTAG_END, 0}};
    // Tags are passed only for a stream whose encoding is given and differs from that of the
    // strings. A negative fileencoding means no conversion, and output to memory is never
    // converted.
    const bool convert = stream && fileencoding >= 0 && fileencoding != encoding;
    void *state = stream ? serializer.Init(nullptr, WriteStream, stream, convert ? tags : nullptr)
                         : serializer.Init(nullptr, WriteMemory, out, nullptr);
    if (!state) return ERR_SERIALIZE;
    walkinfo walk = {L, &serializer, state, encoding};
    const int top = vm_GetTop(L);
    // Turns a relative index into an absolute one: with 5 values on the stack, -1 becomes 5.
    const int err = WalkTable(&walk, idx > 0 ? idx : vm_GetTop(L) + idx + 1, 0);
    vm_SetTop(L, top);
    // The state is released after a failed walk too. A failure reported here counts only if the
    // walk succeeded, so the first error is the one returned.
    const int finished = serializer.Free(state);
    return err ? err : finished ? 0 : ERR_SERIALIZE;
}

int ReadTableAdapter(vmstateinfo *L, const char *adapter, dosstreaminfo *stream, int fileencoding,
                     const uint8_t *data, size_t size) {
    serializerinfo serializer;
    if (int err = FindSerializer(adapter, &serializer)) return err;
    const int encoding = StringEncoding();
    // The reverse of writing: the file's encoding enters and the string encoding leaves.
    const serializertaginfo tags[] = {{SERIALTAG_INPUTENCODING, uint64_t(fileencoding)},
                                      {SERIALTAG_OUTPUTENCODING, uint64_t(encoding)},
                                      {SERIALTAG_END, 0}};
    const bool convert = stream && fileencoding >= 0 && fileencoding != encoding;
    // The adapter holds a pointer to this through its handle, so it must live until Free has
    // returned.
    memorysourceinfo source = {data, size, 0};
    void *state = stream ? serializer.Init(ReadStream, nullptr, stream, convert ? tags : nullptr)
                         : serializer.Init(ReadMemory, nullptr, &source, nullptr);
    if (!state) return ERR_DESERIALIZE;
    const int top = vm_GetTop(L);
    const int err = ReadLoop(L, serializer, state, 0);
    serializer.Free(state);
    // An error drops whatever the nested calls left behind; success keeps exactly the outermost
    // table above the old top.
    if (err)
        vm_SetTop(L, top);
    else
        vm_SetTop(L, top + 1);
    return err;
}
