// The sound library's commands called as the interpreter calls them, for the tests that drive the
// library through its commands.
#pragma once

#include "core/attrs.h"
#include "core/plugins/pluginapi.h"
#include "core/plugins/pluginmgr.h"
#include "media/sound/soundlib.h"
#include "platform/os/ksos.h"

#include "../../core/attribute_command.h"
#include "../../vmlib_fixture.h"

#include <string>
#include <utility>
#include <vector>

class SoundCommandTest : public VmLibraryTest {
protected:
    // A machine with the sound library, GetAttribute's rows as "getattribute" and the plugin
    // interface's table, for tests that load plugins; CloseSound frees it all.
    void OpenSound() {
        ASSERT_EQ(ksos_InitMessageQueue(), 0);
        OpenWith(InitSoundLibrary);
        ASSERT_EQ(Run(InstallAskAttributeRow), 0);
        SetPluginApiTable(GetPluginApi());
    }
    void CloseSound() {
        FreeSoundLibrary(L);
        FreeAttrHandlers();
        FreePluginLibraries(L);
        FreeLoaderChains();
        Close();
        ksos_FreeMessageQueue();
    }

    // A command with number arguments.
    int Command(const char *name, const std::vector<double> &args) {
        return Call(name, [&](vmstateinfo *S) {
            for (double a : args) vm_PushNumber(S, a);
        });
    }
    // LoadSample (or another loading command) of id from file.
    int Load(double id, const std::string &file, const char *command = "LoadSample") {
        return Call(command, [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_PushString(S, file.c_str());
        });
    }
    // PlaySample(id, {field = value, ...}).
    int PlayWith(double id, const std::vector<std::pair<const char *, double>> &fields) {
        return Call("PlaySample", [&](vmstateinfo *S) {
            vm_PushNumber(S, id);
            vm_NewTable(S);
            for (const auto &f : fields) {
                vm_PushString(S, f.first);
                vm_PushNumber(S, f.second);
                vm_SetTable(S, -3);
            }
        });
    }
};
