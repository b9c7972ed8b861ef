// Directory objects and listings on real folders: ReadDirectory's tables, entry-by-entry reading,
// counting, the iterator, folders carried inside the applet (name trees) and folder monitors.
#include "core/events/callbacks.h"
#include "dos_fixture.h"
#include "services/dos/dosdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

// Exercises directory objects by building small trees in the fixture's temporary folder and
// comparing what the commands report with what was made. The helpers convert result tables on the
// VM stack to C++ containers, so most checks don't depend on the order in which the file system
// lists entries. Later tests replace the real folder with a name tree held in memory, or watch a
// folder and read its changes from the message queue.
class DosDirTest : public DosTest {
protected:
    // Creates one level only, so parents have to be made first, as with "top" before "top/sub".
    void MakeDir(const char *name) { ASSERT_EQ(mkdir(Path(name).c_str(), 0700), 0) << name; }

    // The strings of a table at stack index t from key 0 up to the first non-string.
    std::vector<std::string> List(int t) {
        // The closing empty string is a string too and ends up in the list, which lets tests check
        // that it is there. Setting the top to -2 pops one value.
        std::vector<std::string> items;
        for (int i = 0;; i++) {
            vm_RawGetIndex(L, t, i);
            if (vm_GetType(L, -1) != VMT_STRING) {
                vm_SetTop(L, -2);
                return items;
            }
            items.push_back(vm_ToString(L, -1));
            vm_SetTop(L, -2);
        }
    }
    // Numbers are turned into integer text and other types into "<nil>", so one string comparison
    // covers all of these. The index t has to be counted from the bottom, because the pushed name
    // would shift an index counted from the top.
    std::string Field(int t, const char *name) {
        vm_PushString(L, name);
        vm_GetTable(L, t);
        std::string text = vm_GetType(L, -1) == VMT_STRING   ? vm_ToString(L, -1)
                           : vm_GetType(L, -1) == VMT_NUMBER ? std::to_string(int64_t(vm_ToNumber(L, -1)))
                                                             : "<nil>";
        vm_SetTop(L, -2);
        return text;
    }
    // Every entry name of an open directory, read to its end.
    std::set<std::string> ReadAll(void *handle) {
        std::set<std::string> names;
        // Reading starts at the listing's current position, not at its beginning. A call that
        // succeeds without a result marks the end, and the limit of 100 stops a listing that never
        // ends.
        for (int i = 0; i < 100 && Call("nextdirectoryentry", {handle}) == 0 && results == 1; i++)
            names.insert(Field(1, "name"));
        return names;
    }
    // Makes two new global tables, calls ReadDirectory with them and leaves them at stack indices
    // 1 (files) and 2 (folders), the two counts at 3 and 4.
    int ReadDirectory(const std::string &path, int sort) {
        // Fresh tables are made for each call so that entries of an earlier, longer listing can't
        // remain. As globals they can be fetched again after the command has run.
        for (const char *name : {"files", "dirs"})
            EXPECT_EQ(Run([&](vmstateinfo *S) {
                          vm_PushString(S, name);
                          vm_NewTable(S);
                          vm_SetTable(S, VM_GLOBALSINDEX);
                      }),
                      0);
        const int err = Call("readdirectory", {path}, [&](vmstateinfo *S) {
            Global(S, "files");
            Global(S, "dirs");
            vm_PushNumber(S, sort);
        });
        // After an error the stack isn't arranged, so callers may use indices 1 to 4 only when 0
        // is returned.
        if (err) return err;
        // The number of results is taken before the tables are pushed, as they would be counted as
        // well.
        const int counts = vm_GetTop(L);
        Run([&](vmstateinfo *S) {
            Global(S, "files");
            Global(S, "dirs");
            // Both inserts move the top value to the bottom. From count, count, files, dirs the
            // first gives dirs, count, count, files and the second files, dirs, count, count.
            vm_Insert(S, 1);
            vm_Insert(S, 1);
        });
        EXPECT_EQ(counts, 2);
        return 0;
    }
    static void Global(vmstateinfo *S, const char *name) {
        vm_PushString(S, name);
        vm_GetTable(S, VM_GLOBALSINDEX);
    }
    void *Open(const std::string &path) {
        EXPECT_EQ(Call("opendirectory", {nullptr, path}), 0) << path;
        return results ? vm_ToUserdata(L, 1) : nullptr;
    }
};

