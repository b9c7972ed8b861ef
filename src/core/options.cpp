// The option table, the command-line tokeniser, the configuration file, the evaluation of the
// options and the SETCONSTANTS list.
//
// The command line is read word by word from argv: a quote or blank inside an argument stays part
// of that argument and can never start another option.
#include "core/options.h"

#include "core/applet/declarations.h"
#include "core/errors/errors.h"
#include "core/files/packed.h"
#include "core/services.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <strings.h>

// Stored in the slot of a switch that is on. A switch that the configuration file turns off gets
// NULL instead, so the pointer and not the text tells the two apart.
const char *const KS_OPTION_SWITCH = "1";

// Each row gives the name, the slot in optionvalues::value and whether an argument follows. Slot 0
// holds the script path, so a real option must not use id 0. The row with a NULL name ends the
// search in FindOption and has to stay last.
const optioninfo OptionTable[] = {
    {"WINDOW", 1, 0},
    {"BORDERLESS", 2, 0},
    {"SIZEABLE", 3, 0},
    {"FIXED", 15, 0},
    {"NOHIDE", 26, 0},
    {"DISABLEBLANKER", 76, 0},
    {"ALLDISPLAYS", 83, 0},
    {"OVERRIDEPLACEMENT", 92, 0},
    {"MAXIMIZED", 96, 0},
    {"WINWIDTH", 101, 1},
    {"WINHEIGHT", 102, 1},
    {"NATIVEUNITS", 104, 0},
    {"NOLIVERESIZE", 105, 0},
    {"ALWAYSONTOP", 106, 0},
    {"FULLSCREEN", 22, 0},
    {"FULLSCREENSCALE", 98, 0},
    {"AUTOFULLSCREEN", 124, 0},
    {"LAYERFULLSCREEN", 125, 0},
    {"FAKEFULLSCREEN", 29, 0},
    {"MODEREQUESTER", 80, 0},
    {"ASKDISPLAYMODE", 81, 0},
    {"SCRWIDTH", 27, 1},
    {"SCRHEIGHT", 28, 1},
    {"SCRDEPTH", 9, 1},
    {"MONITOR", 82, 1},
    {"HIDEPOINTER", 30, 0},
    {"NOMODESWITCH", 31, 0},
    {"SCALESWITCH", 116, 0},
    {"NOSCALESWITCH", 117, 0},
    {"BACKFILL", 4, 1},
    {"STARTCOLOR", 7, 1},
    {"ENDCOLOR", 8, 1},
    {"BRUSHFILE", 13, 1},
    {"BRUSH", 6, 1},
    {"SCALEPICTURE", 18, 0},
    {"PICXPOS", 19, 1},
    {"PICYPOS", 20, 1},
    {"PICTRANS", 21, 1},
    {"HIDETITLEBAR", 5, 0},
    {"AUTOSCALE", 36, 0},
    {"LAYERSCALE", 40, 0},
    {"SYSTEMSCALE", 107, 0},
    {"SCALEFACTOR", 108, 1},
    {"SCALEWIDTH", 37, 1},
    {"SCALEHEIGHT", 38, 1},
    {"SMOOTHSCALE", 39, 0},
    {"NOSMOOTHSCALE", 119, 0},
    {"KEEPPROPORTIONS", 62, 0},
    {"NOKEEPPROPORTIONS", 118, 0},
    {"FITSCALE", 63, 0},
    {"NOSCALEENGINE", 103, 0},
    {"NOSOUND", 16, 0},
    {"FORCESOUND", 111, 0},
    {"NUMCHANNELS", 89, 1},
    {"REQUIREPLUGINS", 75, 1},
    {"REQUIRETAGS", 87, 1},
    {"SKIPPLUGINS", 68, 1},
    {"GLOBALPLUGINS", 115, 0},
    {"DEBUGDEVICE", 33, 1},
    {"DEBUGOUTPUT", 88, 0},
    {"FORCEFLUSH", 90, 0},
    {"NODEBUG", 95, 0},
    {"PRINTERROR", 112, 0},
    {"FORMATERROR", 113, 0},
    {"HELP", 91, 0},
    {"QUIET", 11, 0},
    {"ENCODING", 97, 1},
    {"TEMPDIR", 79, 1},
    {"NOCHDIR", 93, 0},
    {"SETCONSTANTS", 99, 1},
    {"SOFTWARERENDERER", 120, 0},
    {"VSYNC", 121, 0},
    {"USEQUARTZ", 25, 0},
    {"SOFTTIMER", 71, 0},
    {nullptr, 0, 0},
};

