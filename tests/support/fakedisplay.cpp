// The recording fake of the display calls.
#include "support/fakedisplay.h"

#include "core/attrs.h"

namespace {

// Stands in for the display layer by filling its link tables with functions that record what they
// are asked to do. Those functions are plain pointers without a context argument, so they reach
// the test's FakeDisplay through this one variable, and only one such object can be in use at a
// time. The constructor sets it and installs the links; the destructor undoes both. Queries are
// answered from fields the test sets, and drawing calls are appended to the object's list in
// order.
FakeDisplay *gFake = nullptr;

blitdisplayinfo *Current() { return gFake && gFake->current ? &gFake->view : nullptr; }

// Stores the request's contents rather than its address, and repeats its rectangle in the fields
// that RecordRedraw also fills.
void Record(const char *name, const displayblitrequest *request) {
    fakecall c;
    c.name = name, c.request = *request;
    c.x = request->destx, c.y = request->desty, c.width = request->width, c.height = request->height;
    gFake->calls.push_back(c);
}

void RecordFlush(vmstateinfo *, const displayblitrequest *request) { Record("FlushDisplayRequest", request); }

void RecordBlt(vmstateinfo *, const displayblitrequest *request) { Record("BltToDisplay", request); }

void RecordRedraw(vmstateinfo *, blitdisplayinfo *, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t mode) {
    fakecall c;
    c.name = "RedrawDisplayRect", c.x = x, c.y = y, c.width = width, c.height = height, c.mode = mode;
    gFake->calls.push_back(c);
}

// Inclusive corners, as the display layer compares them.
int Overlap(blitdisplayinfo *, int32_t x, int32_t y, int32_t width, int32_t height) {
    // Counted even when there is no sprite, so a test can see that the question was asked.
    gFake->spritequeries++;
    if (!gFake->sprite) return 0;
    const int32_t *s = gFake->spriterect;
    // A sprite at x 10 with width 4 ends at 13, so a rectangle starting at 13 overlaps and one
    // starting at 14 does not.
    return x <= s[0] + s[2] - 1 && s[0] <= x + width - 1 && y <= s[1] + s[3] - 1 && s[1] <= y + height - 1;
}

void RecordPresent(vmstateinfo *, blitdisplayinfo *) {
    fakecall c;
    c.name = "PresentDisplay";
    gFake->calls.push_back(c);
}

void SetTargetRegion(blitdisplayinfo *, clipregionarrayinfo *region) { gFake->targetregion = region; }

void SetCursor(blitdisplayinfo *, int32_t x, int32_t y, int32_t left, int32_t right) {
    gFake->cursor[0] = x, gFake->cursor[1] = y, gFake->cursor[2] = left, gFake->cursor[3] = right;
}

int ReleaseRegion(vmstateinfo *, clipregionarrayinfo *region) {
    // Forgets the target when it is the region being released, so no stale pointer stays behind.
    if (gFake->targetregion == region) gFake->targetregion = nullptr;
    return gFake->layershows;
}

int RegionInUse(clipregionarrayinfo *) { return gFake->layershows; }

void ReplaceRegion(clipregionarrayinfo *region, clipregionarrayinfo *copy) {
    gFake->layercopies.emplace_back(region, copy);
}

int AnswerAttribute(vmstateinfo *, int tag, int *value) {
    // The comma stores the value first and then returns 1; for other tags *value is left alone.
    if (tag == RTATTR_MASKMODE) return *value = FakeAttributes().maskmode, 1;
    if (tag == RTATTR_ALPHAINTENSITY) return *value = FakeAttributes().alphaintensity, 1;
    return 0;
}

} // namespace

fakeattributes &FakeAttributes() {
    // Lives outside FakeDisplay because AnswerAttribute stays installed after the object is gone.
    static fakeattributes attributes;
    return attributes;
}

FakeDisplay::FakeDisplay() {
    // The static adds the handler once per process, however many fakes are made; the attributes
    // are reset for each one.
    static const int installed = AddAttrGetHandler(AnswerAttribute);
    (void)installed;
    FakeAttributes() = fakeattributes{};
    gFake = this;
    view.display = this;
    view.targetkind = KS_TYPE_DISPLAY;
    displayblitlinks links{};
    links.CurrentDisplay = Current;
    links.FlushDisplayRequest = RecordFlush;
    links.BltToDisplay = RecordBlt;
    links.RedrawDisplayRect = RecordRedraw;
    links.SpritesOverlapRect = Overlap;
    links.PresentDisplay = RecordPresent;
    SetDisplayBlitLinks(&links);
    clipregionlinks regions{};
    regions.SetTargetClipRegion = SetTargetRegion;
    regions.SetTextCursor = SetCursor;
    regions.ReleaseClipRegion = ReleaseRegion;
    regions.ClipRegionInUse = RegionInUse;
    regions.ReplaceClipRegionInLayers = ReplaceRegion;
    SetClipRegionLinks(&regions);
}

FakeDisplay::~FakeDisplay() {
    // The links go before gFake is cleared, since nearly all of their functions use it without a
    // null check.
    SetDisplayBlitLinks(nullptr);
    SetClipRegionLinks(nullptr);
    gFake = nullptr;
}

std::vector<std::string> FakeDisplay::Names() const {
    std::vector<std::string> names;
    for (const fakecall &c : calls) names.push_back(c.name);
    return names;
}

int FakeDisplay::Count(const std::string &name) const {
    int n = 0;
    for (const fakecall &c : calls) n += c.name == name;
    return n;
}
