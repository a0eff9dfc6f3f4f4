// Host-information replies built from plain values, for the codec tests, the
// decoder's benchmark and the fuzzer's seeds: the builder owns every array a
// host record points to, so a caller describes hosts and gets a reply ready
// for the library's encoder.
#ifndef VORN_TESTS_LSCLIENT_SUPPORT_HOSTREPLY_H
#define VORN_TESTS_LSCLIENT_SUPPORT_HOSTREPLY_H

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/support/bewriter.h"
#include "lsclient/clusterinfo_xdr.h"

namespace vorn::test {

// A network interface or a disk with its traffic.
struct DeviceLoad {
    std::string name;
    float in = 0;
    float out = 0;
};

// One host. The scalar fields of rec go out as they are; its pointer fields,
// nRInt, the GPU count and numIndex are set from the vectors below (an empty
// vector leaves its pointer null), so rec holds no pointer of its own.
struct HostSpec {
    shortHInfo rec{};
    std::string windows = "-";
    std::vector<float> thresholds;
    std::vector<int> resBitMaps;   // one word a slot; nRInt is its size
    std::vector<int> dresBitMaps;  // as many words as resBitMaps
    std::vector<gpuAttr> gpus;     // rec.gpuInfo keeps its shared figures
    std::vector<short> cpuIds;     // with cpuUt: the per-CPU block
    std::vector<float> cpuUt;
    std::vector<DeviceLoad> nics;
    std::vector<DeviceLoad> disks;
    std::vector<float> li;
};

// A reply's dictionary.
struct HostDictionary {
    std::vector<std::string> resources;
    std::vector<std::string> types;
    std::vector<std::pair<std::string, float>> models;  // name and CPU factor
};

class HostReply {
public:
    HostReply(int nIndex, HostDictionary dictionary);
    HostReply(const HostReply &) = delete;
    HostReply &operator=(const HostReply &) = delete;

    // Appends a host; the record it returns stays valid until the next add.
    shortHInfo &add(HostSpec spec);

    // The reply over every host added so far, and its parts.
    hostInfoReply reply{};
    shortVnInfo dict{};
    shortHInfo *hosts() { return records_.data(); }

    // The reply through the library's encoder for a peer of version; empty
    // when it does not fit in cap bytes.
    Bytes encode(unsigned version, size_t cap = 1 << 20);

private:
    struct Host {
        HostSpec spec;
        std::vector<char *> nicNames, diskNames;
        std::vector<float> nicIn, nicOut, diskIn, diskOut;
        cpuInfo cpu{};
        nicInfo nic{};
        diskIOInfo disk{};
    };
    HostDictionary names_;
    std::vector<char *> resNames_;
    std::deque<Host> hosts_;
    std::vector<shortHInfo> records_;
};

// What the builder of a caller's host records does with a decoded reply: it
// takes the load vectors and GPU arrays, so the next decode does not release
// them. Frees them here as that caller would.
void takeHandedOver(hostInfoReply &r);

// Releases what the library keeps of decoded replies.
void freeHostReply(hostInfoReply &r, VNHeader *hdr);

}  // namespace vorn::test

#endif
