// A stand-in of the remote-execution daemon for tests and benchmarks: a
// forked child that listens on one port of several loopback addresses (one
// per execution host), decodes every request with the library's codecs,
// writes one line per request to a record file, and answers from a script
// that can also misbehave: refuse, interleave task messages, answer
// asynchronous requests late and out of order, fall silent, close in the
// middle of a message, reset the connection, and call back a client's
// listening port (optionally after a stranger did).
#ifndef VORN_SIM_FAKE_VNEXE_H
#define VORN_SIM_FAKE_VNEXE_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn::sim {

// A task message the fake sends on its own: refCode carries the task id,
// reserved 0 with no bytes is an end of file.
struct ExeTaskMessage {
    int taskid = 0;
    std::string bytes;
    int reserved = 1;
};

// What one kind of request (by request code) gets.
struct ExeAnswer {
    int replyCode = 0;
    // Sent before the reply, in order.
    std::vector<ExeTaskMessage> before;
    // Replies (code 0, a 4-byte body) with these reference numbers, sent
    // after the task messages and before the reply.
    std::vector<int> strayReplies;
    // Faults: no reply at all; half a header and a close; a reset.
    bool silent = false;
    bool closeMidMessage = false;
    bool reset = false;
};

struct ExeScript {
    // Loopback addresses to listen on, never 127.0.0.1.
    std::vector<std::string> addresses{"127.0.0.3"};
    // Answers by request code; codes without an entry get replyCode 0.
    std::map<int, ExeAnswer> answers;
    // Usage requests are answered with a job usage under this version, and
    // only just before the reply to the next request that is not one, so
    // they complete out of order.
    unsigned short rusageVersion = 0;
    bool deferRusage = false;
    // Task messages from the client are echoed back to their task.
    bool echoTaskMessages = false;
    // A command request is answered by connecting back to its port; with
    // strangerFirst another connection from a different address comes first.
    bool strangerFirst = false;
    // One line per request; empty: nothing is written.
    std::string recordPath;
    // Each line also carries the request's bytes as received, header and
    // body, in hexadecimal (" frame=...").
    bool recordFrames = false;
};

// The usage figures the fake answers with.
constexpr int kFakeRusageMem = 4321;
constexpr int kFakeRusageUtime = 17;
constexpr int kFakeRusagePids = 2;

class FakeExe {
public:
    explicit FakeExe(const ExeScript &script);
    ~FakeExe();
    FakeExe(const FakeExe &) = delete;
    FakeExe &operator=(const FakeExe &) = delete;

    unsigned short port() const { return port_; }

    // The record file's lines so far.
    std::vector<std::string> records() const;

private:
    ExeScript script_;
    unsigned short port_ = 0;
    pid_t child_ = -1;
};

}  // namespace vorn::sim

#endif
