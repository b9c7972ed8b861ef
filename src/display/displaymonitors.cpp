// Monitors and screen modes from the platform's monitor list.
#include "display/displaymonitors.h"
#include "display/displaybridge.h"

#include "vm/vm_errcodes.h"

#include <algorithm>
#include <new>

namespace {

// Reads next before the node is freed. A null list is allowed, so callers can pass on whatever
// MonitorList returned.
void FreeMonitorList(ksos_monitorinfo *list) {
    while (list) {
        ksos_monitorinfo *next = list->next;
        ksos_FreeMem(list);
        list = next;
    }
}

// The monitor index an adapter is asked about: the current display's.
int32_t AskedMonitor() {
    const displayarrayinfo *d = CurrentDisplay();
    // Before a display has become current, the first monitor is asked about.
    return d ? d->monitor : 0;
}

// The monitor list in the reported order: the adapter's when it reports monitors, else the
// platform's with the application brought up first (monitors are known only then). NULL when
// there is none; free with FreeMonitorList.
ksos_monitorinfo *MonitorList() {
    std::vector<adaptermonitorentry> report;
    int err = 0;
    // An adapter that answers with an empty report yields NULL, that is no monitors; the platform
    // is not asked in its place.
    if (!AdapterMonitorReport(0, AskedMonitor(), &report, &err)) {
        if (ksos_OpenApplication(nullptr)) return nullptr;
        return ksos_GetMonitorInfo(nullptr);
    }
    // link holds the address of the next pointer to fill, which keeps the nodes in the order of
    // the report. Monitor indexes depend on that order.
    ksos_monitorinfo *first = nullptr, **link = &first;
    for (const adaptermonitorentry &e : report) {
        auto *node = static_cast<ksos_monitorinfo *>(ksos_AllocMem(sizeof(ksos_monitorinfo), 1));
        if (!node) {
            // The list is all or nothing: a shortened one would give a wrong count and make valid
            // indexes fail.
            FreeMonitorList(first);
            return nullptr;
        }
        *node = {nullptr, e.v[0], e.v[1], e.v[2], e.v[3]};
        *link = node;
        link = &node->next;
    }
    return first;
}

// The adapter's screen modes of the display's monitor, when it reports them: 1 and *err (0 or
// its error, ERR_NODISPMODES for an empty report); 0 when the platform answers.
int AdapterScreenModes(const displayarrayinfo *d, std::vector<screenmodeinfo> *modes, int *err) {
    std::vector<adaptermonitorentry> report;
    if (!AdapterMonitorReport(1, d->monitor, &report, err)) return 0;
    if (*err) return 1;
    // In this report the first two values of an entry are the width and height of a mode.
    for (const adaptermonitorentry &e : report) modes->push_back({e.v[0], e.v[1]});
    if (modes->empty()) *err = ERR_NODISPMODES;
    return 1;
}

// Edges that only touch do not overlap: on a monitor with x 0 and width 1920, a window at x 1920
// fails 1920 < 1920. The sums are 64-bit so that a large position plus a size cannot overflow.
bool Overlaps(const ksos_monitorinfo &m, const displayarrayinfo *d) {
    return int64_t(d->x) < int64_t(m.x) + m.width && int64_t(d->x) + d->width > m.x &&
           int64_t(d->y) < int64_t(m.y) + m.height && int64_t(d->y) + d->height > m.y;
}

// Nearest right edge minus farthest left edge, and likewise downwards. A monitor from 0 to 1920
// and a window at 1800 that is 640 wide share 1920 - 1800 = 120 columns.
int64_t SharedArea(const ksos_monitorinfo &m, const displayarrayinfo *d) {
    const int64_t w =
        std::min<int64_t>(int64_t(m.x) + m.width, int64_t(d->x) + d->width) - std::max<int64_t>(m.x, d->x);
    const int64_t h =
        std::min<int64_t>(int64_t(m.y) + m.height, int64_t(d->y) + d->height) - std::max<int64_t>(m.y, d->y);
    // Both must be positive: for rectangles apart in both directions, two negative lengths would
    // multiply to a positive area.
    return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

// A negative index or one past the end matches no entry and gives the error with *out untouched.
int GetMonitorRect(int32_t index, ksos_monitorinfo *out) {
    ksos_monitorinfo *list = MonitorList();
    int err = ERR_GETMONITORINFO;
    int32_t i = 0;
    for (ksos_monitorinfo *m = list; m; m = m->next, i++) {
        if (i == index) {
            *out = *m;
            // The copy must not keep a link into the list, which is freed below.
            out->next = nullptr;
            err = 0;
        }
    }
    FreeMonitorList(list);
    return err;
}

// On failure *width and *height are left as they were, so the caller must not read them without
// checking the result.
int GetMonitorSize(int32_t index, int32_t *width, int32_t *height) {
    ksos_monitorinfo m{};
    if (int err = GetMonitorRect(index, &m)) return err;
    *width = m.width, *height = m.height;
    return 0;
}

// Builds and frees a fresh list on each call; 0 also stands for a list that could not be obtained.
int32_t CountMonitors() {
    ksos_monitorinfo *list = MonitorList();
    int32_t n = 0;
    for (ksos_monitorinfo *m = list; m; m = m->next) n++;
    FreeMonitorList(list);
    return n;
}

int GetDisplayMonitorRect(const displayarrayinfo *d, ksos_monitorinfo *out) {
    *out = ksos_monitorinfo{};
    return GetMonitorRect(d->monitor, out);
}

int32_t GetDisplayMonitorIndex(const displayarrayinfo *d) {
    ksos_monitorinfo *list = MonitorList();
    int32_t found = 0, i = 0;
    // Later matches overwrite earlier ones: a window lying across monitors 0 and 1 gives 1, even
    // with most of it on 0.
    for (ksos_monitorinfo *m = list; m; m = m->next, i++)
        if (Overlaps(*m, d)) found = i;
    FreeMonitorList(list);
    return found;
}

int32_t GetDisplayMainMonitor(const displayarrayinfo *d) {
    ksos_monitorinfo *list = MonitorList();
    int32_t best = 0, i = 0;
    int64_t bestarea = 0;
    for (ksos_monitorinfo *m = list; m; m = m->next, i++) {
        const int64_t area = SharedArea(*m, d);
        // The strict comparison keeps the earlier monitor on equal shares and leaves 0 when
        // nothing is shared.
        if (area > bestarea) best = i, bestarea = area;
    }
    FreeMonitorList(list);
    return best;
}

int IsDisplayFullscreen(const displayarrayinfo *d) {
    if (d->fullscreen || d->fullscreenscale || d->fakefullscreen) return 1;
    if (!(d->style & DSTYLE_BORDERLESS)) return 0;
    int32_t w = 0, h = 0;
    // A borderless window counts as full screen when its size equals the monitor's; its position
    // is not compared. If the size cannot be found, the answer is no.
    return GetMonitorSize(d->monitor, &w, &h) == 0 && w == d->width && h == d->height;
}

int CanSwitchDisplayMode(const displayarrayinfo *d) {
    const int32_t monitor = GetDisplayMonitorIndex(d);
    if (d->backdrop || d->resourcemonitor) return 0;
    // A display that is full screen may leave it whatever the others do; the loop below only stops
    // a window from entering a monitor that is occupied.
    if (d->fullscreen) return 1;
    for (const displayarrayinfo *o = FirstDisplay(); o; o = o->next)
        if (o != d && o->fullscreen && o->monitor == monitor) return 0;
    return 1;
}

int IsScaleSwitchEnabled(const displayarrayinfo *d) {
    // The switch is on unless the options turned it off: without the GIVEN bit the other bit is
    // ignored.
    return !(d->options & DOPT_SCALESWITCHGIVEN) || (d->options & DOPT_SCALESWITCH);
}

void SortScreenModes(std::vector<screenmodeinfo> &modes) {
    // Adjacent pairs swap when the second is smaller: count - 1 passes.
    for (size_t pass = 1; pass < modes.size(); pass++)
        for (size_t i = 0; i + 1 < modes.size(); i++) {
            // Each pass carries the largest remaining mode to the end. Comparing i + 1 with the
            // size, rather than i with size() - 1, keeps an empty list from wrapping the unsigned
            // value.
            const screenmodeinfo &a = modes[i], &b = modes[i + 1];
            if (b.width < a.width || (b.width == a.width && b.height < a.height))
                std::swap(modes[i], modes[i + 1]);
        }
}

int GetMonitorDisplayModes(displayarrayinfo *d, std::vector<screenmodeinfo> *modes) {
    modes->clear();
    int adaptererr = 0;
    if (AdapterScreenModes(d, modes, &adaptererr)) {
        if (adaptererr) return adaptererr;
        SortScreenModes(*modes);
        return 0;
    }
    if (ksos_OpenApplication(nullptr)) return ERR_NODISPMODES;
    // A zeroed record with only the monitor set stands in for the window, so the modes can be
    // asked for while the display is closed.
    displaywindowinfo probe{};
    probe.monitor = static_cast<uint32_t>(d->monitor);
    // The first call only counts the modes; the second, below, fills the array.
    const int count = ksos_GetScreenModes(&probe, nullptr);
    if (count <= 0) return ERR_NODISPMODES;
    std::vector<ksos_screenmodeinfo> entries;
    try {
        entries.resize(size_t(count));
        // Reserved inside the try block so that the later push_back calls, at most count of them,
        // need no new memory.
        modes->reserve(size_t(count));
    } catch (const std::bad_alloc &) {
        return ERR_MEM;
    }
    // The second answer may differ from the first, so it is capped at the size of the array; a
    // result of 0 or less leaves modes empty and ends in ERR_NODISPMODES.
    const int filled = std::min(count, ksos_GetScreenModes(&probe, entries.data()));
    for (int i = 0; i < filled; i++) modes->push_back({entries[size_t(i)].width, entries[size_t(i)].height});
    if (modes->empty()) return ERR_NODISPMODES;
    SortScreenModes(*modes);
    return 0;
}
