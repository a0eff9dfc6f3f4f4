// A fault that the library's datagram calls meet once, ahead of the real
// call: a signal that interrupts the call, or a datagram that was there when
// the socket became readable and is gone when the call comes (the kernel
// dropped it for a bad checksum). A send meets the second as a full buffer.
#ifndef VORN_TESTS_CORE_SUPPORT_DATAGRAMFAULT_H
#define VORN_TESTS_CORE_SUPPORT_DATAGRAMFAULT_H

namespace vorn::test {

enum class DatagramFault { Interrupted, Gone };

// Installs the fault for the next datagram call of the library (a receive or
// a send, as named) for its lifetime; the real calls come back at its end.
class DatagramFaultOnce {
public:
    DatagramFaultOnce(DatagramFault fault, bool onReceive);
    ~DatagramFaultOnce();
    DatagramFaultOnce(const DatagramFaultOnce &) = delete;
    DatagramFaultOnce &operator=(const DatagramFaultOnce &) = delete;
    // Whether the call met the fault.
    bool met() const;
};

}  // namespace vorn::test

#endif