// The name need not be terminated, because both parsers pass a piece of a longer word. Comparing
// the lengths first keeps "WIN" from matching "WINDOW" and BRUSH apart from BRUSHFILE; letter case
// is ignored.
const optioninfo *FindOption(const char *name, size_t len) {
    for (const optioninfo *o = OptionTable; o->name; o++)
        if (strlen(o->name) == len && strncasecmp(o->name, name, len) == 0) return o;
    return nullptr;
}

// Copies exactly n bytes and adds the terminator, so s may point into the middle of a text. The
// memory comes from malloc because FreeScriptArguments releases it with free.
static char *CopyText(const char *s, size_t n) {
    char *p = static_cast<char *>(malloc(n + 1));
    if (p) {
        memcpy(p, s, n);
        p[n] = 0;
    }
    return p;
}

// Where the next script argument goes: found once per source, so that appending stays linear.
static scriptarginfo **ScriptArgumentsEnd(clargsinfo *args) {
    // The tail is the address of a link, either the list head or the last node's next, so an empty
    // list needs no special case and a second source appends behind the first.
    scriptarginfo **tail = &args->scriptargs;
    while (*tail) tail = &(*tail)->next;
    return tail;
}

// Appends a script argument at *tail and moves the tail behind it; returns the node or NULL when
// out of memory.
static scriptarginfo *AddScriptArgument(scriptarginfo **&tail, const char *name, size_t len) {
    // calloc leaves value and next NULL: the node is a proper list end as soon as it is linked,
    // and an option that gets no value keeps NULL there.
    auto *node = static_cast<scriptarginfo *>(calloc(1, sizeof(scriptarginfo)));
    if (!node) return nullptr;
    node->name = CopyText(name, len);
    // The node is not linked yet at this point, so it has to be freed here; FreeScriptArguments
    // could not reach it.
    if (!node->name) {
        free(node);
        return nullptr;
    }
    *tail = node;
    tail = &node->next;
    return node;
}

// Unlinks each node before freeing it, which leaves the head NULL, so a second call does nothing.
// A tail pointer obtained earlier may point into a freed node and must be fetched again.
void FreeScriptArguments(clargsinfo *args) {
    while (scriptarginfo *n = args->scriptargs) {
        args->scriptargs = n->next;
        free(n->name);
        free(n->value);
        free(n);
    }
}

// Known options and the script path are stored as pointers into argv, which must therefore outlive
// values; unknown options go to the script argument list as copies. On an error, what was parsed
// before it stays stored, and the caller still has to free the list.
int ParseCommandLine(int argc, char **argv, optionvalues *values, clargsinfo *args) {
    const optioninfo *waiting = nullptr; // option that waits for its argument
    scriptarginfo *unknown = nullptr;    // unknown option that waits for its value
    scriptarginfo **tail = ScriptArgumentsEnd(args);
    // A path that is already in slot 0 counts as given, so one more bare word on the command line
    // is then an error rather than a replacement.
    bool havePath = values->value[0] != nullptr;

    // A word goes to the known option that waits for its argument, else to the last unknown
    // option, else it becomes the script path. In "-foo start.ks" the file name thus becomes the
    // value of foo and no path is set.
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
        // A separate word that starts with '-' cannot be an option's argument. A negative number
        // has to be joined to the name: "-picxpos=-5" gives the name "picxpos", drops the '=' and
        // hands "-5" straight to takeWord.
        if (waiting) return ERR_ARGS;
        const char *name = word + 1;
        size_t len = 0;
        while (isalnum(static_cast<unsigned char>(name[len])) || name[len] == '_') len++;
        // The character that ends the name is dropped; what follows it is the next word.
        const char *rest = name[len] ? name + len + 1 : nullptr;
        if (const optioninfo *o = FindOption(name, len)) {
            // A known option ends the wait of an unknown one before it, whose value then stays
            // NULL. In "-foo -quiet start.ks" the file name is therefore the script path.
            unknown = nullptr;
            if (o->takesargument)
                waiting = o;
            else
                values->value[o->id] = KS_OPTION_SWITCH;
        } else {
            // Replaces an earlier unknown option that is still waiting, so two unknown options in
            // a row leave the first without a value.
            unknown = AddScriptArgument(tail, name, len);
            if (!unknown) return ERR_MEM;
        }
        // With "-winwidth=" nothing follows the separator, so the option keeps waiting and takes
        // the next argument. After a switch the rest has no option to go to: "-window=start.ks"
        // sets the switch and takes start.ks as the path.
        if (rest && *rest)
            if (int err = takeWord(rest)) return err;
    }
    // A known option without its argument is an error, while an unknown one at the end is accepted
    // without a value.
    return waiting ? ERR_ARGS : 0;
}

