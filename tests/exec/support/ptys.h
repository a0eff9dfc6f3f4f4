// Pseudo-terminals as the character devices of the GPU tests: the host's
// "/dev/pts" entries are the devices a GPU listing finds.
#ifndef VORN_TESTS_EXEC_SUPPORT_PTYS_H
#define VORN_TESTS_EXEC_SUPPORT_PTYS_H

#include <string>
#include <vector>

namespace vorn::test {

// n pseudo-terminals open while the object lives.
class Ptys {
public:
    explicit Ptys(int n);
    ~Ptys();
    Ptys(const Ptys &) = delete;
    Ptys &operator=(const Ptys &) = delete;

    bool ok(int n) const { return static_cast<int>(fds_.size()) == n; }
    // The device path of the i-th one.
    std::string name(int i) const;

private:
    std::vector<int> fds_;
};

// A character device of "/dev/pts" with its numbers.
struct PtsDevice {
    std::string name;
    int major;
    int minor;
};

// The numbered character devices of "/dev/pts" in the order a listing gives
// them: byte-wise by name, so 10 comes before 2.
std::vector<PtsDevice> ptsDevices();

}  // namespace vorn::test

#endif
