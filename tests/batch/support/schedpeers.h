// Loopback stand-ins of the two daemons a scheduler query talks to: the
// cluster-information daemon over UDP (master, cluster name, and refusal of
// every other question, so administrator tests fail fast) and the scheduler
// over TCP, which records each request and answers from a script. Free of the
// test framework so that the benchmarks can use them.
#ifndef VORN_TESTS_BATCH_SUPPORT_SCHEDPEERS_H
#define VORN_TESTS_BATCH_SUPPORT_SCHEDPEERS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test {

using Wire = std::vector<uint8_t>;

// A framed message as a peer sees it.
struct Message {
    unsigned refCode = 0;
    unsigned opCode = 0;
    unsigned version = 10253;
    Wire body;
};

// Header and body as they travel.
Wire frame(const Message &m);

// Answers LS_GET_MASTINFO with the master "ip-127-0-0-1" and LS_GET_CLUSNAME
// with "c1"; any other request gets the code 7.
class FakeLs {
public:
    FakeLs();
    ~FakeLs();
    FakeLs(const FakeLs &) = delete;
    FakeLs &operator=(const FakeLs &) = delete;
    unsigned short port() const { return port_; }

private:
    void serve();
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One connection, one request, one answer, then the connection is closed.
class FakeSched {
public:
    using Script = std::function<Message(const Message &request)>;

    explicit FakeSched(Script script);
    ~FakeSched();
    FakeSched(const FakeSched &) = delete;
    FakeSched &operator=(const FakeSched &) = delete;
    unsigned short port() const { return port_; }
    std::vector<Message> requests() const;
    // Answers later requests from script.
    void answerWith(Script script);

private:
    void serve();
    int fd_ = -1;
    unsigned short port_ = 0;
    Script script_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Message> requests_;
    std::thread thread_;
};

}  // namespace vorn::test

#endif