TEST_F(DosDirTest, ReadDirectoryFillsBothTablesEndedByTheEmptyString) {
    File("b", "bb");
    File("a", "a");
    MakeDir("c");
    // A link whose target is gone is still an entry.
    ASSERT_EQ(symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);
    ASSERT_EQ(ReadDirectory(dir.path(), 1), 0);
    EXPECT_EQ(List(1), (std::vector<std::string>{"a", "b", "dangling", ""}));
    EXPECT_EQ(List(2), (std::vector<std::string>{"c", ""}));
    // The counts leave out the closing empty string: the list above has four strings for three
    // files.
    EXPECT_EQ(Num(3), 3);
    EXPECT_EQ(Num(4), 1);
    ASSERT_EQ(ReadDirectory(dir.path(), 0), 0);
    std::vector<std::string> files = List(1);
    // Without sorting the order is up to the file system, so the test sorts the names itself. It
    // leaves out the last element to prove that the empty string really came last.
    std::sort(files.begin(), files.end() - 1);
    EXPECT_EQ(files, (std::vector<std::string>{"a", "b", "dangling", ""}));
    EXPECT_EQ(ReadDirectory(Path("none"), 1), ERR_LOCK2);
    EXPECT_EQ(ReadDirectory(Path("a"), 1), ERR_NOTADIR);
    EXPECT_EQ(Call("readdirectory", {dir.path(), 1, 2}), ERR_TABEXPECTED);
}

TEST_F(DosDirTest, EntriesAreReadOneByOneUntilTheEndAndAgainAfterRewinding) {
    File("f1", "1");
    File("f2", "22");
    MakeDir("sub");
    void *all = Open(dir.path());
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(Call("nextdirectoryentry", {all}), 0);
    ASSERT_EQ(results, 1);
    // Any of the three entries may come first, so the expected type depends on the name: 1 for a
    // folder, 0 for a file.
    const std::string first = Field(1, "name");
    EXPECT_EQ(Field(1, "type"), first == "sub" ? "1" : "0");
    EXPECT_NE(Field(1, "time"), "<nil>");
    // ReadAll continues after the entry already read, so that first name has to be added to
    // complete the set.
    std::set<std::string> rest = ReadAll(all);
    rest.insert(first);
    EXPECT_EQ(rest, (std::set<std::string>{"f1", "f2", "sub"}));
    // After the end: nothing until the listing is rewound.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(Call("nextdirectoryentry", {all}), 0);
        EXPECT_EQ(results, 0);
    }
    ASSERT_EQ(Call("rewinddirectory", {all}), 0);
    EXPECT_EQ(ReadAll(all).size(), 3u);
    EXPECT_EQ(CallStr("getdirectoryentry", {all, "f1"}), Path("f1"));
    ASSERT_EQ(Call("closedirectory", {all}), 0);
    // A closed handle and an unused number are told apart: the first gives ERR_FINDARRAY, the
    // second ERR_FINDDIR.
    EXPECT_EQ(Call("closedirectory", {all}), ERR_FINDARRAY);
    EXPECT_EQ(Call("nextdirectoryentry", {7}), ERR_FINDDIR);

    // "recursive" = 0 lists files only; a number replaces the directory that had it.
    ASSERT_EQ(CallWithOptions("opendirectory", {3, dir.path()},
                              [](vmstateinfo *S) { SetFieldInt(S, "recursive", 0); }),
              0);
    std::set<std::string> files;
    while (Call("nextdirectoryentry", {3}) == 0 && results == 1) files.insert(Field(1, "name"));
    EXPECT_EQ(files, (std::set<std::string>{"f1", "f2"}));
    ASSERT_EQ(Call("opendirectory", {3, Path("sub")}), 0);
    ASSERT_EQ(Call("nextdirectoryentry", {3}), 0);
    EXPECT_EQ(results, 0);
    // One remaining object shows that reusing number 3 released the directory that held it before.
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_DIRECTORY), 1);
    EXPECT_EQ(Call("opendirectory", {3, Path("none")}), ERR_LOCK2);
    // The old directory is given up even when opening its replacement fails, so nothing is left
    // under number 3.
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_DIRECTORY), 0);
}

