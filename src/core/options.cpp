// The option table and the command-line tokeniser.
//
// The command line is read word by word from argv: a quote or blank inside an argument stays part
// of that argument and can never start another option.
#include "core/runtime.h"

#include "vm/vm_errcodes.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const char *const KS_OPTION_SWITCH = "1";

const optioninfo OptionTable[] = {
    {"WINDOW", 1, 0},          {"BORDERLESS", 2, 0},     {"SIZEABLE", 3, 0},
    {"FIXED", 15, 0},          {"NOHIDE", 26, 0},        {"DISABLEBLANKER", 76, 0},
    {"ALLDISPLAYS", 83, 0},    {"OVERRIDEPLACEMENT", 92, 0}, {"MAXIMIZED", 96, 0},
    {"WINWIDTH", 101, 1},      {"WINHEIGHT", 102, 1},    {"NATIVEUNITS", 104, 0},
    {"NOLIVERESIZE", 105, 0},  {"ALWAYSONTOP", 106, 0},  {"FULLSCREEN", 22, 0},
    {"FULLSCREENSCALE", 98, 0}, {"AUTOFULLSCREEN", 124, 0}, {"LAYERFULLSCREEN", 125, 0},
    {"FAKEFULLSCREEN", 29, 0}, {"MODEREQUESTER", 80, 0}, {"ASKDISPLAYMODE", 81, 0},
    {"SCRWIDTH", 27, 1},       {"SCRHEIGHT", 28, 1},     {"SCRDEPTH", 9, 1},
    {"MONITOR", 82, 1},        {"HIDEPOINTER", 30, 0},   {"NOMODESWITCH", 31, 0},
    {"SCALESWITCH", 116, 0},   {"NOSCALESWITCH", 117, 0}, {"BACKFILL", 4, 1},
    {"STARTCOLOR", 7, 1},      {"ENDCOLOR", 8, 1},       {"BRUSHFILE", 13, 1},
    {"BRUSH", 6, 1},           {"SCALEPICTURE", 18, 0},  {"PICXPOS", 19, 1},
    {"PICYPOS", 20, 1},        {"PICTRANS", 21, 1},      {"HIDETITLEBAR", 5, 0},
    {"AUTOSCALE", 36, 0},      {"LAYERSCALE", 40, 0},    {"SYSTEMSCALE", 107, 0},
    {"SCALEFACTOR", 108, 1},   {"SCALEWIDTH", 37, 1},    {"SCALEHEIGHT", 38, 1},
    {"SMOOTHSCALE", 39, 0},    {"NOSMOOTHSCALE", 119, 0}, {"KEEPPROPORTIONS", 62, 0},
    {"NOKEEPPROPORTIONS", 118, 0}, {"FITSCALE", 63, 0},  {"NOSCALEENGINE", 103, 0},
    {"NOSOUND", 16, 0},        {"FORCESOUND", 111, 0},   {"NUMCHANNELS", 89, 1},
    {"REQUIREPLUGINS", 75, 1}, {"REQUIRETAGS", 87, 1},   {"SKIPPLUGINS", 68, 1},
    {"GLOBALPLUGINS", 115, 0}, {"DEBUGDEVICE", 33, 1},   {"DEBUGOUTPUT", 88, 0},
    {"FORCEFLUSH", 90, 0},     {"NODEBUG", 95, 0},       {"PRINTERROR", 112, 0},
    {"FORMATERROR", 113, 0},   {"HELP", 91, 0},          {"QUIET", 11, 0},
    {"ENCODING", 97, 1},       {"TEMPDIR", 79, 1},       {"NOCHDIR", 93, 0},
    {"SETCONSTANTS", 99, 1},   {"SOFTWARERENDERER", 120, 0}, {"VSYNC", 121, 0},
    {"USEQUARTZ", 25, 0},      {"SOFTTIMER", 71, 0},     {nullptr, 0, 0},
};

const optioninfo *FindOption(const char *name, size_t len) {
    for (const optioninfo *o = OptionTable; o->name; o++)
        if (strlen(o->name) == len && strncasecmp(o->name, name, len) == 0) return o;
    return nullptr;
}

static char *CopyText(const char *s, size_t n) {
    char *p = static_cast<char *>(malloc(n + 1));
    if (p) {
        memcpy(p, s, n);
        p[n] = 0;
    }
    return p;
}

// Appends a script argument; returns the node or NULL when out of memory.
static scriptarginfo *AddScriptArgument(clargsinfo *args, const char *name, size_t len) {
    auto *node = static_cast<scriptarginfo *>(calloc(1, sizeof(scriptarginfo)));
    if (!node) return nullptr;
    node->name = CopyText(name, len);
    if (!node->name) {
        free(node);
        return nullptr;
    }
    scriptarginfo **tail = &args->scriptargs;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return node;
}

void FreeScriptArguments(clargsinfo *args) {
    while (scriptarginfo *n = args->scriptargs) {
        args->scriptargs = n->next;
        free(n->name);
        free(n->value);
        free(n);
    }
}

int ParseCommandLine(int argc, char **argv, optionvalues *values, clargsinfo *args) {
    const optioninfo *waiting = nullptr;   // option that waits for its argument
    scriptarginfo *unknown = nullptr;      // unknown option that waits for its value
    bool havePath = values->value[0] != nullptr;

    auto takeWord = [&](const char *word) -> int {
        if (waiting) {
            values->value[waiting->id] = word;
            waiting = nullptr;
        } else if (unknown) {
            unknown->value = CopyText(word, strlen(word));
            if (!unknown->value) return ERR_MEM;
            unknown = nullptr;
        } else {
            if (havePath) return ERR_ARGS;
            values->value[0] = word;
            havePath = true;
        }
        return 0;
    };

    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (word[0] != '-') {
            if (int err = takeWord(word)) return err;
            continue;
        }
        if (waiting) return ERR_ARGS;
        const char *name = word + 1;
        size_t len = 0;
        while (isalnum(static_cast<unsigned char>(name[len])) || name[len] == '_') len++;
        // The character that ends the name is dropped; what follows it is the next word.
        const char *rest = name[len] ? name + len + 1 : nullptr;
        if (const optioninfo *o = FindOption(name, len)) {
            unknown = nullptr;
            if (o->takesargument)
                waiting = o;
            else
                values->value[o->id] = KS_OPTION_SWITCH;
        } else {
            unknown = AddScriptArgument(args, name, len);
            if (!unknown) return ERR_MEM;
        }
        if (rest && *rest)
            if (int err = takeWord(rest)) return err;
    }
    return waiting ? ERR_ARGS : 0;
}
