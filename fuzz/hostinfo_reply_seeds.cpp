// Writes the seed corpus of the host-information reply fuzzer with the
// library's own encoder: a few small replies at versions around the gates of
// the host record. Usage: hostinfo_reply_seeds <directory>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "lsclient/clusterinfo_xdr.h"
#include "lsclient/support/hostreply.h"
#include "reply_versions.h"

using vorn::fuzz::HOST_INFO_VERSIONS;

// Builds three hosts once and encodes them at each version in the table. Returns 2 on a wrong
// argument count and 1 at the first version that fails to encode or file that fails to open,
// leaving the earlier seeds in place.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    const int nIndex = 3;
    vorn::test::HostReply built(nIndex, {{"cs", "fs"}, {"LINUX"}, {{"X86", 2.5f}}});
    const float thr[3][nIndex] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const int resMap[3] = {3, 1, 2};
    const int dresMap[3] = {0, 1, 0};
    // The hosts differ on purpose: host 0 has neither GPUs nor the extended arrays, host 1 has
    // both, and host 2 has only the extended arrays.
    for (int i = 0; i < 3; i++) {
        vorn::test::HostSpec h;
        snprintf(h.rec.hostName, sizeof(h.rec.hostName), "node%d", i);
        h.rec.hModelIndx = 0;
        h.rec.maxCpus = 4;
        h.rec.maxMem = 70000;
        h.thresholds.assign(thr[i], thr[i] + nIndex);
        h.windows = i == 2 ? "8:00-18:00" : "-";
        h.rec.flags = i == 0 ? 0x4 : 0;
        h.resBitMaps = {resMap[i]};
        h.dresBitMaps = {dresMap[i]};
        h.rec.ip4_addr = 0x0100007Fu + static_cast<unsigned>(i);
        h.rec.hostid = 100u + static_cast<unsigned>(i);
        // An index far past the single host type given above, so the seeds include a type with no
        // name to look up.
        if (i == 0)
            h.rec.hTypeIndx = 200;
        if (i == 1) {
            h.rec.maxGpus = 2;
            h.rec.gpuInfo.sharedUt = 0.5f;
            h.rec.gpuInfo.sharedMut = 0.25f;
            h.gpus.resize(2);
            for (int g = 0; g < 2; g++) {
                gpuAttr &a = h.gpus[g];
                a.id = g;
                a.gTotalMem = 16000;
                a.gUt = 50;
                strcpy(a.gModel, "A100");
                snprintf(a.uuid, sizeof(a.uuid), "GPU-%d", g);
                a.power = 300;
            }
            // Only the second GPU has MIG entries, one given just a spec and the other just a
            // UUID, so the per-GPU counts differ within one host.
            h.gpus[1].nmigs = 2;
            strcpy(h.gpus[1].migs[0].mig_spec, "1g.5gb");
            strcpy(h.gpus[1].migs[1].mig_uuid, "MIG-2");
        }
        if (i > 0) {
            h.rec.ext = 1;
            h.cpuIds = {0, 1, 2, 3};
            // Runs parallel to cpuIds, one value per ID, and both match the maxCpus of 4 set
            // above.
            h.cpuUt = {0.1f, 0.2f, 0.3f, 0.4f};
            h.nics = {{"eth0", 1, 3}};
            h.disks = {{"sda", 1, 3}, {"sdb", 2, 4}};
            // Thirteen values against an nIndex of 3: the load vector has a length of its own,
            // apart from the thresholds.
            h.li = {0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        }
        built.add(std::move(h));
    }

    int written = 0;
    for (size_t v = 0; v < std::size(HOST_INFO_VERSIONS); v++) {
        vorn::test::Bytes body = built.encode(HOST_INFO_VERSIONS[v], 1 << 16);
        // An empty body is how encode reports failure, so no file is created for that version.
        if (body.empty()) {
            fprintf(stderr, "encoding at version %u failed\n", HOST_INFO_VERSIONS[v]);
            return 1;
        }
        // The selector byte: the version's position, and every other seed
        // on an unaligned buffer.
        unsigned char selector = static_cast<unsigned char>(v | ((v & 1) ? 0x80 : 0));
        std::string path = std::string(argv[1]) + "/reply-" + std::to_string(HOST_INFO_VERSIONS[v]);
        FILE *fp = fopen(path.c_str(), "wb");
        if (fp == nullptr) {
            perror(path.c_str());
            return 1;
        }
        // For v = 3 the byte is 0x83: the fuzzer's 0x3F mask gives back 3, which works for
        // positions below 64. Bit 0x40 stays clear, so these seeds leave the arrays for the second
        // decode to reuse.
        fputc(selector, fp);
        fwrite(body.data(), 1, body.size(), fp);
        fclose(fp);
        written++;
    }
    printf("%d seeds written\n", written);
    return 0;
}
