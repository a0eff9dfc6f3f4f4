// Stand-in of the local process-information daemon: a forked child that
// listens on an ephemeral port of 127.0.0.2, writes that port as line 1 of
// the process file, and answers each refresh request with one header.
#ifndef VORN_SIM_FAKE_VNPS_H
#define VORN_SIM_FAKE_VNPS_H

#include <string>
#include <vector>

#include <sys/types.h>

namespace vorn::sim {

// How the daemon answers.
enum class VnpsMode {
    Echo,      // echoes refCode
    WrongRef,  // answers with another refCode
    Silent,    // accepts and never answers
    Refuse,    // nobody listens on the port written to the file
};

// A request as the daemon read it.
struct VnpsRequest {
    int opCode = 0;
    int refCode = 0;
    int reserved = 0;
};

class FakeVnps {
public:
    // Writes processFile as the port line followed by body (mode 0644) and
    // starts the daemon. With refreshBody not empty, every request first
    // rewrites the file with it, as a daemon that samples anew.
    FakeVnps(std::string processFile, const std::string &body, VnpsMode mode = VnpsMode::Echo,
             const std::string &refreshBody = "");
    ~FakeVnps();
    FakeVnps(const FakeVnps &) = delete;
    FakeVnps &operator=(const FakeVnps &) = delete;

    int port() const { return port_; }
    // Replaces the file's processes, keeping the port line.
    void rewrite(const std::string &body) const;
    // The requests read so far, in order.
    std::vector<VnpsRequest> requests() const;

private:
    std::string file_;
    std::string log_;
    int port_ = 0;
    pid_t child_ = -1;
};

// The address the stand-in listens on.
constexpr const char *VNPS_SIM_ADDR = "127.0.0.2";

}  // namespace vorn::sim

#endif
