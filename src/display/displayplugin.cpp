// The display functions of the plugin interface: satellites attached, refreshed and resized by
// plugins, a display's attributes and presentation by its window handle, and the table slots that
// hand these to plugins.
#include "display/displayplugin.h"

#include "core/errors/errors.h"
#include "core/plugins/pluginapi.h"
#include "display/displaybridge.h"
#include "display/displaysize.h"
#include "display/displaywindow.h"
#include "display/satelliteinput.h"
#include "vm/vm_errcodes.h"

namespace {

// Walks the display list and returns the first match. A null handle is refused before the walk, so
// it finds no display whatever DisplayWindowHandle gives for one without a window.
displayarrayinfo *DisplayOfHandle(void *handle) {
    if (!handle) return nullptr;
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (DisplayWindowHandle(d) == handle) return d;
    return nullptr;
}

// "ondropfile" is the 18th of the display's event slots.
constexpr int kDropFileSlot = 17;

// A display without an input record has no event slots and answers 0. The result is int32_t
// because Answer writes as many bytes as the type it is given.
int32_t HasDropHandler(const displayarrayinfo *d) {
    return d->input && d->input->slots[kDropFileSlot].handler != KS_NOREF ? 1 : 0;
}

// T is deduced from the value at each call, so the field's type decides how many bytes go to the
// plugin's variable. Changing a field's type therefore changes what plugins must provide. A zero
// t.value writes nothing, yet GetDisplayAttrsForPlugin still counts the tag.
template <typename T>
void Answer(const plugintaginfo &t, T value) {
    if (t.value) *reinterpret_cast<T *>(static_cast<uintptr_t>(t.value)) = value;
}

// ---- The plugin interface's wrappers ----

dispsatelliteinfo *api_AttachDisplaySatellite(const ksidinfo *id, satellitecallback callback, void *userdata,
                                              satellitetaginfo *tags) {
    // Plugins of the foreign calling convention cannot run here, so every callback is a plain one.
    return id ? AttachDisplaySatellite(*id, callback, userdata, tags, 0) : nullptr;
}
// The plugin call carries no state; null will do because RefreshDisplaySatellite ignores that
// argument.
void api_RefreshDisplaySatellite(dispsatelliteinfo *satellite) {
    RefreshDisplaySatellite(nullptr, satellite);
}
// The running state is supplied here, since ResizeDisplay passes it on when it ends double
// buffering.
int api_ResizeSatelliteDisplay(dispsatelliteinfo *satellite, int32_t width, int32_t height,
                               const satellitetaginfo *tags) {
    return ResizeSatelliteDisplay(vm_GetCurrentState(), satellite, width, height, tags);
}
// Works in two directions. With a null handle it looks up *id and returns that display's
// adapterwindow; with a handle it finds the display owning that adapterwindow, writes its id to
// *id and returns the handle. Null means nothing was found, and *id is then unchanged.
void *api_GetDisplayHandle(ksidinfo *id, void *handle) {
    if (!id) return nullptr;
    if (!handle) {
        displayarrayinfo *d = nullptr;
        return FindDisplay(*id, &d) == 0 ? d->adapterwindow : nullptr;
    }
    for (displayarrayinfo *d = FirstDisplay(); d; d = d->next)
        if (d->adapterwindow == handle) {
            *id = d->header.id;
            return handle;
        }
    return nullptr;
}

} // namespace

void RefreshDisplaySatellite(vmstateinfo *L, dispsatelliteinfo *satellite) {
    (void)L;
    displayarrayinfo *d = FindDisplayOfSatellite(satellite);
    if (!d) return;
    // Set only around this one PresentDisplay call and cleared right after, so that later
    // presentations are not tied to this satellite.
    d->exclusivesatellite = satellite;
    PresentDisplay(d);
    d->exclusivesatellite = nullptr;
}