// ---- Defaults ----

void SetOptionDefaults(clargsinfo *args, appletinfo *applet) {
    cldisplayinfo &d = applet->cldisplay;
    // Has to run before EvaluateOptions, which only sets or clears single flag bits, writes the
    // fields whose options are given and takes a mode other than 0 as already requested. The
    // defaults below must follow the memset, or it would wipe them.
    memset(&d, 0, sizeof d);
    d.scalefactor = 1.0;
    d.scrwidth = d.scrheight = d.scrdepth = -1;
    InitBackfillStyle(&d.backfill);
    args->audiovalue = KS_AUDIO_VALUE_DEFAULT;
    args->encoding = KSOS_ENCODING_UTF8;
}

// ---- Configuration file ----

std::string ConfigFilePath(const char *appletpath, const char *executablepath, bool linked) {
    std::string path;
    // A linked program looks in the resources folder under its own name: for "/opt/bin/game" the
    // file is "game.ini" in that folder. Otherwise the file lies beside the applet.
    if (linked) {
        char dir[1024];
        ksos_GetResourcesDir(dir, sizeof dir, 0);
        const char *slash = strrchr(executablepath, '/');
        path = dir;
        if (!path.empty() && path.back() != '/') path += '/';
        path += slash ? slash + 1 : executablepath;
    } else {
        path = appletpath;
    }
    // Only the file name's extension counts: a '.' in a folder name is left alone.
    size_t nameStart = path.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    size_t dot = path.rfind('.');
    // For "/data/v1.2/start" the name begins at 11 and the last dot is at 8, so nothing is cut and
    // the result is "/data/v1.2/start.ini". "/data/start.ksa" loses its extension and becomes
    // "/data/start.ini".
    if (dot != std::string::npos && dot >= nameStart) path.erase(dot);
    return path + ".ini";
}

namespace {
// Line ends are left out on purpose: skipping blanks around '=' must not run into the next line,
// so "key=" with nothing behind it yields an empty value.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A switch of the configuration file is on for "true", "yes", "on" or a non-zero number.
bool ConfigSwitchOn(const char *value) {
    if (strcasecmp(value, "true") == 0 || strcasecmp(value, "yes") == 0 || strcasecmp(value, "on") == 0)
        return true;
    // Text that ParseNumber rejects turns the switch off; it is not reported as a syntax error.
    int used, err;
    double v = ParseNumber(value, &used, &err);
    return err == 0 && v != 0;
}

// For an option in the table the slot keeps the value pointer itself, so the text must live as
// long as values. A switch that is off writes NULL and so takes back an earlier setting of the
// same switch.
int StoreConfigValue(const char *key, size_t keylen, const char *value, optionvalues *values,
                     scriptarginfo **&tail) {
    if (const optioninfo *o = FindOption(key, keylen)) {
        if (o->takesargument)
            values->value[o->id] = value;
        else
            values->value[o->id] = ConfigSwitchOn(value) ? KS_OPTION_SWITCH : nullptr;
        return 0;
    }
    // Keys outside the table become script arguments. There is no check for duplicates, so a key
    // that occurs twice yields two nodes in file order.
    scriptarginfo *node = AddScriptArgument(tail, key, keylen);
    if (!node) return ERR_MEM;
    node->value = CopyText(value, strlen(value));
    // If copying the value fails, the node is already in the list and FreeScriptArguments releases
    // it together with its name.
    return node->value ? 0 : ERR_MEM;
}
} // namespace