TEST_F(DosDirTest, CountingRewindsAndLeavesTheListingAtItsStart) {
    MakeDir("top");
    MakeDir("top/sub");
    MakeDir("top/sub/deeper");
    File("top/a", "");
    File("top/b", "");
    File("top/sub/c", "");
    File("top/sub/deeper/d", "");
    // The link points back to the top folder. It counts as a folder but isn't entered, otherwise
    // the recursive count would never end.
    ASSERT_EQ(symlink(Path("top").c_str(), Path("top/sub/loop").c_str()), 0);
    void *d = Open(Path("top"));
    // One entry is read first so that the listing isn't at its start when counting begins.
    ASSERT_EQ(Call("nextdirectoryentry", {d}), 0);
    struct Case {
        int mode, recursive;
        std::vector<double> counts;
    } cases[] = {
        {0, 0, {2}}, {1, 0, {1}}, {2, 0, {3}}, {3, 0, {2, 1}}, {3, 1, {4, 3}}, {2, 1, {7}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Call("countdirectoryentries", {d, c.mode, c.recursive}), 0);
        std::vector<double> got;
        for (int i = 1; i <= results; i++) got.push_back(Num(i));
        EXPECT_EQ(got, c.counts) << c.mode << " " << c.recursive;
        EXPECT_EQ(ReadAll(d).size(), 3u) << "the listing starts again at its first entry";
    }
    EXPECT_EQ(Call("countdirectoryentries", {d, 4}), ERR_WRONGUSAGE);
    // The loop above left the listing at its end, so finding three entries here means that even a
    // refused mode has rewound it.
    EXPECT_EQ(ReadAll(d).size(), 3u);
}

TEST_F(DosDirTest, DirectoryItemsIteratesNamesWithAttributes) {
    File("one", "1");
    MakeDir("two");
    ASSERT_EQ(Call("directoryitems", {dir.path()}), 0);
    ASSERT_EQ(vm_GetType(L, 1), VMT_FUNCTION);
    std::map<std::string, std::string> seen;
    for (int i = 0; i < 5; i++) {
        int n = -1;
        ASSERT_EQ(Run([&](vmstateinfo *S) {
                      // Results of the previous round are removed, leaving only the iterator at
                      // index 1. That is why the result count is the top minus one, with the name
                      // at index 2 and the attribute table at 3.
                      vm_SetTop(S, 1);
                      vm_PushValue(S, 1);
                      vm_Call(S, 0, -1);
                      n = vm_GetTop(S) - 1;
                  }),
                  0);
        if (n == 0) break;
        ASSERT_EQ(n, 2);
        seen[Str(2)] = Field(3, "type");
    }
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"one", "0"}, {"two", "1"}}));
    EXPECT_EQ(Call("directoryitems", {Path("one")}), ERR_NOTADIR);
    EXPECT_EQ(Call("directoryitems", {Path("none")}), ERR_LOCK2);
}

namespace {
// Builds one entry with its own copy of the name, allocated like the node itself. Kind 0 is used
// for a folder, whose entries hang from children, and 1 for a file; next links entries of the same
// level.
nametreeinfo *Node(const char *name, uint32_t kind, uint32_t offset, uint32_t size, nametreeinfo *children,
                   nametreeinfo *next) {
    auto *node = static_cast<nametreeinfo *>(ksos_AllocMem(sizeof(nametreeinfo), 1));
    node->name = static_cast<char *>(ksos_AllocMem(strlen(name) + 1, 1));
    memcpy(node->name, name, strlen(name) + 1);
    node->kind = kind;
    node->offset = offset;
    node->size = size;
    node->children = children;
    node->next = next;
    return node;
}
} // namespace

