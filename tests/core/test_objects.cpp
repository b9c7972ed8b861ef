// The object registry (identity by number and by handle, plugin type numbers, handlers, listing)
// and object data items (case-insensitive replacement, removal, copies that share values).
#include "core/objects.h"
#include "core/vmstate_fixture.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <string>
#include <vector>

namespace {

// Checks the object registry and object data items against small hand-built lists. The registry
// tests link testobject records on the stack, register the address of each list's head pointer,
// then compare lookups, counts, listings and handler calls with what the links imply. The registry
// outlives a single test, so its fixture empties it on both sides of each one. The data item tests
// run inside the VM: they put a value on its stack, store it under a name, then push it back from
// the item to inspect it.
struct testobject {
    objectheaderinfo header;
    testobject *next;
};

class ObjectRegistry : public VmStateTest {
protected:
    void SetUp() override {
        VmStateTest::SetUp();
        // Type numbers and lists left by an earlier test would change the counts and the numbering
        // from 63, so each test starts from an empty registry.
        FreeObjectTypeRegistry();
    }
    void TearDown() override {
        // The tests register addresses of local variables, which are gone once the test body
        // returns. The registry must let go of them before anything else uses it.
        FreeObjectTypeRegistry();
        VmStateTest::TearDown();
    }
    // A numbered object (handle NULL) or, with number 0, an automatic one (handle = itself).
    static void Init(testobject &o, int32_t type, int32_t number, testobject *next) {
        o.header.type = type;
        o.header.id.number = number;
        // The two identities exclude each other: number 5 gives the id {5, null}, number 0 gives
        // {0, &o}.
        o.header.id.handle = number ? nullptr : &o;
        o.header.data = nullptr;
        o.next = next;
    }
};

TEST_F(ObjectRegistry, IdentityByNumberAndByHandle) {
    testobject numbered, automatic, other, laterSeven, firstSeven;
    Init(numbered, KS_TYPE_BRUSH, 5, nullptr);
    Init(automatic, KS_TYPE_BRUSH, 0, &numbered);
    // Links run from the last node to the first, so brushes reads 7, automatic, 5. The samples
    // list reads brush 7, sample 5: one list may mix types, and lookups must go by the type in
    // each header, not by the list.
    Init(firstSeven, KS_TYPE_BRUSH, 7, &automatic);
    Init(other, KS_TYPE_SAMPLE, 5, nullptr);
    Init(laterSeven, KS_TYPE_BRUSH, 7, &other);
    testobject *brushes = &firstSeven, *samples = &laterSeven;
    ASSERT_EQ(RegisterObjectList(&brushes), 0);
    ASSERT_EQ(RegisterObjectList(&samples), 0);

    struct {
        int32_t type;
        ksidinfo id;
        void *expected;
    } cases[] = {
        {KS_TYPE_BRUSH, {5, nullptr}, &numbered},
        {KS_TYPE_SAMPLE, {5, nullptr}, &other},
        {KS_TYPE_BRUSH, {0, &automatic}, &automatic},
        {KS_TYPE_BRUSH, {0, &numbered}, nullptr}, // a numbered object has no handle
        {KS_TYPE_BRUSH, {5, &numbered}, nullptr}, // both fields must match
        {KS_TYPE_BRUSH, {0, nullptr}, nullptr},
        {KS_TYPE_ANIM, {5, nullptr}, nullptr},
        {KS_TYPE_BRUSH, {7, nullptr}, &firstSeven}, // the first registered list wins
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindObjectById(c.type, c.id), c.expected) << c.type << " " << c.id.number;

    // Numbered objects carry a null handle, so a plain comparison would find one of them here.
    // Null has to be refused.
    EXPECT_EQ(GetObjectTypeByHandle(nullptr), -1);
    EXPECT_EQ(GetObjectTypeByHandle(&automatic), KS_TYPE_BRUSH);
    EXPECT_EQ(GetObjectTypeByHandle(&numbered), -1);
    // Three brushes come from the first list and laterSeven from the second. An object hidden from
    // lookup by a duplicate number still counts.
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_BRUSH), 4);
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_SAMPLE), 1);
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_ANIM), 0);

    // Listing reports handles as light userdata and numbers as numbers, in registry order.
    ASSERT_EQ(Run([&](vmstateinfo *L) {
                  vm_NewTable(L);
                  // The table on top of the stack is filled from index 0: number 7, the handle of
                  // automatic, number 5, then the second 7.
                  EXPECT_EQ(ListObjectsOfType(L, KS_TYPE_BRUSH), 4);
                  std::vector<int> types;
                  for (int i = 0; i < 4; i++) {
                      vm_PushNumber(L, i);
                      // The key lies on top, so the table is at -2. The value read takes the key's
                      // place.
                      vm_RawGet(L, -2);
                      types.push_back(vm_GetType(L, -1));
                      if (i == 1) {
                          EXPECT_EQ(vm_ToUserdata(L, -1), &automatic);
                      } else if (i == 2) {
                          EXPECT_EQ(vm_ToNumber(L, -1), 5);
                      } else if (i == 3) {
                          EXPECT_EQ(vm_ToNumber(L, -1), 7);
                      }
                      // Pops the one value, which brings the table back to the top. Without this
                      // the next read would index the wrong slot.
                      vm_SetTop(L, -2);
                  }
                  EXPECT_EQ(types, (std::vector<int>{VMT_NUMBER, VMT_LIGHTUSERDATA, VMT_NUMBER, VMT_NUMBER}));
              }),
              0);
}