// Works in place: the end of each value is overwritten with a terminator and the slots point into
// the text, so the buffer must be writable and outlive values. Parsing stops at the first error
// and keeps the entries stored before it.
int ParseConfigText(char *text, optionvalues *values, clargsinfo *args) {
    char *p = text;
    scriptarginfo **tail = ScriptArgumentsEnd(args);
    for (;;) {
        // Checked once per entry or skipped line, so that a long file can be interrupted.
        if (ksos_CheckBreak()) return ERR_USERABORT;
        while (IsBlank(*p) || *p == '\r' || *p == '\n') p++;
        if (!*p) return 0;
        // Section headers are skipped just like comments. Keys of different sections thus share
        // one name space, and for an option that takes an argument the later line wins.
        if (*p == '#' || *p == '[') {
            while (*p && *p != '\n') p++;
            continue;
        }
        if (!isalpha(static_cast<unsigned char>(*p))) return ERR_INISYNTAX;
        const char *key = p;
        while (isalnum(static_cast<unsigned char>(*p)) || *p == '_') p++;
        size_t keylen = static_cast<size_t>(p - key);
        if (keylen > 127) return ERR_INISYNTAX;
        while (IsBlank(*p)) p++;
        // The blanks skipped before this do not include line ends, so the '=' has to stand on the
        // same line as its key.
        if (*p != '=') return ERR_INISYNTAX;
        p++;
        while (IsBlank(*p)) p++;

        char *value = p;
        char *valueEnd;
        // Quotes keep blanks at either end of the value. The next '"' closes it, as there is no
        // escape for a quote inside, and it must come before the line ends; after it only blanks
        // and a carriage return may follow.
        if (*p == '"') {
            value = ++p;
            while (*p && *p != '"' && *p != '\n') p++;
            if (*p != '"') return ERR_INISYNTAX;
            // The end stays on the closing quote, which the terminator replaces below, while p
            // moves on behind it.
            valueEnd = p++;
            while (IsBlank(*p) || *p == '\r') p++;
            if (*p && *p != '\n') return ERR_INISYNTAX;
        } else {
            while (*p && *p != '\n') p++;
            valueEnd = p;
            while (valueEnd > value && (IsBlank(valueEnd[-1]) || valueEnd[-1] == '\r')) valueEnd--;
        }
        if (*p) p++; // past the line feed, before the value's end is written over
        *valueEnd = 0;
        if (int err = StoreConfigValue(key, keylen, value, values, tail)) return err;
    }
}

int ReadConfigFile(const char *path, optionvalues *values, clargsinfo *args) {
    char native[1024];
    fileexamineinfo found;
    // A configuration file is optional: if the path cannot be converted or nothing is found there,
    // the result is 0 and values stays as it was.
    if (!ksos_NativePath(path, native, sizeof native, 1) || ksos_ExamineName(native, &found) != 0) return 0;
    char *text;
    size_t length;
    if (int err = ReadTextFile(path, &text, &length, KS_MAX_CONFIG_SIZE)) return err;
    // The copy belongs to values because its slots will point into it. Reading a second file into
    // the same values would free the text that the first file's slots still use. The nothrow form
    // makes the NULL check below meaningful.
    values->configtext.reset(new (std::nothrow) char[length + 1]);
    if (!values->configtext) {
        ksos_FreeMem(text);
        return ERR_MEM;
    }
    // Copies length + 1 bytes, so the terminator comes along; ParseConfigText relies on it to find
    // the end.
    memcpy(values->configtext.get(), text, length + 1);
    ksos_FreeMem(text);
    return ParseConfigText(values->configtext.get(), values, args);
}

// ---- Evaluation ----

