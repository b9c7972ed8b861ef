// The start-up record: what the command line and the configuration file gave, and how the final
// error is reported. Start-up fills it; the registry holds it under "clargs".
#pragma once

#include <cstdint>

// A command-line or configuration word that is not an option, with the word that followed it.
struct scriptarginfo {
    scriptarginfo *next;
    char *name;
    char *value;
};

constexpr int KS_AUDIO_VALUE_DEFAULT = 30;

// The start-up record (registry key "clargs").
struct clargsinfo {
    uint32_t appletflag;   // 1 once the loader has seen a plain applet
    char appletpath[1024]; // the applet to run, made absolute by the loader
    char executablepath[1024];
    char appletgiven[1024];    // the command-line word as given
    char appletfullpath[1024]; // its absolute form
    uint32_t quiet;
    uint32_t nosound;
    uint32_t audiovalue;
    char errortext[2048]; // the final error message, formatted by shutdown
    scriptarginfo *scriptargs;
    uint32_t preprocessorflag;
    uint32_t alldisplays;
    int32_t channels;
    uint32_t forcesound;
    // How the final error is reported.
    uint32_t debugdevice;
    uint32_t printerror;
    uint32_t formaterror;
    uint32_t forceflush;
    // Further option results (the texts are freed by FreeOptionTexts).
    int32_t encoding; // the default string encoding: 1 UTF-8, 0 ISO-8859-1
    uint32_t nochdir;
    uint32_t debugoutput;
    uint32_t nodebug;
    uint32_t overrideplacement;
    char *skipplugins; // SplitBarList forms, or NULL
    char *requireplugins;
    char *requiretags;
    char *setconstants;
};