int ResizeSatelliteDisplay(vmstateinfo *L, dispsatelliteinfo *satellite, int32_t width, int32_t height,
                           const satellitetaginfo *tags) {
    displayarrayinfo *d = FindDisplayOfSatellite(satellite);
    if (!d) return ERR_FINDDISPLAY;
    int32_t ow = 0, oh = 0;
    // Tag 1 is the outer width and tag 2 the outer height; the list ends at tag 0 and may be null.
    // ResizeDisplay uses them only with a scale factor other than 1.0, and if either is 0 it
    // computes both from the factor.
    for (const satellitetaginfo *t = tags; t && t->tag; t++) {
        if (t->tag == 1) ow = static_cast<int32_t>(t->data);
        if (t->tag == 2) oh = static_cast<int32_t>(t->data);
    }
    uint32_t flags = RESIZE_NOSATELLITES;
    // With a scale factor the requested size is the picture's: 320x200 at factor 2.0 leads to a
    // 640x400 window unless the tags give another size.
    if (d->hasscalefactor) flags |= RESIZE_LOGICAL;
    if (d->state != DISPSTATE_OPEN) flags |= RESIZE_NOWINDOW;
    return ResizeDisplay(L, d, KS_KEEPPOSITION, KS_KEEPPOSITION, width, height,
                         static_cast<int>(d->smoothscale), ow, oh, flags);
}

int GetDisplayAttrsForPlugin(void *handle, plugintaginfo *tags) {
    bool satellite = false;
    // Tag 10 changes what the handle means, so the whole list is searched for it before the
    // lookup. It may stand anywhere among the tags.
    for (const plugintaginfo *t = tags; t && t->tag; t++)
        if (t->tag == 10 && t->value) satellite = true;
    displayarrayinfo *d = satellite ? FindDisplayOfSatellite(static_cast<const dispsatelliteinfo *>(handle))
                                    : DisplayOfHandle(handle);
    if (!d) return -1;
    int answered = 0;
    for (const plugintaginfo *t = tags; t && t->tag; t++) {
        switch (t->tag) {
        case 1: Answer(*t, d->width); break;
        case 2: Answer(*t, d->height); break;
        case 3: Answer(*t, d->bgpic->shownwidth); break;
        case 4: Answer(*t, d->bgpic->shownheight); break;
        case 5: Answer(*t, AdapterStyleFlags(d)); break;
        case 6: Answer(*t, d->scalewidth); break;
        case 7: Answer(*t, d->scaleheight); break;
        case 8: Answer(*t, d->smoothscale); break;
        case 9: Answer(*t, HasDropHandler(d)); break;
        case 10: break;
        case 11: Answer(*t, d->hasscalefactor ? d->scalefactor : 1.0); break;
        // Inside the switch, continue goes to the next tag of the loop and skips the increment
        // below.
        default: continue; // not counted
        }
        answered++;
    }
    return answered;
}

int RefreshDisplayByHandle(void *handle) {
    displayarrayinfo *d = DisplayOfHandle(handle);
    if (!d) {
        SetErrorNumber(0);
        return ERR_FINDDISPLAY;
    }
    PresentDisplay(d);
    return 0;
}

void InstallDisplayPluginFunctions(int install) {
    plugingfxbase *gfx = GetPluginGfxBase();
    const plugingfxbase *stubs = GetPluginApiDefaults()->gfxbase;
    // The display's functions, or at cleanup the failure stubs back.
    auto fill = [gfx, stubs, install](void *plugingfxbase::*slot, auto function) {
        gfx->*slot = install ? reinterpret_cast<void *>(function) : stubs->*slot;
    };
    fill(&plugingfxbase::api_AttachDisplaySatellite, api_AttachDisplaySatellite);
    fill(&plugingfxbase::DetachDisplaySatellite, DetachDisplaySatellite);
    fill(&plugingfxbase::RefreshDisplaySatellite, api_RefreshDisplaySatellite);
    fill(&plugingfxbase::ResizeSatelliteDisplay, api_ResizeSatelliteDisplay);
    fill(&plugingfxbase::SetDisplayAdapter, SetDisplayAdapter);
    fill(&plugingfxbase::GetDisplayAttrsForPlugin, GetDisplayAttrsForPlugin);
    fill(&plugingfxbase::RefreshDisplayByHandle, RefreshDisplayByHandle);
    fill(&plugingfxbase::api_GetDisplayHandle, api_GetDisplayHandle);
    // Satellite input sits in the runtime services.
    GetPluginSysBase()->PostSatelliteInput = install ? reinterpret_cast<void *>(PostSatelliteInput)
                                                     : GetPluginApiDefaults()->sysbase->PostSatelliteInput;
}