namespace {
// The second field is a bit position in kStyleSwitches but a plain mode number in kModeRequests,
// so only the former may go through Bit.
struct flagbit {
    uint32_t option;
    uint32_t bit;
};

// Window style switches and the display style bit each sets.
constexpr flagbit kStyleSwitches[] = {
    {OPT_BORDERLESS, 0},       {OPT_SIZEABLE, 1},   {OPT_FIXED, 2},         {OPT_NOMODESWITCH, 3},
    {OPT_HIDEPOINTER, 4},      {OPT_NOHIDE, 5},     {OPT_SMOOTHSCALE, 7},   {OPT_USEQUARTZ, 13},
    {OPT_KEEPPROPORTIONS, 15}, {OPT_FITSCALE, 16},  {OPT_NOLIVERESIZE, 17}, {OPT_ALWAYSONTOP, 22},
    {OPT_DISABLEBLANKER, 24},  {OPT_MAXIMIZED, 28}, {OPT_NATIVEUNITS, 31},
};

// Mode requests in the order in which they are checked; only one may be given.
constexpr flagbit kModeRequests[] = {
    {OPT_WINDOW, 1},         {OPT_FULLSCREEN, 2},      {OPT_FULLSCREENSCALE, 7},
    {OPT_FAKEFULLSCREEN, 6}, {OPT_MODEREQUESTER, 4},   {OPT_ASKDISPLAYMODE, 3},
    {OPT_SYSTEMSCALE, 8},    {OPT_AUTOFULLSCREEN, 10}, {OPT_LAYERFULLSCREEN, 11},
};

// The shifted 1 is unsigned so that position 31, which NATIVEUNITS uses, is well defined; n must
// stay below 32.
constexpr uint32_t Bit(uint32_t n) { return 1u << n; }

// A number option; with percent, a trailing '%' stores the value negative. A value outside the
// 32-bit range is no valid option argument.
int OptionInteger(const char *text, bool percent, int32_t *out) {
    int used, err;
    double v = ParseNumber(text, &used, &err);
    if (err) return err;
    // For "50%" the number takes two characters, text[2] is the '%' and -50 is stored, which lets
    // one field hold either an absolute size or a percentage.
    if (percent && text[used] == '%') v = -v;
    int64_t i;
    if (!DoubleToInteger(v, INT32_MIN, INT32_MAX, &i)) return ERR_CONSOLEARG;
    *out = static_cast<int32_t>(i);
    return 0;
}

// A colour: any 32-bit pattern, given unsigned or as a negative number (-1 for none).
int OptionColour(const char *text, uint32_t *out) {
    int used, err;
    double v = ParseNumber(text, &used, &err);
    if (err) return err;
    int64_t i;
    // The range spans both the signed and the unsigned 32-bit values, hence the 64-bit result. The
    // cast afterwards wraps negative numbers, so "-1" becomes 0xFFFFFFFF.
    if (!DoubleToInteger(v, INT32_MIN, UINT32_MAX, &i)) return ERR_CONSOLEARG;
    *out = static_cast<uint32_t>(i);
    return 0;
}

// The two ways of scaling exclude each other, so giving both is an error instead of one silently
// winning.
int EvaluateScaling(const optionvalues &v, cldisplayinfo &d) {
    bool autoscale = v.given(OPT_AUTOSCALE), layerscale = v.given(OPT_LAYERSCALE);
    if (autoscale && layerscale) return ERR_CONSOLEARG;
    if (autoscale) d.styleflags |= Bit(6);
    if (layerscale) d.styleflags |= Bit(8);
    return 0;
}

int EvaluateScaleSize(const optionvalues &v, cldisplayinfo &d) {
    // Without a scaling option the size options are not even parsed, so a malformed number in them
    // goes unnoticed.
    if (!v.given(OPT_AUTOSCALE) && !v.given(OPT_LAYERSCALE)) return 0;
    // The factor takes precedence: if it is given, width and height are not read.
    if (v.given(OPT_SCALEFACTOR)) {
        int used, err;
        double f = ParseNumber(v.value[OPT_SCALEFACTOR], &used, &err);
        if (err) return err;
        if (!std::isfinite(f)) return ERR_CONSOLEARG;
        d.scalefactor = f;
        return 0;
    }
    if (v.given(OPT_SCALEWIDTH))
        if (int err = OptionInteger(v.value[OPT_SCALEWIDTH], true, &d.scalewidth)) return err;
    if (v.given(OPT_SCALEHEIGHT))
        if (int err = OptionInteger(v.value[OPT_SCALEHEIGHT], true, &d.scaleheight)) return err;
    return 0;
}

// Leaves type unchanged when the name is unknown. RAINBOW and GRADIENT are two names for the same
// type.
int BackfillType(const char *name, int32_t *type) {
    if (strcasecmp(name, "COLOR") == 0)
        *type = 1;
    else if (strcasecmp(name, "RAINBOW") == 0 || strcasecmp(name, "GRADIENT") == 0)
        *type = 2;
    else if (strcasecmp(name, "TEXTURE") == 0)
        *type = 3;
    else if (strcasecmp(name, "PICTURE") == 0)
        *type = 4;
    else
        return ERR_BACKFILL;
    return 0;
}

int EvaluateBackfill(const optionvalues &v, ksos_backfillstyle &b) {
    if (v.given(OPT_HIDETITLEBAR)) b.hidetitlebar = 1;
    // Hiding the title bar works without a backfill; the remaining options here are ignored unless
    // BACKFILL is given.
    if (!v.given(OPT_BACKFILL)) return 0;
    if (int err = BackfillType(v.value[OPT_BACKFILL], &b.type)) return err;
    if (v.given(OPT_STARTCOLOR))
        if (int err = OptionColour(v.value[OPT_STARTCOLOR], &b.startcolor)) return err;
    if (v.given(OPT_ENDCOLOR))
        if (int err = OptionColour(v.value[OPT_ENDCOLOR], &b.endcolor)) return err;
    if (v.given(OPT_BRUSHFILE)) {
        const char *file = v.value[OPT_BRUSHFILE];
        // A name as long as the buffer is refused as well, because strcpy below also writes the
        // terminator.
        if (strlen(file) >= sizeof b.brushfile) return ERR_CONSOLEARG;
        strcpy(b.brushfile, file);
    }
    if (v.given(OPT_BRUSH))
        if (int err = OptionInteger(v.value[OPT_BRUSH], false, &b.brush)) return err;
    if (v.given(OPT_SCALEPICTURE)) b.scalepicture = 1;
    if (v.given(OPT_PICXPOS))
        if (int err = OptionInteger(v.value[OPT_PICXPOS], false, &b.x)) return err;
    if (v.given(OPT_PICYPOS))
        if (int err = OptionInteger(v.value[OPT_PICYPOS], false, &b.y)) return err;
    if (v.given(OPT_PICTRANS))
        if (int err = OptionColour(v.value[OPT_PICTRANS], &b.transcolor)) return err;

    // These checks run after the values are converted, so a malformed number is reported before a
    // missing option. A colour needs its start colour, a gradient both colours, a texture or
    // picture either a brush number or a file; naming both sources is wrong for any type.
    bool brush = v.given(OPT_BRUSH), file = v.given(OPT_BRUSHFILE);
    bool start = v.given(OPT_STARTCOLOR), end = v.given(OPT_ENDCOLOR);
    if (brush && file) return ERR_BACKFILL;
    if (b.type == 1 && !start) return ERR_BACKFILL;
    if (b.type == 2 && (!start || !end)) return ERR_BACKFILL;
    if ((b.type == 3 || b.type == 4) && !brush && !file) return ERR_BACKFILL;
    return 0;
}

int KeepList(const optionvalues &v, uint32_t id, char **out) {
    if (!v.given(id)) return 0;
    *out = SplitBarList(v.value[id]);
    return *out ? 0 : ERR_MEM;
}

// The copy makes args independent of argv and the configuration text. It comes from ksos_AllocMem
// because FreeOptionTexts hands it to ksos_FreeMem; out stays unchanged if the option is not
// given.
int KeepText(const optionvalues &v, uint32_t id, char **out) {
    if (!v.given(id)) return 0;
    size_t n = strlen(v.value[id]);
    *out = static_cast<char *>(ksos_AllocMem(n + 1, 0));
    if (!*out) return ERR_MEM;
    memcpy(*out, v.value[id], n + 1);
    return 0;
}
} // namespace