// The result depends on the attribute, so 7 giving 70 shows both that the handler ran and that it
// received the right argument.
int TimesTen(vmstateinfo *, int attribute, void *) { return attribute * 10; }

TEST_F(ObjectRegistry, PluginTypesAreNumberedFrom63) {
    testobject *builtin = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
    // The 99 is a marker that shows whether registering a list without a name writes to the type
    // output.
    uint32_t t1 = 0, t2 = 0, t3 = 0, unused = 99;
    ASSERT_EQ(RegisterObjectList(&builtin), 0);
    ASSERT_EQ(RegisterObjectType(&a, "Widget", TimesTen, &t1, 0), 0);
    ASSERT_EQ(RegisterObjectType(&b, nullptr, TimesTen, &unused, 0), 0); // a built-in list
    // Gadget gets 64 although a nameless list was registered after Widget: such lists use up no
    // plugin number. The missing handler is accepted here and matters only when the type is
    // called.
    ASSERT_EQ(RegisterObjectType(&b, "Gadget", nullptr, &t2, 0), 0);
    ASSERT_EQ(RegisterObjectType(&c, "Foreign", TimesTen, &t3, 1), 0);
    EXPECT_EQ(t1, 63u);
    EXPECT_EQ(t2, 64u);
    EXPECT_EQ(t3, 65u);
    EXPECT_EQ(unused, 99u);
    // Five registrations were made, but only the three with a name count as plugin types.
    EXPECT_EQ(CountPluginObjectTypes(), 3u);

    EXPECT_STREQ(GetObjectTypeName(64), "Gadget");
    EXPECT_EQ(GetObjectTypeName(0), nullptr); // built-in nodes are never matched
    EXPECT_EQ(GetObjectTypeName(66), nullptr);

    EXPECT_EQ(CallObjectTypeHandler(L, 63, 7, nullptr), 70);
    EXPECT_EQ(CallObjectTypeHandler(L, 64, 7, nullptr), ERR_WRONGUSAGE); // no handler
    // The same handler would return 70 if called directly. The last registration argument, 1,
    // makes the difference.
    EXPECT_EQ(CallObjectTypeHandler(L, 65, 7, nullptr), 0);              // the foreign gate
    EXPECT_EQ(CallObjectTypeHandler(L, 0, 7, nullptr), ERR_WRONGUSAGE);

    // Emptying the registry also restarts the numbering, so the next named type is 63 again, not
    // 66.
    FreeObjectTypeRegistry();
    ASSERT_EQ(RegisterObjectType(&a, "Again", nullptr, &t1, 0), 0);
    EXPECT_EQ(t1, 63u);
}

class ObjectData : public VmStateTest {
protected:
    // The data items' names and number values, in list order.
    std::vector<std::pair<std::string, double>> Items(vmstateinfo *L, objectdatainfo *list) {
        std::vector<std::pair<std::string, double>> out;
        for (; list; list = list->next) {
            // Pushes one value, which is popped again below, so the stack keeps its height however
            // long the list is.
            PushObjectDataValue(L, list);
            out.emplace_back(list->name, vm_ToNumber(L, -1));
            vm_SetTop(L, -2);
        }
        return out;
    }
};

