// InKeyStr, the modal line editor.
#include "text/textlib/textlib.h"

#include "vm/vm_errcodes.h"

int Cmd_InKeyStr(vmstateinfo *) { return ERR_UNIMPLCMD; }
