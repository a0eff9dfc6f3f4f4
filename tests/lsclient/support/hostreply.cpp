// Host-information replies built from plain values.
#include "lsclient/support/hostreply.h"

#include <cstdlib>

namespace vorn::test {

// The raw pointers collected here aim into the strings of names_, so names_ must not change once
// the constructor has run.
HostReply::HostReply(int nIndex, HostDictionary dictionary) : names_(std::move(dictionary))
{
    for (std::string &r : names_.resources)
        resNames_.push_back(r.data());
    dict.nRes = static_cast<int>(resNames_.size());
    dict.resName = resNames_.empty() ? nullptr : resNames_.data();
    dict.nTypes = static_cast<int>(names_.types.size());
    for (size_t i = 0; i < names_.types.size(); i++)
        dict.hostTypes[i] = names_.types[i].data();
    dict.nModels = static_cast<int>(names_.models.size());
    for (size_t i = 0; i < names_.models.size(); i++) {
        dict.hostModels[i] = names_.models[i].first.data();
        dict.cpuFactors[i] = names_.models[i].second;
    }
    // hostMatrix stays null and the host count 0 until the first add.
    reply = {0, nIndex, &dict, nullptr};
}

namespace {

template <typename T>
T *dataOrNull(std::vector<T> &v)
{
    // data() on an empty vector may return a non-null pointer, so emptiness is tested explicitly.
    return v.empty() ? nullptr : v.data();
}

// The names and traffic of devices as the record's parallel arrays.
void splitDevices(std::vector<DeviceLoad> &devices, std::vector<char *> &names, std::vector<float> &in,
                  std::vector<float> &out)
{
    for (DeviceLoad &d : devices) {
        names.push_back(d.name.data());
        in.push_back(d.in);
        out.push_back(d.out);
    }
}

}  // namespace

shortHInfo &HostReply::add(HostSpec spec)
{
    // Growing a deque at its end leaves existing elements in place, so pointers from earlier
    // records into their Host stay valid.
    Host &h = hosts_.emplace_back();
    // The move comes before any pointer is taken, because a short string can keep its characters
    // inside the object itself.
    h.spec = std::move(spec);
    HostSpec &s = h.spec;
    shortHInfo &r = s.rec;
    r.windows = s.windows.data();
    r.busyThreshold = dataOrNull(s.thresholds);
    r.nRInt = static_cast<int>(s.resBitMaps.size());
    r.resBitMaps = dataOrNull(s.resBitMaps);
    r.DResBitMaps = dataOrNull(s.dresBitMaps);
    r.gpuInfo.nGpus = static_cast<int>(s.gpus.size());
    r.gpuInfo.gpus = dataOrNull(s.gpus);
    if (!s.cpuIds.empty()) {
        // The count comes from cpuIds alone, so cpuUt needs at least as many entries.
        h.cpu = {static_cast<short>(s.cpuIds.size()), s.cpuIds.data(), s.cpuUt.data()};
        r.cpuInfo = &h.cpu;
    }
    if (!s.nics.empty()) {
        splitDevices(s.nics, h.nicNames, h.nicIn, h.nicOut);
        h.nic = {static_cast<int>(s.nics.size()), h.nicNames.data(), h.nicIn.data(), h.nicOut.data()};
        r.nicInfo = &h.nic;
    }
    if (!s.disks.empty()) {
        splitDevices(s.disks, h.diskNames, h.diskIn, h.diskOut);
        h.disk = {static_cast<int>(s.disks.size()), h.diskNames.data(), h.diskIn.data(), h.diskOut.data()};
        r.diskIOInfo = &h.disk;
    }
    r.numIndex = static_cast<int>(s.li.size());
    r.li = dataOrNull(s.li);

    // This copy is shallow: it shares the arrays owned by h, while later edits to its scalars
    // leave s.rec unchanged.
    records_.push_back(r);
    reply.nHost = static_cast<int>(records_.size());
    // push_back may move the records, so the pointer is refreshed on each add.
    reply.hostMatrix = records_.data();
    return records_.back();
}

Bytes HostReply::encode(unsigned version, size_t cap)
{
    VNHeader hdr = headerOf(version);
    return encodeWith(codec<xdr_hostInfoReply>, &reply, &hdr, cap);
}

// Only for arrays allocated with malloc, as free requires; a HostReply's own reply points into
// vectors.
void takeHandedOver(hostInfoReply &r)
{
    for (int i = 0; i < r.nHost; i++) {
        std::free(r.hostMatrix[i].li);
        r.hostMatrix[i].li = nullptr;
        std::free(r.hostMatrix[i].gpuInfo.gpus);
        r.hostMatrix[i].gpuInfo.gpus = nullptr;
    }
}

void freeHostReply(hostInfoReply &r, VNHeader *hdr)
{
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, hdr);
}

}  // namespace vorn::test