// Expects the fields prepared by SetOptionDefaults. It returns at the first error without undoing
// anything, so texts already kept in args still have to be released with FreeOptionTexts.
int EvaluateOptions(const optionvalues &v, clargsinfo *args, appletinfo *applet) {
    cldisplayinfo &d = applet->cldisplay;

    if (v.given(OPT_ENCODING)) {
        const char *e = v.value[OPT_ENCODING];
        if (strcasecmp(e, "utf8") == 0)
            args->encoding = KSOS_ENCODING_UTF8;
        else if (strcasecmp(e, "iso8859_1") == 0)
            args->encoding = KSOS_ENCODING_ISO8859_1;
        else
            return ERR_BADENCODING;
    }

    for (const flagbit &f : kStyleSwitches)
        if (v.given(f.option)) d.styleflags |= Bit(f.bit);
    if (v.given(OPT_SCALESWITCH)) d.moreflags |= Bit(1);
    // The negative switches come after the positive ones so that they win. With both given,
    // moreflags goes from bit 1 to bits 1 and 2, and then bit 1 is cleared, which leaves only bit
    // 2 of the pair.
    if (v.given(OPT_NOSCALESWITCH)) d.moreflags = (d.moreflags | Bit(2)) & ~Bit(1);
    // Must follow the loop over kStyleSwitches, which may have set the bit that is cleared here.
    // The separate bit in moreflags keeps an explicit "no" distinct from an option that was not
    // given.
    if (v.given(OPT_NOKEEPPROPORTIONS)) {
        d.moreflags |= Bit(3);
        d.styleflags &= ~Bit(15);
    }
    if (v.given(OPT_NOSMOOTHSCALE)) {
        d.moreflags |= Bit(4);
        d.styleflags &= ~Bit(7);
    }
    if (v.given(OPT_SOFTWARERENDERER)) d.moreflags |= Bit(5);
    if (v.given(OPT_VSYNC)) d.moreflags |= Bit(6);

    if (v.given(OPT_WINWIDTH))
        if (int err = OptionInteger(v.value[OPT_WINWIDTH], true, &d.restorewidth)) return err;
    if (v.given(OPT_WINHEIGHT))
        if (int err = OptionInteger(v.value[OPT_WINHEIGHT], true, &d.restoreheight)) return err;
    if (int err = EvaluateScaling(v, d)) return err;
    if (v.given(OPT_NOSCALEENGINE)) d.styleflags |= Bit(30);
    args->alldisplays = v.given(OPT_ALLDISPLAYS);
    if (int err = EvaluateScaleSize(v, d)) return err;
    if (v.given(OPT_SCRDEPTH))
        if (int err = OptionInteger(v.value[OPT_SCRDEPTH], false, &d.scrdepth)) return err;
    if (v.given(OPT_SCRWIDTH))
        if (int err = OptionInteger(v.value[OPT_SCRWIDTH], false, &d.scrwidth)) return err;
    if (v.given(OPT_SCRHEIGHT))
        if (int err = OptionInteger(v.value[OPT_SCRHEIGHT], false, &d.scrheight)) return err;
    if (v.given(OPT_MONITOR)) {
        int32_t monitor;
        if (int err = OptionInteger(v.value[OPT_MONITOR], false, &monitor)) return err;
        // Monitors are counted from 1 on the command line and from 0 in the record, so "1" is
        // stored as 0.
        if (monitor < 1) return ERR_MONITORRANGE;
        d.monitor = monitor - 1;
    }
    if (int err = EvaluateBackfill(v, d.backfill)) return err;

    args->quiet = v.given(OPT_QUIET);
    args->nosound = v.given(OPT_NOSOUND);
    args->forcesound = v.given(OPT_FORCESOUND);
    if (v.given(OPT_NUMCHANNELS)) {
        if (int err = OptionInteger(v.value[OPT_NUMCHANNELS], false, &args->channels)) return err;
        if (args->channels < 1) return ERR_CONSOLEARG;
    }
    if (v.given(OPT_TEMPDIR)) {
        // A folder name that does not fit the temporary-folder buffer would be cut to another one.
        if (strlen(v.value[OPT_TEMPDIR]) >= KSOS_PATH_MAX) return ERR_CONSOLEARG;
        // Takes effect at once and is not taken back if a later option turns out to be invalid.
        ksos_SetTempDir(v.value[OPT_TEMPDIR]);
    }
    args->nochdir = v.given(OPT_NOCHDIR);
    if (int err = KeepList(v, OPT_SKIPPLUGINS, &args->skipplugins)) return err;
    if (int err = KeepList(v, OPT_REQUIREPLUGINS, &args->requireplugins)) return err;
    if (int err = KeepText(v, OPT_REQUIRETAGS, &args->requiretags)) return err;
    if (int err = KeepText(v, OPT_SETCONSTANTS, &args->setconstants)) return err;
    // The platform's debug-device hook has nothing to do here.
    args->debugdevice = v.given(OPT_DEBUGDEVICE);
    args->debugoutput = v.given(OPT_DEBUGOUTPUT);
    args->nodebug = v.given(OPT_NODEBUG);
    args->forceflush = v.given(OPT_FORCEFLUSH);
    ksos_SetConsoleForceFlush(args->forceflush);
    args->overrideplacement = v.given(OPT_OVERRIDEPLACEMENT);
    args->printerror = v.given(OPT_PRINTERROR);
    args->formaterror = v.given(OPT_FORMATERROR);

    for (const flagbit &m : kModeRequests) {
        if (!v.given(m.option)) continue;
        // The mode numbers in the table are all above 0, so a mode other than 0 means that an
        // earlier row matched: WINDOW together with FULLSCREEN fails here. Repeating the same
        // option does no harm, as it fills one slot.
        if (d.mode != 0) return ERR_CONSOLEARG;
        d.mode = static_cast<int32_t>(m.bit);
    }
    return 0;
}

