// An owned file descriptor, closed when its owner goes away.
#ifndef VORN_CORE_FD_H
#define VORN_CORE_FD_H

#include <utility>

#include <unistd.h>

namespace vorn {

// Ties a descriptor to a single owner that closes it. Moving goes through release, which leaves -1
// behind, so the source no longer closes what it gave away; reset closes the old descriptor before
// it takes another.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace vorn

#endif