TEST_F(DosDirTest, LinkedFoldersListTheirTreeAndOutliveNoOwner) {
    nametreeinfo *tree = Node("data", 0, 0, 0, Node("data/x.txt", 1, 100, 5, nullptr, nullptr),
                              Node("readme", 1, 10, 3, nullptr, nullptr));
    ASSERT_EQ(IssueNameTree(tree), 0);
    ASSERT_EQ(CallWithOptions("opendirectory", {1, "linked"},
                              [&](vmstateinfo *S) {
                                  vm_PushString(S, "__direntries");
                                  vm_PushLightUserdata(S, tree);
                                  vm_SetTable(S, -3);
                              }),
              0);
    std::set<std::string> names;
    while (Call("nextdirectoryentry", {1}) == 0 && results == 1) {
        // Only the top level is listed here. Entries further down carry their whole path as name,
        // as "data/x.txt" shows below.
        names.insert(Field(1, "name"));
        EXPECT_EQ(Field(1, "flags"), "15");
    }
    EXPECT_EQ(names, (std::set<std::string>{"data", "readme"}));
    // Two files are expected because the recursive count includes the one inside "data".
    ASSERT_EQ(Call("countdirectoryentries", {1, 3, 1}), 0);
    EXPECT_EQ(Num(1), 2);
    EXPECT_EQ(Num(2), 1);
    // The name is found regardless of case. The returned text begins with ":::" and is no real
    // path, but opendirectory accepts it to open the folder inside the tree.
    const std::string sub = CallStr("getdirectoryentry", {1, "DATA"});
    EXPECT_EQ(sub.compare(0, 3, ":::"), 0);
    EXPECT_NE(CallStr("getdirectoryentry", {1, "readme"}).find("readme"), std::string::npos);
    EXPECT_EQ(Call("getdirectoryentry", {1, "none"}), ERR_READFILE);
    ASSERT_EQ(Call("opendirectory", {2, sub}), 0);
    // The owner goes first; the folder opened through it still reads the tree.
    ASSERT_EQ(Call("closedirectory", {1}), 0);
    ASSERT_EQ(Call("nextdirectoryentry", {2}), 0);
    // The tree has to live as long as any directory that reads it, not just as long as the one
    // that received it.
    ASSERT_EQ(results, 1);
    EXPECT_EQ(Field(1, "name"), "data/x.txt");
    EXPECT_EQ(Field(1, "size"), "5");
    ASSERT_EQ(Call("closedirectory", {2}), 0);
    EXPECT_EQ(Call("opendirectory", {3, ":::99999,data"}), ERR_FINDDIR);
    // An empty linked folder lists nothing.
    ASSERT_EQ(CallWithOptions("opendirectory", {4, "empty"},
                              [](vmstateinfo *S) { SetFieldInt(S, "__emptydir", 1); }),
              0);
    ASSERT_EQ(Call("nextdirectoryentry", {4}), 0);
    EXPECT_EQ(results, 0);
}

// A script can make a light userdata of any address: only a tree that the runtime issued is read,
// anything else counts as no tree, and the path is opened as a real folder.
TEST_F(DosDirTest, ForgedNameTreesAreNeverRead) {
    nametreeinfo *tree = Node("secret", 1, 0, 1, nullptr, nullptr);
    // The first address is a well-formed node that simply hasn't been issued yet, so being valid
    // memory is not enough to be accepted.
    const void *forged[] = {tree, reinterpret_cast<const void *>(uintptr_t(0x41414141))};
    for (const void *token : forged) {
        // The path doesn't exist, so ERR_LOCK2 shows that the address was ignored and the real
        // folder was tried.
        EXPECT_EQ(CallWithOptions("opendirectory", {1, Path("none")},
                                  [&](vmstateinfo *S) {
                                      vm_PushString(S, "__direntries");
                                      vm_PushLightUserdata(S, const_cast<void *>(token));
                                      vm_SetTable(S, -3);
                                  }),
                  ERR_LOCK2);
    }
    // Issued once, taken once: a second use of the same address is a forgery again.
    ASSERT_EQ(IssueNameTree(tree), 0);
    const auto withTree = [&](vmstateinfo *S) {
        vm_PushString(S, "__direntries");
        vm_PushLightUserdata(S, tree);
        vm_SetTable(S, -3);
    };
    // The same missing path now opens, so the entries can only come from the tree.
    ASSERT_EQ(CallWithOptions("opendirectory", {1, Path("none")}, withTree), 0);
    ASSERT_EQ(Call("nextdirectoryentry", {1}), 0);
    EXPECT_EQ(Field(1, "name"), "secret");
    ASSERT_EQ(Call("closedirectory", {1}), 0);
    // The address was used up by the first open, so it is ignored again and the missing path gives
    // its usual error.
    EXPECT_EQ(CallWithOptions("opendirectory", {2, Path("none")}, withTree), ERR_LOCK2);
}