// Covers the four texts made by KeepList and KeepText and clears the pointers, so that no freed
// text stays reachable. Script arguments come from malloc and have their own FreeScriptArguments.
void FreeOptionTexts(clargsinfo *args) {
    for (char **text : {&args->skipplugins, &args->requireplugins, &args->requiretags, &args->setconstants}) {
        ksos_FreeMem(*text);
        *text = nullptr;
    }
}

// ---- The applet's quiet flag ----

int AppletQuietFlag(const char *path) {
    // A file that cannot be opened, is too short or fails to unpack counts as not quiet; the
    // caller is not told about the failure.
    FILE *f = ksos_FOpenRegular(path, 0);
    if (!f) return 0;
    unsigned char head[16384];
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    if (n < 10) return 0;
    // For a packed applet the unpacked beginning replaces both head and n, so the checks below
    // work the same way for both forms.
    if (memcmp(head, PACKTAG_APPLET, 4) == 0) {
        int64_t unpacked = 0;
        if (DecompressPackedFile(PACKTAG_APPLET, path, 0, nullptr, nullptr, head, 1024, &unpacked, nullptr))
            return 0;
        n = size_t(unpacked);
    }
    if (memcmp(head, "KSA", 4) == 0) {
        // Section 36 (the option word, big-endian) right after the version section.
        if (n < 12 || head[5] <= 8 || head[7] != '$') return 0;
        // Put together byte by byte, so the result does not depend on the byte order of the
        // machine. The bytes 0, 0, 1, 0 give 256, the bit tested below, and the result is 1.
        uint32_t word =
            uint32_t(head[8]) << 24 | uint32_t(head[9]) << 16 | uint32_t(head[10]) << 8 | head[11];
        return (word & 256) ? 1 : 0;
    }
    // A script text's @OPTIONS table is not scanned (such a file is refused before it runs).
    return 0;
}

