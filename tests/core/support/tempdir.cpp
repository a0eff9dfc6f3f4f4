// Temporary directories and files for tests, and capture of standard error.
#include "core/support/tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace vorn::test {

namespace {

std::string tempBase()
{
    const char *dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset; otherwise the files would land in the root
    // directory.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

TempDir::TempDir()
{
    std::string pattern = tempBase() + "/vorn-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

StderrCapture::StderrCapture()
{
    std::string pattern = tempBase() + "/vorn-stderr-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    path_ = pattern;
    // Text still buffered from before the capture belongs to the old standard error, so it is
    // flushed before descriptor 2 changes.
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    // Flushing before the switch back keeps captured text out of the real standard error.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    unlink(path_.c_str());
}

std::string StderrCapture::text() const
{
    std::fflush(stderr);
    return readFile(path_);
}

}  // namespace vorn::test
