// The protocol for objects that layers and displays still show, driven for every kind through the
// same calls: holds, freeing while shown, the layer viewer's re-pointing, copy-on-write and the
// purge order.
#include "core/shownobjects.h"

#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A store of one kind: records that the kind owns, and the purge that frees what it may.
struct fakerecord {
    objectheaderinfo header{};
    shownobjectinfo shown{};
};

struct fakekind {
    const char *name;
    shownkindinfo info;
    std::vector<std::unique_ptr<fakerecord>> records;
};

// The layers every kind is shown by; a layer shows (type, source).
struct fakelayer {
    int32_t type;
    ksidinfo source;
};

std::vector<fakelayer> g_layers;   // main thread only (the test's)
std::vector<std::string> g_purges; // kinds in the order their purges ran
std::vector<fakekind> *g_store;    // the kinds of the running test

bool LayerShows(const fakelayer &l, const shownkindinfo *kind, const ksidinfo &id) {
    const bool type = l.type == kind->layertype || (kind->parttype && l.type == kind->parttype);
    return type && SameObjectId(l.source, id);
}

bool Shows(const shownkindinfo *kind, const ksidinfo *id) {
    return std::any_of(g_layers.begin(), g_layers.end(),
                       [&](const fakelayer &l) { return LayerShows(l, kind, *id); });
}

bool Repoint(const shownkindinfo *kind, const ksidinfo *id, ksidinfo to) {
    const ksidinfo from = *id; // id may point into a record whose identity changes meanwhile
    bool any = false;
    for (fakelayer &l : g_layers)
        if (LayerShows(l, kind, from)) l.source = to, any = true;
    return any;
}

const layerviewerinfo kViewer = {Shows, Repoint};

template <int Slot>
void Purge(vmstateinfo *) {
    fakekind &k = (*g_store)[Slot];
    g_purges.push_back(k.name);
    std::erase_if(k.records,
                  [&](const auto &r) { return IsPurgeableObject(&k.info, r->header.id, &r->shown); });
}

// Layer types as the kinds' owners would pass them; only the brush has a part type.
std::vector<fakekind> AllKinds() {
    std::vector<fakekind> kinds;
    kinds.push_back({"brush", {SHOWN_BRUSH, 3, 12, Purge<0>}, {}});
    kinds.push_back({"anim", {SHOWN_ANIM, 4, 0, Purge<1>}, {}});
    kinds.push_back({"textobject", {SHOWN_TEXTOBJECT, 8, 0, Purge<2>}, {}});
    kinds.push_back({"bgpic", {SHOWN_BGPIC, 13, 0, Purge<3>}, {}});
    kinds.push_back({"video", {SHOWN_VIDEO, 50, 0, Purge<4>}, {}});
    kinds.push_back({"palette", {SHOWN_PALETTE, 62, 0, Purge<5>}, {}});
    return kinds;
}

fakerecord *Add(fakekind &k, int32_t number) {
    auto r = std::make_unique<fakerecord>();
    r->header.id = ksidinfo{number, nullptr};
    k.records.push_back(std::move(r));
    return k.records.back().get();
}

bool Alive(const fakekind &k, const fakerecord *r) {
    return std::any_of(k.records.begin(), k.records.end(), [&](const auto &p) { return p.get() == r; });
}

int g_copyError; // the error the copy routine answers with, 0 for a copy

int CopyRecord(vmstateinfo *, void *record, ksidinfo *id, shownobjectinfo **copy) {
    if (g_copyError) return g_copyError;
    auto *source = static_cast<fakerecord *>(record);
    for (fakekind &k : *g_store)
        for (auto &r : k.records)
            if (r.get() == source) {
                fakerecord *made = Add(k, 0);
                made->header.id = *id = ksidinfo{0, made};
                *copy = &made->shown;
                return 0;
            }
    return ERR_INTERNAL;
}

class ShownObjects : public ::testing::Test {
protected:
    void SetUp() override {
        kinds = AllKinds();
        g_store = &kinds;
        g_layers.clear();
        g_purges.clear();
        g_copyError = 0;
        for (fakekind &k : kinds) RegisterShownKind(&k.info);
        SetLayerViewer(&kViewer);
    }
    void TearDown() override {
        for (fakekind &k : kinds) UnregisterShownKind(&k.info);
        SetLayerViewer(nullptr);
        g_store = nullptr;
    }
    std::vector<fakekind> kinds;
};

// What shows the object while the script frees it, and what lets go of it afterwards.
enum class shower { nothing, holder, layer, partlayer, holderandlayer };

struct freecase {
    const char *what;
    shower by;
    bool kept; // the free keeps the record
};

