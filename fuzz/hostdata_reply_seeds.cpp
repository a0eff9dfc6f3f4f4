// Writes the seed corpus of the batch host reply fuzzer with the library's
// own encoder: a small reply at each version the host record gates on, the
// version's place in the fuzzer's table as the first byte.
// Usage: hostdata_reply_seeds <directory>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "batch/batch_xdr.h"
#include "core/xdr_frame.h"
#include "reply_versions.h"

using vorn::fuzz::HOST_DATA_VERSIONS;

// Builds one reply on the stack, then encodes that same record once per table entry, so the seeds
// differ only in what each version puts on the wire. Returns 2 on a wrong argument count and 1 at
// the first encoding or opening failure; seeds written before that stay in the directory.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    constexpr int nIdx = 3;
    // One word is enough: the fuzzer's reader takes nIdx / 32 + 1 busy words, which is 1 for three
    // indices.
    int busy[1] = {5};
    float load[nIdx] = {0.5f, 1, 2}, sched[nIdx] = {4, 5, 6}, stop[nIdx] = {7, 8, 9}, real[nIdx] = {0.25f, 1, 2};
    // The second job ID sets bits above the low 32, so the seeds also hold an ID that does not fit
    // in one 32-bit word.
    hostJob jobs[2] = {{1001, 4, 4}, {(VN_LONG_INT{7} << 32) | 1002, 1, 1}};
    char n1[] = "node01", n2[] = "node02", win[] = "8:00-18:00", none[] = "", msg[] = "closed by admin",
         groups[] = "hg1 hg2", queues[] = "normal short";
    hostInfoEnt hosts[2] = {};
    for (int i = 0; i < 2; i++) {
        hostInfoEnt &h = hosts[i];
        h.host = i ? n2 : n1;
        h.windows = i ? win : none;
        h.hCtrlMsg = i ? msg : none;
        h.hgroups = groups;
        h.queues = queues;
        h.cpuFactor = 1.5f;
        h.maxJobs = 16;
        h.numRUN = 2;
        h.hStatus = i ? 0x40 : 0;
        h.nIdx = nIdx;
        h.busySched = h.busyStop = busy;
        h.load = load;
        h.loadSched = sched;
        h.loadStop = stop;
        h.realLoad = real;
        // The first host has jobs but empty texts, the second has texts but a zero count with a
        // null array.
        h.njobs = i ? 0 : 2;
        h.jobs = i ? nullptr : jobs;
        h.rq[0] = 1;
    }
    hostDataReply reply{};
    reply.numHosts = 2;
    reply.nIdx = nIdx;
    reply.hosts = hosts;
    reply.flag = 1;
    for (size_t v = 0; v < std::size(HOST_DATA_VERSIONS); v++) {
        VNHeader hdr;
        initVNHeader_(&hdr);
        hdr.version = static_cast<unsigned short>(HOST_DATA_VERSIONS[v]);
        std::vector<char> buf(1 << 16);
        XDR xdrs;
        xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
        if (!xdr_hostDataReply(&xdrs, &reply, &hdr)) {
            fprintf(stderr, "version %u does not encode\n", HOST_DATA_VERSIONS[v]);
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/reply-" + std::to_string(HOST_DATA_VERSIONS[v]);
        FILE *f = fopen(path.c_str(), "wb");
        if (f == nullptr)
            return 1;
        // The fuzzer masks this byte with 0x7F and takes it modulo the table size, so v selects
        // entry v again as long as the table has at most 128 entries.
        const unsigned char index = static_cast<unsigned char>(v);
        fwrite(&index, 1, 1, f);
        fwrite(buf.data(), 1, XDR_GETPOS(&xdrs), f);
        fclose(f);
        xdr_destroy(&xdrs);
    }
    return 0;
}
