// The doubly linked list with a self-sentinel header, used throughout the runtime for ordered
// insertion and removal in constant time.
#include "platform/os/ksos.h"

// The header seen as nodes: from its first word it is the head sentinel (succ = head), from its
// second word the tail sentinel (succ = tail = NULL, pred = tailpred).
static ksos_Node *HeadSentinel(ksos_List *list) { return reinterpret_cast<ksos_Node *>(&list->head); }

static ksos_Node *TailSentinel(ksos_List *list) { return reinterpret_cast<ksos_Node *>(&list->tail); }

void ksos_InitList(ksos_List *list) {
    list->head = TailSentinel(list);
    list->tail = nullptr;
    list->tailpred = HeadSentinel(list);
}

void ksos_AddListHead(ksos_List *list, ksos_Node *node) {
    node->succ = list->head;
    node->pred = HeadSentinel(list);
    list->head->pred = node;
    list->head = node;
}

void ksos_AddListTail(ksos_List *list, ksos_Node *node) {
    node->succ = TailSentinel(list);
    node->pred = list->tailpred;
    list->tailpred->succ = node;
    list->tailpred = node;
}

ksos_Node *ksos_RemListHead(ksos_List *list) {
    ksos_Node *node = list->head;
    if (!node->succ) return nullptr;
    list->head = node->succ;
    node->succ->pred = HeadSentinel(list);
    return node;
}

ksos_Node *ksos_RemListTail(ksos_List *list) {
    ksos_Node *node = list->tailpred;
    if (!node->pred) return nullptr;
    list->tailpred = node->pred;
    node->pred->succ = TailSentinel(list);
    return node;
}

void ksos_RemoveNode(ksos_Node *node) {
    node->pred->succ = node->succ;
    node->succ->pred = node->pred;
}

void ksos_InsertNode(ksos_List *list, ksos_Node *node, ksos_Node *after) {
    if (!after) {
        ksos_AddListHead(list, node);
    } else if (!after->succ) {
        ksos_AddListTail(list, node);
    } else {
        node->succ = after->succ;
        node->pred = after;
        after->succ->pred = node;
        after->succ = node;
    }
}