const freecase kFreeCases[] = {
    {"shown by nothing: freed at once", shower::nothing, false},
    {"retained by a holder", shower::holder, true},
    {"shown by a layer", shower::layer, true},
    {"shown by a layer of the part type", shower::partlayer, true},
    {"retained and shown by a layer", shower::holderandlayer, true},
};

TEST_F(ShownObjects, FreeKeepsWhatIsShownAndThePurgeFreesItOnceNothingShowsIt) {
    for (const freecase &c : kFreeCases) {
        for (fakekind &k : kinds) {
            if (c.by == shower::partlayer && !k.info.parttype) continue;
            SCOPED_TRACE(std::string(k.name) + ": " + c.what);
            g_layers.clear();
            fakerecord *r = Add(k, 7);
            const bool held = c.by == shower::holder || c.by == shower::holderandlayer;
            if (held) RetainShownObject(&r->shown);
            if (c.by == shower::layer || c.by == shower::holderandlayer)
                g_layers.push_back({k.info.layertype, {7, nullptr}});
            if (c.by == shower::partlayer) g_layers.push_back({k.info.parttype, {7, nullptr}});

            ASSERT_EQ(KeepShownObject(&k.info, &r->header, &r->shown, r), c.kept);
            if (!c.kept) {
                EXPECT_TRUE(SameObjectId(r->header.id, ksidinfo{7, nullptr}));
                EXPECT_EQ(r->shown.freepending, 0u);
                k.records.clear();
                continue;
            }
            // The number is free at once; every layer follows the record to its anonymous identity.
            EXPECT_TRUE(SameObjectId(r->header.id, ksidinfo{0, r}));
            EXPECT_EQ(r->shown.freepending, 1u);
            for (const fakelayer &l : g_layers) EXPECT_TRUE(SameObjectId(l.source, ksidinfo{0, r}));
            // The purge leaves it while anything shows it.
            PurgePendingObjects(nullptr, k.info.bit);
            ASSERT_TRUE(Alive(k, r));
            g_layers.clear();
            if (held) {
                PurgePendingObjects(nullptr, SHOWN_ALLKINDS);
                ASSERT_TRUE(Alive(k, r));
                ReleaseShownObject(nullptr, &k.info, &r->shown); // the last hold purges
            } else {
                PurgePendingObjects(nullptr, k.info.bit);
            }
            EXPECT_FALSE(Alive(k, r));
        }
    }
}

TEST_F(ShownObjects, HoldsCountAndOnlyTheLastReleaseOfAPendingObjectPurges) {
    for (fakekind &k : kinds) {
        SCOPED_TRACE(k.name);
        fakerecord *kept = Add(k, 1), *live = Add(k, 2);
        RetainShownObject(&kept->shown);
        RetainShownObject(&kept->shown);
        RetainShownObject(&live->shown);
        ASSERT_TRUE(KeepShownObject(&k.info, &kept->header, &kept->shown, kept));
        ReleaseShownObject(nullptr, &k.info, &kept->shown);
        EXPECT_TRUE(Alive(k, kept));
        // A live object's last release purges nothing and keeps it.
        g_purges.clear();
        ReleaseShownObject(nullptr, &k.info, &live->shown);
        EXPECT_TRUE(g_purges.empty());
        EXPECT_TRUE(Alive(k, live));
        ReleaseShownObject(nullptr, &k.info, &kept->shown);
        EXPECT_FALSE(Alive(k, kept));
        // A release without a hold changes nothing.
        ReleaseShownObject(nullptr, &k.info, &live->shown);
        EXPECT_EQ(live->shown.holds, 0u);
        k.records.clear();
    }
}

