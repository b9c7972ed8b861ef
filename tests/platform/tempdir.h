// A private temporary folder for tests that touch real files: made with mkdtemp, removed with
// everything in it at the end.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// Makes a uniquely named folder under /tmp on construction and deletes its whole tree on
// destruction. When mkdtemp fails the path stays empty, and the destructor then leaves the disk
// alone. Copying is disabled so that two objects never delete the same tree.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kstest.XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        if (path_.empty()) return;
        // Gives the owner full access again, since nftw cannot list a folder whose permissions a
        // test has taken away.
        chmod(path_.c_str(), 0700);
        // FTW_DEPTH visits contents before their folder, which remove() needs empty; FTW_PHYS
        // keeps the walk from following symbolic links out of the tree.
        nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    static void Write(const std::string &file, const std::string &contents) {
        std::ofstream out(file, std::ios::binary);
        out << contents;
    }
    static std::string Read(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static bool Exists(const std::string &file) {
        struct stat st;
        return stat(file.c_str(), &st) == 0;
    }

private:
    static int Remove(const char *p, const struct stat *, int, FTW *) {
        // The result is ignored and 0 returned so that one stubborn entry does not stop the walk.
        std::remove(p);
        return 0;
    }
    std::string path_;
};

// 256 bytes 0, 1, ..., 255 repeated up to the length.
inline std::string BytePattern(size_t length) {
    std::string s(length, 0);
    for (size_t i = 0; i < length; i++) s[i] = static_cast<char>(i & 0xFF);
    return s;
}
