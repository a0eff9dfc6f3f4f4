// Writes the seed corpus of the host-information reply fuzzer with the
// library's own encoder: a few small replies at versions around the gates of
// the host record. Usage: hostinfo_reply_seeds <directory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lsclient/clusterinfo_xdr.h"

namespace {

const unsigned kVersions[] = {VN_RELEASE_920,      VN_RELEASE_920 + 1,  VN_RELEASE_9220,  VN_RELEASE_9221,
                              VN_RELEASE_9221 + 1, VN_RELEASE_9229,     VN_RELEASE_9230,  VN_RELEASE_9230 + 1,
                              VN_RELEASE_10240,    VN_PROTO_VERSION};

std::vector<char> encode(hostInfoReply *reply, unsigned version)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.version = static_cast<unsigned short>(version);
    std::vector<char> buf(1 << 16);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    bool ok = xdr_hostInfoReply(&xdrs, reply, &hdr);
    buf.resize(ok ? XDR_GETPOS(&xdrs) : 0);
    xdr_destroy(&xdrs);
    return buf;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    char r1[] = "cs", r2[] = "fs", t[] = "LINUX", m[] = "X86";
    char *res[] = {r1, r2};
    shortVnInfo dict{};
    dict.nRes = 2;
    dict.resName = res;
    dict.nTypes = 1;
    dict.hostTypes[0] = t;
    dict.nModels = 1;
    dict.hostModels[0] = m;
    dict.cpuFactors[0] = 2.5f;

    const int nIndex = 3;
    float thr[3][nIndex] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    int resMap[3] = {3, 1, 2};
    int dresMap[3] = {0, 1, 0};
    char dash[] = "-", win[] = "8:00-18:00";

    gpuAttr gpus[2] = {};
    for (int g = 0; g < 2; g++) {
        gpus[g].id = g;
        gpus[g].gTotalMem = 16000;
        gpus[g].gUt = 50;
        strcpy(gpus[g].gModel, "A100");
        snprintf(gpus[g].uuid, sizeof(gpus[g].uuid), "GPU-%d", g);
        gpus[g].power = 300;
    }
    gpus[1].nmigs = 2;
    strcpy(gpus[1].migs[0].mig_spec, "1g.5gb");
    strcpy(gpus[1].migs[1].mig_uuid, "MIG-2");

    short ids[4] = {0, 1, 2, 3};
    float ut[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    cpuInfo cpu{4, ids, ut};
    char eth[] = "eth0", sda[] = "sda", sdb[] = "sdb";
    char *nics[] = {eth};
    char *disks[] = {sda, sdb};
    float in[2] = {1, 2}, out[2] = {3, 4};
    nicInfo nic{1, nics, in, out};
    diskIOInfo disk{2, disks, in, out};
    float li[VN_NUM_BUILTIN_INDEX] = {0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

    shortHInfo hosts[3] = {};
    for (int i = 0; i < 3; i++) {
        shortHInfo &h = hosts[i];
        snprintf(h.hostName, sizeof(h.hostName), "node%d", i);
        h.hModelIndx = 0;
        h.maxCpus = 4;
        h.maxMem = 70000;
        h.busyThreshold = thr[i];
        h.windows = i == 2 ? win : dash;
        h.flags = i == 0 ? 0x4 : 0;
        h.nRInt = 1;
        h.resBitMaps = &resMap[i];
        h.DResBitMaps = &dresMap[i];
        h.ip4_addr = 0x0100007Fu + static_cast<unsigned>(i);
        h.hostid = 100u + static_cast<unsigned>(i);
    }
    hosts[0].hTypeIndx = 200;
    hosts[1].maxGpus = 2;
    hosts[1].gpuInfo = {2, 0.5f, 0.25f, gpus};
    for (int i = 1; i < 3; i++) {
        hosts[i].ext = 1;
        hosts[i].cpuInfo = &cpu;
        hosts[i].nicInfo = &nic;
        hosts[i].diskIOInfo = &disk;
        hosts[i].numIndex = VN_NUM_BUILTIN_INDEX;
        hosts[i].li = li;
    }
    hostInfoReply reply{3, nIndex, &dict, hosts};

    int written = 0;
    for (int v = 0; v < 10; v++) {
        std::vector<char> body = encode(&reply, kVersions[v]);
        if (body.empty()) {
            fprintf(stderr, "encoding at version %u failed\n", kVersions[v]);
            return 1;
        }
        // The selector byte: the version's position, and every other seed
        // on an unaligned buffer.
        unsigned char selector = static_cast<unsigned char>(v | ((v & 1) ? 0x80 : 0));
        std::string path = std::string(argv[1]) + "/reply-" + std::to_string(kVersions[v]);
        FILE *fp = fopen(path.c_str(), "wb");
        if (fp == nullptr) {
            perror(path.c_str());
            return 1;
        }
        fputc(selector, fp);
        fwrite(body.data(), 1, body.size(), fp);
        fclose(fp);
        written++;
    }
    printf("%d seeds written\n", written);
    return 0;
}
