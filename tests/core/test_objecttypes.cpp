// The list of object types: one name per number (the first where two share one), numbers only
// from 1 to 62, and how GetAttribute treats each type besides its rows.
#include "core/objecttypes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

TEST(ObjectTypes, EachNumberHasOneNameExceptTheSharedOne) {
    std::map<int32_t, int> namesPerNumber;
    std::set<std::string> names;
    for (const objecttyperow &row : kObjectTypeRows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "named twice";
        EXPECT_GE(row.number, 1);
        EXPECT_LT(row.number, KS_FIRST_PLUGIN_TYPE);
        namesPerNumber[row.number]++;
    }
    for (const auto &[number, count] : namesPerNumber)
        EXPECT_EQ(count, number == KS_TYPE_MASK ? 2 : 1) << number;
    EXPECT_EQ(KS_TYPE_SHAPE, KS_TYPE_MASK);
}

TEST(ObjectTypes, NamesByNumber) {
    const struct {
        int32_t type;
        const char *name; // nullptr: no built-in kind
    } cases[] = {
        {KS_TYPE_BGPIC, "BGPIC"},
        {KS_TYPE_SAMPLE, "SAMPLE"},
        {KS_TYPE_BRUSH, "BRUSH"},
        {KS_TYPE_NOOBJECT, "NOOBJECT"},
        {KS_TYPE_LAYER, "LAYER"},
        {KS_TYPE_MASK, "SHAPE"}, // the first of the two names
        {KS_TYPE_MUSIC, "MUSIC"},
        {KS_TYPE_SPRITE_VS_BRUSH, "SPRITE_VS_BRUSH"},
        {KS_TYPE_PALETTE, "PALETTE"},
        {0, nullptr},
        {5, nullptr},
        {-1, nullptr},
        {KS_FIRST_PLUGIN_TYPE, nullptr}, // plugin kinds are named by the registry
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        if (c.name)
            EXPECT_STREQ(ObjectTypeName(c.type), c.name);
        else
            EXPECT_EQ(ObjectTypeName(c.type), nullptr);
    }
}

TEST(ObjectTypes, AttributeRowKinds) {
    const struct {
        int32_t type;
        uint32_t rows;
    } cases[] = {
        {KS_TYPE_LAYER, ATTRTYPE_NOCOUNT},
        {KS_TYPE_EVENTHANDLER, ATTRTYPE_NOCOUNT},
        {KS_TYPE_INTERVAL, ATTRTYPE_NOCOUNT},
        {KS_TYPE_TIMEOUT, ATTRTYPE_NOCOUNT},
        {KS_TYPE_PALETTE, ATTRTYPE_UNKNOWNISNONE},
        {KS_TYPE_BRUSH, ATTRTYPE_PLAIN},
        {KS_TYPE_TIMER, ATTRTYPE_PLAIN},
        {0, ATTRTYPE_PLAIN},
        {KS_FIRST_PLUGIN_TYPE + 4, ATTRTYPE_PLAIN},
    };
    for (const auto &c : cases) EXPECT_EQ(ObjectTypeAttributeRows(c.type), c.rows) << c.type;
}

} // namespace
