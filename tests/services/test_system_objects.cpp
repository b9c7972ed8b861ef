// The system library's object data and object look-ups, on timers (type 53), the objects this
// library owns: names compared without regard to case, the generic "not found" error for every
// type, copying with and without overwrite, and the lists of objects by type.
#include "core/objecttypes.h"
#include "syslib_fixture.h"

namespace {

// Drives the object data commands and the object look-ups through Call, on timers 1 and 2, which
// SetUp starts anew for each test. Set, Get and Have push the arguments of one command and return
// its error code; the answer itself is read afterwards with Result or ResultText. Set is fixed to
// timers, while Get and Have take the type so that a test can also ask about objects that do not
// exist.
class ObjectData : public SystemLibTest {
protected:
    void SetUp() override {
        SystemLibTest::SetUp();
        // The tests count on exactly these two ids: GetObjects must list 1 and 2, and id 9 stands
        // for a missing timer.
        for (int id : {1, 2}) ASSERT_EQ(Call("StartTimer", [=](vmstateinfo *S) { vm_PushNumber(S, id); }), 0);
    }
    int Set(int id, const char *name, const char *value) {
        return Call("SetObjectData", [=](vmstateinfo *S) {
            vm_PushNumber(S, KS_TYPE_TIMER);
            vm_PushNumber(S, id);
            vm_PushString(S, name);
            vm_PushString(S, value);
        });
    }
    int Get(int type, int id, const char *name) {
        return Call("GetObjectData", [=](vmstateinfo *S) {
            vm_PushNumber(S, type);
            vm_PushNumber(S, id);
            vm_PushString(S, name);
        });
    }
    int Have(int type, int id, const char *name) {
        return Call("HaveObjectData", [=](vmstateinfo *S) {
            vm_PushNumber(S, type);
            vm_PushNumber(S, id);
            vm_PushString(S, name);
        });
    }
};

TEST_F(ObjectData, NamesAreComparedWithoutCase) {
    ASSERT_EQ(Set(1, "Owner", "me"), 0);
    ASSERT_EQ(Get(KS_TYPE_TIMER, 1, "OWNER"), 0);
    EXPECT_EQ(ResultText(), "me");
    ASSERT_EQ(Set(1, "owner", "you"), 0); // replaces the item
    ASSERT_EQ(Get(KS_TYPE_TIMER, 1, "Owner"), 0);
    EXPECT_EQ(ResultText(), "you");
    ASSERT_EQ(Have(KS_TYPE_TIMER, 1, "oWnEr"), 0);
    EXPECT_EQ(Result(), 1);
    // Timer 1 exists and just the item is missing, so the code differs from the ERR_FINDARRAY of a
    // missing object.
    EXPECT_EQ(Get(KS_TYPE_TIMER, 1, "other"), ERR_FINDOBJECTDATA);
}

TEST_F(ObjectData, AMissingObjectIsNotFoundWhateverItsType) {
    struct Case {
        int type, id;
        const char *name;
        int error;
    } cases[] = {
        {KS_TYPE_TIMER, 9, "x", ERR_FINDARRAY},
        {KS_TYPE_BRUSH, 1, "x", ERR_FINDARRAY},
        {KS_TYPE_TIMER, 1, "", ERR_WRONGUSAGE},
    };
    // Timer 9 and brush 1 were never made, so the look-up fails; timer 1 exists, so there it is
    // the empty name that is refused.
    for (const Case &c : cases) EXPECT_EQ(Get(c.type, c.id, c.name), c.error) << c.type << " " << c.id;
    // HaveObjectData looks the object up before it looks at the name.
    EXPECT_EQ(Have(KS_TYPE_TIMER, 9, ""), ERR_FINDARRAY);
    // The same empty name as above, but the object is found this time, so the name is now what
    // fails.
    EXPECT_EQ(Have(KS_TYPE_TIMER, 1, ""), ERR_WRONGUSAGE);
}

TEST_F(ObjectData, CopyClearAndLists) {
    ASSERT_EQ(Set(1, "a", "1a"), 0);
    ASSERT_EQ(Set(1, "b", "1b"), 0);
    ASSERT_EQ(Set(2, "B", "2b"), 0);
    // The arguments are source type and id, target type and id, then overwrite. With 0, timer 2
    // gains "a", but its "B" matches "b" without case and keeps "2b".
    ASSERT_EQ(Call("CopyObjectData",
                   [](vmstateinfo *S) {
                       for (int v : {KS_TYPE_TIMER, 1, KS_TYPE_TIMER, 2}) vm_PushNumber(S, v);
                       vm_PushNumber(S, 0);
                   }),
              0);
    ASSERT_EQ(Get(KS_TYPE_TIMER, 2, "a"), 0);
    EXPECT_EQ(ResultText(), "1a");
    ASSERT_EQ(Get(KS_TYPE_TIMER, 2, "b"), 0);
    EXPECT_EQ(ResultText(), "2b"); // kept without overwrite
    // With the fifth argument left out the copy overwrites, so timer 2's "b" goes from "2b" to
    // "1b".
    ASSERT_EQ(Call("CopyObjectData",
                   [](vmstateinfo *S) {
                       for (int v : {KS_TYPE_TIMER, 1, KS_TYPE_TIMER, 2}) vm_PushNumber(S, v);
                   }),
              0);
    ASSERT_EQ(Get(KS_TYPE_TIMER, 2, "b"), 0);
    EXPECT_EQ(ResultText(), "1b");

    // A name as third argument removes that one item, again without regard to case; without a name
    // the whole list is emptied.
    ASSERT_EQ(Call("ClearObjectData",
                   [](vmstateinfo *S) {
                       for (int v : {KS_TYPE_TIMER, 2}) vm_PushNumber(S, v);
                       vm_PushString(S, "A");
                   }),
              0);
    EXPECT_EQ(Get(KS_TYPE_TIMER, 2, "a"), ERR_FINDOBJECTDATA);
    for (int i = 0; i < 2; i++) // a second clear of an empty list succeeds too
        ASSERT_EQ(Call("ClearObjectData",
                       [](vmstateinfo *S) {
                           for (int v : {KS_TYPE_TIMER, 2}) vm_PushNumber(S, v);
                       }),
                  0);
    EXPECT_EQ(Get(KS_TYPE_TIMER, 2, "b"), ERR_FINDOBJECTDATA);

    ASSERT_EQ(Call("GetObjects", [](vmstateinfo *S) { vm_PushNumber(S, KS_TYPE_TIMER); }), 0);
    ASSERT_EQ(results, 2);
    EXPECT_EQ(Result(2), 2);
    // The first result is the table of ids and the second their count. Asking ListText for three
    // entries shows that nothing follows 1 and 2.
    KeepResult("ids");
    EXPECT_EQ(ListText("ids", 3), "1 2 nil");
    ASSERT_EQ(Call("GetObjects", [](vmstateinfo *S) { vm_PushNumber(S, KS_TYPE_BRUSH); }), 0);
    EXPECT_EQ(Result(2), 0);
    ASSERT_EQ(Call("HaveObject",
                   [](vmstateinfo *S) {
                       vm_PushNumber(S, KS_TYPE_TIMER);
                       vm_PushNumber(S, 2);
                   }),
              0);
    EXPECT_EQ(Result(), 1);
}

TEST_F(ObjectData, GetObjectTypeFindsHandles) {
    // A nil id makes StartTimer return a handle in place of a number, left at stack index 1 as
    // light userdata.
    ASSERT_EQ(Call("StartTimer", [](vmstateinfo *S) { vm_PushNil(S); }), 0);
    void *handle = vm_ToUserdata(L, 1);
    ASSERT_EQ(Call("GetObjectType", [=](vmstateinfo *S) { vm_PushLightUserdata(S, handle); }), 0);
    EXPECT_EQ(Result(), KS_TYPE_TIMER);
    // The address of a fixture member is a valid pointer but no object's handle, so the answer is
    // -1 while the command itself still succeeds.
    ASSERT_EQ(Call("GetObjectType", [&](vmstateinfo *S) { vm_PushLightUserdata(S, &results); }), 0);
    EXPECT_EQ(Result(), -1);
}

} // namespace
