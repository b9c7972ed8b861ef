// Layer tests that call the layer commands and build option tables from a short literal
// ({name = "blur", args = {1, 2}}: list items are keyed from 0, as the runtime's tables are).
#pragma once

#include "display/layers/layerstyle.h"
#include "layer_fixture.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

// Pushes the value of a table literal; false on a syntax error.
inline bool PushLiteral(vmstateinfo *S, const char *&p) {
    auto skip = [&] {
        while (std::isspace(static_cast<unsigned char>(*p))) p++;
    };
    skip();
    if (*p == '"') {
        const char *start = ++p;
        while (*p && *p != '"') p++;
        vm_PushString(S, std::string(start, p).c_str());
        if (*p) p++;
        return true;
    }
    if (*p == '{') {
        p++;
        vm_NewTable(S);
        int index = 0;
        for (;;) {
            skip();
            if (*p == '}') {
                p++;
                return true;
            }
            const char *save = p;
            std::string key;
            while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') key += *p++;
            skip();
            if (!key.empty() && !std::isdigit(static_cast<unsigned char>(key[0])) && *p == '=') {
                p++;
                vm_PushString(S, key.c_str());
                if (!PushLiteral(S, p)) return false;
                vm_SetTable(S, -3);
            } else {
                p = save;
                if (!PushLiteral(S, p)) return false;
                vm_RawSetIndex(S, -2, index++);
            }
            skip();
            if (*p == ',') p++;
        }
    }
    char *end = nullptr;
    const double v = (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ? double(std::strtoull(p, &end, 16))
                                                                   : std::strtod(p, &end);
    if (end == p) return false;
    p = end;
    vm_PushNumber(S, v);
    return true;
}

inline void PushLiteral(vmstateinfo *S, const std::string &text) {
    const char *p = text.c_str();
    if (!PushLiteral(S, p)) vm_PushNil(S);
}

class LayerStyleTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        ASSERT_EQ(Run([](vmstateinfo *S) {
                      vm_PushValue(S, VM_GLOBALSINDEX);
                      vm_RegisterLibrary(S, nullptr, LayersCommands(), 0);
                  }),
                  0);
        *LayerStyleCounts() = layerstylecounts{};
        refreshed.clear();
        g_self = this;
        SetLayerRefreshRecorder([](const ksrect &r) { g_self->refreshed.push_back(r); });
    }
    void TearDown() override {
        SetLayerRefreshRecorder(nullptr);
        LayerTest::TearDown();
    }
    // SetLayerStyle(layer, table literal [, layer, table literal ...]).
    int Style(const std::vector<std::pair<double, std::string>> &pairs) {
        return Call("SetLayerStyle", [&](vmstateinfo *S) {
            for (const auto &[layer, table] : pairs) {
                vm_PushNumber(S, layer);
                PushLiteral(S, table);
            }
        });
    }
    int Style(double layer, const std::string &table) { return Style({{layer, table}}); }
    // A command with number arguments.
    int Command(const char *name, std::vector<double> args) {
        return Call(name, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
        });
    }
    // The names of the current BGPic's layers from bottom to top, checked both ways.
    std::string Order() {
        std::string up, down;
        bgpicarrayinfo *b = Target();
        for (ksos_Node *n = b->layers.head; IsLayerNode(n); n = n->succ) up += LayerOfNode(n)->name;
        for (ksos_Node *n = b->layers.tailpred; n && n->pred; n = n->pred)
            down.insert(0, LayerOfNode(n)->name);
        return up == down ? up : up + "/" + down;
    }
    // Layers named "1".."n", 4x4 each, side by side.
    void AddNumbered(int n) {
        for (int i = 1; i <= n; i++)
            ASSERT_EQ(
                Add(2 + i * 5, 2, 4, 4, 0x101010u * uint32_t(i), nullptr, -1, std::to_string(i).c_str()), 0);
    }
    // A field of the table left by GetLayerStyle.
    double Field(const char *key) {
        vm_PushString(L, key);
        vm_GetTable(L, 1);
        const double v = vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
        return v;
    }

    std::vector<ksrect> refreshed;
    static inline LayerStyleTest *g_self = nullptr; // the running test (main thread)
};
