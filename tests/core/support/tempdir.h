// Temporary directories and files for tests, and capture of standard error.
#ifndef VORN_TESTS_SUPPORT_TEMPDIR_H
#define VORN_TESTS_SUPPORT_TEMPDIR_H

#include <string>

namespace vorn::test {

// A fresh directory under TMPDIR (or /tmp), removed with its contents when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string &path);

// Writes text to path, replacing it.
void writeFile(const std::string &path, const std::string &text);

// Sends descriptor 2 to a temporary file while the object lives; text()
// returns what was written so far.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    std::string text() const;

private:
    int saved_;
    std::string path_;
};

}  // namespace vorn::test

#endif