TEST_F(ObjectData, ItemsAreReplacedIgnoringCase) {
    ASSERT_EQ(Run([&](vmstateinfo *L) {
                  // A null head is an empty list. The functions that change the list take the
                  // head's address, since adding the first item or removing it moves the head.
                  objectdatainfo *list = nullptr;
                  vm_PushNumber(L, 10);
                  ASSERT_EQ(SetObjectDataItem(L, "Score", -1, &list), 0);
                  vm_PushNumber(L, 1);
                  // The value may be named by an absolute stack index as well as by -1; both mean
                  // the top slot here.
                  ASSERT_EQ(SetObjectDataItem(L, "lives", vm_GetTop(L), &list), 0);
                  vm_PushNumber(L, 20);
                  // Replacing changes the value in place: the item keeps its position as well as
                  // its name, and the list stays at two items.
                  ASSERT_EQ(SetObjectDataItem(L, "SCORE", -1, &list), 0);
                  vm_SetTop(L, 0);
                  using V = std::vector<std::pair<std::string, double>>;
                  EXPECT_EQ(Items(L, list), (V{{"Score", 20}, {"lives", 1}})); // the first spelling stays

                  EXPECT_EQ(FindObjectDataItem(list, "LIVES"), list->next);
                  // A name must match over its full length; a prefix is not enough.
                  EXPECT_EQ(FindObjectDataItem(list, "live"), nullptr);
                  // The result tells whether an item was removed, so the second call with the same
                  // name gives 0.
                  EXPECT_EQ(RemoveObjectDataItem(L, &list, "score"), 1);
                  EXPECT_EQ(RemoveObjectDataItem(L, &list, "score"), 0);
                  EXPECT_EQ(Items(L, list), (V{{"lives", 1}}));
                  EXPECT_EQ(RemoveObjectDataItem(L, &list, "Lives"), 1);
                  EXPECT_EQ(list, nullptr);
              }),
              0);
}

// Without the character sets (core alone) ASCII letters fold in both encodings; the text tests
// (tests/text/test_charset.cpp) check these lookups with the full rules installed.
TEST_F(ObjectData, CaseIsFoldedInBothEncodings) {
    ASSERT_EQ(Run([&](vmstateinfo *L) {
                  objectdatainfo *list = nullptr;
                  vm_PushNumber(L, 1);
                  ASSERT_EQ(SetObjectDataItem(L, "Apfel", -1, &list), 0);
                  EXPECT_NE(FindObjectDataItem(list, "aPFEL"), nullptr);
                  ksos_SetStringEncoding(KSOS_ENCODING_ISO8859_1);
                  ASSERT_EQ(SetObjectDataItem(L, "Ara", -1, &list), 0);
                  EXPECT_NE(FindObjectDataItem(list, "aRA"), nullptr);
                  // The encoding is a process-wide setting, not part of the VM state, so it is put
                  // back for whatever runs next.
                  ksos_SetStringEncoding(KSOS_ENCODING_UTF8);
                  FreeObjectDataList(L, list);
              }),
              0);
}

TEST_F(ObjectData, CopiesShareTheValues) {
    ASSERT_EQ(Run([&](vmstateinfo *L) {
                  // The copy pointer starts as a non-null dummy, so finding null afterwards proves
                  // that copying an empty list writes the result.
                  objectdatainfo *list = nullptr, *copy = reinterpret_cast<objectdatainfo *>(1);
                  EXPECT_EQ(CopyObjectDataList(L, nullptr, &copy), 0);
                  EXPECT_EQ(copy, nullptr);

                  vm_NewTable(L);
                  ASSERT_EQ(SetObjectDataItem(L, "table", -1, &list), 0);
                  vm_PushNumber(L, 3);
                  ASSERT_EQ(SetObjectDataItem(L, "three", -1, &list), 0);
                  vm_PushNil(L);
                  ASSERT_EQ(SetObjectDataItem(L, "nothing", -1, &list), 0);
                  vm_SetTop(L, 0);
                  ASSERT_EQ(CopyObjectDataList(L, list, &copy), 0);
                  std::vector<std::string> names;
                  for (objectdatainfo *d = copy; d; d = d->next) names.push_back(d->name);
                  EXPECT_EQ(names, (std::vector<std::string>{"table", "three", "nothing"}));
                  // Each copied item holds a reference of its own, though both lead to the same
                  // table. That is what lets either list be freed alone.
                  EXPECT_NE(copy->ref, list->ref);

                  // A field set through the copy's table is seen through the original's.
                  PushObjectDataValue(L, copy);
                  vm_PushString(L, "x");
                  vm_PushNumber(L, 42);
                  // Key and value lie above the table, which puts it at -3.
                  vm_RawSet(L, -3);
                  vm_SetTop(L, 0);
                  PushObjectDataValue(L, list);
                  vm_PushString(L, "x");
                  vm_RawGet(L, -2);
                  EXPECT_EQ(vm_ToNumber(L, -1), 42);
                  PushObjectDataValue(L, FindObjectDataItem(copy, "nothing"));
                  // An item set to nil stays in the list and pushes nil. Storing nil does not
                  // remove it.
                  EXPECT_EQ(vm_GetType(L, -1), VMT_NIL);
                  vm_SetTop(L, 0);

                  // Freeing the original leaves the copy's values alive.
                  FreeObjectDataList(L, list);
                  // The second copied item is "three". From here on list points to freed items and
                  // must not be used.
                  PushObjectDataValue(L, copy->next);
                  EXPECT_EQ(vm_ToNumber(L, -1), 3);
                  vm_SetTop(L, 0);
                  FreeObjectDataList(L, copy);
                  FreeObjectDataList(L, nullptr);
              }),
              0);
}

} // namespace