// ---- SETCONSTANTS ----

namespace {
// Both tests are false for the terminator, so a loop over name characters stops at the end of the
// text.
bool NameStart(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '!' || c == '$'; }

// A text in square brackets; "[[" and "]]" stand for one bracket. p points at the opening '['.
int ReadBracketText(const char *&p, std::string *text) {
    // "[a[[b]]c]" yields "a[b]c". On success p stands behind the closing bracket; a single '['
    // inside or a missing ']' is an error.
    for (p++;; p++) {
        if (!*p) return ERR_ARGS;
        if (*p == '[') {
            if (p[1] != '[') return ERR_ARGS;
            *text += '[';
            p++;
        } else if (*p == ']') {
            // Brackets pair up from the left: in "]]]" the first two give one ']' and the third
            // ends the text.
            if (p[1] != ']') {
                p++;
                return 0;
            }
            *text += ']';
            p++;
        } else {
            *text += *p;
        }
    }
}
} // namespace

// Reads entries of the form name=number or name=[text], separated by '|'. "Debug=1|Title=[My
// [[x]]]" gives debug with 1 and title with "My [x]". On an error the entries read so far remain
// in the vector, so callers must check the result before using it.
int ParseSetConstants(const char *text, std::vector<userconstantinfo> *entries) {
    entries->clear();
    const char *p = text;
    for (;;) {
        while (IsBlank(*p)) p++;
        if (!NameStart(*p)) return ERR_ARGS; // also an empty list or nothing after a '|'
        // The name is folded to lower case as it is read, so that "Debug" and "DEBUG" count as the
        // same constant in the duplicate check later.
        userconstantinfo entry{};
        while (NameChar(*p)) entry.name += static_cast<char>(tolower(static_cast<unsigned char>(*p++)));
        if (entry.name.size() > 63) return ERR_ARGS;
        while (IsBlank(*p)) p++;
        if (*p != '=') return ERR_ARGS;
        p++;
        while (IsBlank(*p)) p++;
        if (*p == '[') {
            entry.isstring = true;
            if (int err = ReadBracketText(p, &entry.text)) return err;
        } else {
            int used, err;
            entry.value = ParseNumber(p, &used, &err);
            if (err) return err;
            p += used;
        }
        while (IsBlank(*p)) p++;
        entries->push_back(std::move(entry));
        if (!*p) return 0;
        // After a value only blanks, a '|' or the end may follow. A '|' requires another entry, so
        // a trailing one fails at the name check of the next round.
        if (*p != '|') return ERR_ARGS;
        p++;
    }
}

int DefineStartupConstants(vmstateinfo *, const clargsinfo *args) {
    if (!args->setconstants) return 0;
    std::vector<userconstantinfo> entries;
    if (int err = ParseSetConstants(args->setconstants, &entries)) return err;
    std::set<std::string> defined;
    for (const userconstantinfo &c : entries) {
        // insert reports false in second for a name that is already in the set. Comparing exactly
        // is enough because the parser has already folded the names to lower case.
        if (!defined.insert(c.name).second) {
            SetErrorString(c.name.c_str());
            return ERR_CSTDOUBLEDEF;
        }
    }
    // Registering the entries as user constants (with ERR_CSTDOUBLEDEF for a name that is already
    // a constant of the machine) waits for the machine's constant registry.
    return 0;
}
