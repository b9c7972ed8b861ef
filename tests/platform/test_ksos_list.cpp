// The list primitives at their edges: empty lists, one node, insertion at both ends and between.
#include <gtest/gtest.h>

#include <vector>

#include "platform/os/ksos.h"

namespace {

struct item {
    ksos_Node node;
    int value;
};

std::vector<int> Forward(ksos_List *list) {
    std::vector<int> out;
    for (ksos_Node *n = list->head; n->succ; n = n->succ) out.push_back(reinterpret_cast<item *>(n)->value);
    return out;
}

std::vector<int> Backward(ksos_List *list) {
    std::vector<int> out;
    for (ksos_Node *n = list->tailpred; n->pred; n = n->pred)
        out.insert(out.begin(), reinterpret_cast<item *>(n)->value);
    return out;
}

void ExpectEmpty(ksos_List *list) {
    EXPECT_EQ(list->head, reinterpret_cast<ksos_Node *>(&list->tail));
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(list->tailpred, reinterpret_cast<ksos_Node *>(list));
}

// Both directions agree, so every succ and pred pointer is consistent.
void ExpectItems(ksos_List *list, std::vector<int> values) {
    EXPECT_EQ(Forward(list), values);
    EXPECT_EQ(Backward(list), values);
}

TEST(KsosList, EmptyListsStayEmpty) {
    ksos_List list;
    ksos_InitList(&list);
    ExpectEmpty(&list);
    EXPECT_EQ(ksos_RemListHead(&list), nullptr);
    EXPECT_EQ(ksos_RemListTail(&list), nullptr);
    ExpectEmpty(&list);
}

TEST(KsosList, OneNodeLeavesFromEitherEnd) {
    item a{{}, 1};
    ksos_List list;
    ksos_InitList(&list);
    ksos_AddListTail(&list, &a.node);
    ExpectItems(&list, {1});
    EXPECT_EQ(ksos_RemListHead(&list), &a.node);
    ExpectEmpty(&list);
    ksos_AddListHead(&list, &a.node);
    EXPECT_EQ(ksos_RemListTail(&list), &a.node);
    ExpectEmpty(&list);
    ksos_AddListHead(&list, &a.node);
    ksos_RemoveNode(&a.node);
    ExpectEmpty(&list);
}

TEST(KsosList, InsertAtTheHeadBetweenAndAfterTheLast) {
    item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4}, e{{}, 5};
    ksos_List list, other;
    ksos_InitList(&list);
    ksos_InitList(&other);

    // With no predecessor on an empty list, insertion is the same as adding at the head.
    ksos_InsertNode(&list, &b.node, nullptr);
    ksos_AddListHead(&other, &a.node);
    EXPECT_EQ(list.head, &b.node);
    EXPECT_EQ(list.tailpred, &b.node);
    EXPECT_EQ(b.node.succ, reinterpret_cast<ksos_Node *>(&list.tail));
    EXPECT_EQ(b.node.pred, reinterpret_cast<ksos_Node *>(&list));
    EXPECT_EQ(a.node.succ, reinterpret_cast<ksos_Node *>(&other.tail));
    EXPECT_EQ(a.node.pred, reinterpret_cast<ksos_Node *>(&other));
    ksos_RemoveNode(&a.node);

    ksos_InsertNode(&list, &a.node, nullptr);                                   // new first node
    ksos_InsertNode(&list, &d.node, &b.node);                                   // after the last real node
    ksos_InsertNode(&list, &c.node, &b.node);                                   // between two nodes
    ksos_InsertNode(&list, &e.node, reinterpret_cast<ksos_Node *>(&list.tail)); // the tail sentinel
    ExpectItems(&list, {1, 2, 3, 4, 5});
    EXPECT_EQ(list.tailpred, &e.node);

    ksos_RemoveNode(&c.node);
    ExpectItems(&list, {1, 2, 4, 5});
    EXPECT_EQ(ksos_RemListTail(&list), &e.node);
    EXPECT_EQ(ksos_RemListHead(&list), &a.node);
    ExpectItems(&list, {2, 4});
}

} // namespace