TEST_F(DosDirTest, MonitorsReportAddedRemovedAndChangedEntries) {
    // The queue has to exist before a monitor starts, since the changes are delivered through it.
    ASSERT_EQ(ksos_InitMessageQueue(), 0);
    EXPECT_EQ(Call("monitordirectory", {1, Path("none")}), ERR_MONITORDIR);
    // A monitor that can't be started must not leave a directory object behind.
    EXPECT_EQ(CountObjectsOfType(KS_TYPE_DIRECTORY), 0);

    MakeDir("watched");
    ASSERT_EQ(CallWithOptions("monitordirectory", {nullptr, Path("watched")},
                              [](vmstateinfo *S) {
                                  SetFieldInt(S, "reportchanges", 1);
                                  SetFieldString(S, "userdata", "mine");
                              }),
              0);
    void *monitor = vm_ToUserdata(L, 1);
    // A monitor is stored as a directory object but has no listing, so the reading commands refuse
    // it.
    EXPECT_EQ(Call("nextdirectoryentry", {monitor}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("countdirectoryentries", {monitor}), ERR_WRONGUSAGE);

    File("watched/new.txt", "x");
    // The file is removed at once, so it may already be gone when its events are handled. The
    // fields checked below still have to be complete.
    ASSERT_EQ(unlink(Path("watched/new.txt").c_str()), 0);
    std::vector<std::pair<uint32_t, std::string>> changes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Changes arrive asynchronously, so the queue is polled with short pauses. The deadline turns
    // a missing event into a failed comparison instead of a test that hangs.
    while (changes.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        uint32_t type, v1, v2;
        ksidinfo id;
        if (!ksos_GetMessage(&type, &id, &v1, &v2)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        ASSERT_EQ(type, uint32_t(KSOS_MSG_DIRENTRY));
        auto *change = static_cast<osdirchangeinfo *>(id.handle);
        EXPECT_TRUE(SameObjectId(change->monitor, ksidinfo{0, monitor}));
        changes.emplace_back(change->kind, change->name);
        if (changes.size() == 1) {
            // The event's fields, as the event library asks for them.
            callbackeventinfo event{};
            event.kind = CBK_DIRENTRY;
            event.payload = change;
            // The fields are written into a new table left at index 1, where Field can read them.
            // One event is enough for this check, so it is done for the first only.
            ASSERT_EQ(Run([&](vmstateinfo *S) {
                          vm_SetTop(S, 0);
                          vm_NewTable(S);
                          GetCallbackLinks().pushmonitorfields(S, &event, nullptr);
                      }),
                      0);
            EXPECT_EQ(Field(1, "directory"), Path("watched"));
            EXPECT_EQ(Field(1, "monitoruserdata"), "mine");
            EXPECT_EQ(Field(1, "name"), "new.txt");
            EXPECT_EQ(Field(1, "type"), "0");
        }
        // The receiver owns the change record and frees it, which is why kind and name were copied
        // into the vector before.
        ksos_FreeMem(change);
    }
    // Making a file with content gives an add and then a change, and the order must match that of
    // the operations.
    const std::vector<std::pair<uint32_t, std::string>> expected = {{KSOS_DIRMONITOR_ADD, "new.txt"},
                                                                    {KSOS_DIRMONITOR_CHANGE, "new.txt"},
                                                                    {KSOS_DIRMONITOR_REMOVE, "new.txt"}};
    EXPECT_EQ(changes, expected);
    // The monitor is closed before the queue it posts to is freed.
    ASSERT_EQ(Call("closedirectory", {monitor}), 0);
    ksos_FreeMessageQueue();
}

TEST_F(DosDirTest, MonitorsWithAllWatchTheFoldersBelow) {
    ASSERT_EQ(ksos_InitMessageQueue(), 0);
    MakeDir("tree");
    // This folder exists before the monitor starts and "tree/new" is made afterwards, so both ways
    // of coming under watch are covered.
    MakeDir("tree/old");
    ASSERT_EQ(CallWithOptions("monitordirectory", {5, Path("tree")},
                              [](vmstateinfo *S) {
                                  SetFieldInt(S, "reportchanges", 1);
                                  SetFieldInt(S, "all", 1);
                              }),
              0);
    MakeDir("tree/new");
    // The watcher adds the new folder's watch before it reports the folder.
    std::set<std::string> names;
    // The loop waits for "new/inner", the last file written, so "old/o" should have been reported
    // by then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool wrote = false;
    while (!names.count("new/inner") && std::chrono::steady_clock::now() < deadline) {
        uint32_t type, v1, v2;
        ksidinfo id;
        if (!ksos_GetMessage(&type, &id, &v1, &v2)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        auto *change = static_cast<osdirchangeinfo *>(id.handle);
        // Names are relative to the watched folder. A set is used because a file can be reported
        // more than once, as added and as changed.
        names.insert(change->name);
        ksos_FreeMem(change);
        // The files are written only once the new folder has been reported, as an earlier file
        // could be created before the folder is watched. The flag keeps this from happening again
        // on later events.
        if (!wrote && names.count("new")) {
            File("tree/old/o", "");
            File("tree/new/inner", "");
            wrote = true;
        }
    }
    EXPECT_TRUE(names.count("new"));
    EXPECT_TRUE(names.count("old/o"));
    EXPECT_TRUE(names.count("new/inner"));
    ASSERT_EQ(Call("closedirectory", {5}), 0);
    ksos_FreeMessageQueue();
}