TEST_F(ShownObjects, CopyOnWriteGivesTheLayersAPendingCopyOnlyWhileLayersShowTheObject) {
    for (fakekind &k : kinds) {
        SCOPED_TRACE(k.name);
        g_layers.clear();
        fakerecord *r = Add(k, 5);
        const ksidinfo unchanged{99, nullptr};
        ksidinfo copyid = unchanged;
        // Shown by no layer (a holder does not count): no copy.
        RetainShownObject(&r->shown);
        ASSERT_EQ(DetachObjectFromLayers(nullptr, &k.info, r->header.id, CopyRecord, r, &copyid), 0);
        EXPECT_TRUE(SameObjectId(copyid, unchanged));
        EXPECT_EQ(k.records.size(), 1u);
        // Two layers show it, one of another kind's type with the same number is left alone.
        g_layers = {{k.info.layertype, {5, nullptr}}, {k.info.layertype, {5, nullptr}}, {-1, {5, nullptr}}};
        ASSERT_EQ(DetachObjectFromLayers(nullptr, &k.info, r->header.id, CopyRecord, r, &copyid), 0);
        ASSERT_EQ(k.records.size(), 2u);
        fakerecord *copy = k.records.back().get();
        EXPECT_TRUE(SameObjectId(copyid, ksidinfo{0, copy}));
        EXPECT_EQ(copy->shown.freepending, 1u);
        EXPECT_EQ(r->shown.freepending, 0u);
        EXPECT_TRUE(SameObjectId(g_layers[0].source, copyid));
        EXPECT_TRUE(SameObjectId(g_layers[1].source, copyid));
        EXPECT_TRUE(SameObjectId(g_layers[2].source, ksidinfo{5, nullptr}));
        // The original is the script's again: a second change makes no copy.
        ASSERT_EQ(DetachObjectFromLayers(nullptr, &k.info, r->header.id, CopyRecord, r, &copyid), 0);
        EXPECT_EQ(k.records.size(), 2u);
        // The copy lives while its layers do.
        PurgePendingObjects(nullptr, k.info.bit);
        EXPECT_TRUE(Alive(k, copy));
        g_layers.resize(1);
        PurgePendingObjects(nullptr, k.info.bit);
        EXPECT_TRUE(Alive(k, copy));
        g_layers.clear();
        PurgePendingObjects(nullptr, k.info.bit);
        EXPECT_FALSE(Alive(k, copy));
        EXPECT_TRUE(Alive(k, r));
        k.records.clear();
    }
}

TEST_F(ShownObjects, AFailedCopyLeavesTheLayersOnTheOriginal) {
    fakekind &k = kinds[0];
    fakerecord *r = Add(k, 5);
    g_layers = {{k.info.layertype, {5, nullptr}}};
    g_copyError = ERR_MEM;
    ksidinfo copyid{};
    EXPECT_EQ(DetachObjectFromLayers(nullptr, &k.info, r->header.id, CopyRecord, r, &copyid), ERR_MEM);
    EXPECT_TRUE(SameObjectId(g_layers[0].source, ksidinfo{5, nullptr}));
    EXPECT_EQ(copyid.handle, nullptr);
    // Without a copy routine the step does nothing.
    g_copyError = 0;
    EXPECT_EQ(DetachObjectFromLayers(nullptr, &k.info, r->header.id, nullptr, r, &copyid), 0);
    EXPECT_EQ(k.records.size(), 1u);
}

TEST_F(ShownObjects, PurgeRunsTheMaskedKindsInBitOrder) {
    struct purgecase {
        uint32_t mask;
        std::vector<std::string> order;
    };
    const purgecase cases[] = {
        {0, {}},
        {SHOWN_BGPIC, {"bgpic"}},
        {SHOWN_PALETTE | SHOWN_BRUSH, {"brush", "palette"}},
        {SHOWN_VIDEO | SHOWN_TEXTOBJECT | SHOWN_ANIM, {"anim", "textobject", "video"}},
        {SHOWN_ALLKINDS, {"brush", "anim", "textobject", "bgpic", "video", "palette"}},
        {0xFFFFFFFFu, {"brush", "anim", "textobject", "bgpic", "video", "palette"}},
    };
    for (const purgecase &c : cases) {
        SCOPED_TRACE(c.mask);
        g_purges.clear();
        PurgePendingObjects(nullptr, c.mask);
        EXPECT_EQ(g_purges, c.order);
    }
    // An unregistered kind is skipped, and a kind with an unknown or double bit is not registered.
    UnregisterShownKind(&kinds[3].info);
    shownkindinfo twobits{SHOWN_BRUSH | SHOWN_ANIM, 1, 0, Purge<0>}, unknown{0x40, 1, 0, Purge<0>};
    RegisterShownKind(&twobits);
    RegisterShownKind(&unknown);
    g_purges.clear();
    PurgePendingObjects(nullptr, SHOWN_ALLKINDS | 0x40);
    EXPECT_EQ(g_purges, (std::vector<std::string>{"brush", "anim", "textobject", "video", "palette"}));
}

TEST_F(ShownObjects, WithoutLayersOnlyHoldersKeepObjects) {
    SetLayerViewer(nullptr);
    for (fakekind &k : kinds) {
        SCOPED_TRACE(k.name);
        fakerecord *r = Add(k, 3);
        EXPECT_FALSE(IsObjectShown(&k.info, r->header.id, &r->shown));
        EXPECT_FALSE(KeepShownObject(&k.info, &r->header, &r->shown, r));
        RetainShownObject(&r->shown);
        EXPECT_TRUE(IsObjectShown(&k.info, r->header.id, &r->shown));
        EXPECT_TRUE(KeepShownObject(&k.info, &r->header, &r->shown, r));
        k.records.clear();
    }
}

} // namespace
