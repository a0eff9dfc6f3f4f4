// Writes the seed corpus of the job-information fuzzer with the library's
// own encoder: a reply record and a stream of two entries at each version the
// fuzzer picks. Usage: jobinfo_reply_seeds <directory>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "batch/support/jobinfofixture.h"
#include "batch/support/submitfixture.h"
#include "reply_versions.h"

namespace {

using vorn::fuzz::JOBINFO_VERSIONS;

// Encodes the same record `copies` times back to back into one memory stream. A codec that fails
// ends the loop and gives an empty vector, which writeSeed stores as a file holding the selector
// byte alone.
template <typename T>
std::vector<char> encode(bool_t (*codec)(XDR *, T *, VNHeader *), T *record, unsigned version, int copies)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.version = static_cast<unsigned short>(version);
    // The memory stream cannot grow, so 64 KiB bounds all copies together; a codec that runs out
    // of room returns false.
    std::vector<char> buf(1 << 16);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    bool ok = true;
    for (int i = 0; i < copies && ok; i++)
        ok = codec(&xdrs, record, &hdr);
    // The position has to be read before xdr_destroy; it trims the buffer to the bytes encoded.
    buf.resize(ok ? XDR_GETPOS(&xdrs) : 0);
    xdr_destroy(&xdrs);
    return buf;
}

bool writeSeed(const std::string &path, unsigned char selector, const std::vector<char> &body)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fputc(selector, f) != EOF && fwrite(body.data(), 1, body.size(), f) == body.size();
    // fclose comes first so the file is closed even after a failed write; it also flushes, so a
    // write error may show only here.
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    jobInfoEnt job{};
    vorn::test::fillJobInfoEnt(&job);

    vorn::test::SubmitReqFixture bill;
    bill.fill(0, 0);
    char user[VN_MAXLSFNAMELEN] = "alice";
    char host[] = "h1";
    char *hosts[] = {host};
    float load[2] = {1.0f, 2.0f};
    int reasons[1] = {3};
    jobInfoReply reply{};
    reply.jobId = 42;
    reply.userName = user;
    reply.jobBill = &bill.r;
    reply.numToHosts = 1;
    reply.toHosts = hosts;
    reply.nIdx = 1;
    reply.loadSched = &load[0];
    reply.loadStop = &load[1];
    reply.numReasons = 1;
    reply.reasonTb = reasons;
    reply.msgTime = 5;
    reply.msg = const_cast<char *>("m");
    reply.combined_resreq = const_cast<char *>("r");
    reply.numTaskInfo = 1;
    // Borrowed from job, so only job goes to xdr_vnfree at the end.
    reply.taskInfos = job.taskInfos;
    reply.numRessUsage = 1;
    reply.ressUsages = job.ressUsages;

    for (unsigned i = 0; i < std::size(JOBINFO_VERSIONS); i++) {
        std::string base = std::string(argv[1]) + "/";
        std::string v = std::to_string(JOBINFO_VERSIONS[i]);
        // The low four bits hold the table index and 0x40 marks an entry stream: index 3 gives
        // 0x03 for the reply and 0x43 for the entries.
        if (!writeSeed(base + "reply-" + v, static_cast<unsigned char>(i),
                       encode(xdr_jobInfoReply, &reply, JOBINFO_VERSIONS[i], 1)) ||
            !writeSeed(base + "entries-" + v, static_cast<unsigned char>(0x40 | i),
                       encode(xdr_jobInfoEnt, &job, JOBINFO_VERSIONS[i], 2))) {
            perror(argv[1]);
            return 1;
        }
    }
    VNHeader hdr;
    initVNHeader_(&hdr);
    xdr_vnfree(vorn::codec<xdr_jobInfoEnt>, &job, &hdr);
    return 0;
}
