// Member tables: sets of names, or of numbers by their decimal text, kept as
// the keys of a chained dictionary whose entries carry no data.
#include <cstdio>

#include "core/cedge.h"
#include "core/htab.h"
#include "vorn/batch_error.h"
#include "vorn/batchutil.h"

namespace {

// The hint that gives a member table 16385 buckets.
constexpr int MEMBER_TABLE_HINT = 10891;

// The decimal key of a number member.
struct NumberKey {
    explicit NumberKey(VN_LONG_INT member) { std::snprintf(text, sizeof text, "%lld", static_cast<long long>(member)); }
    char text[24];
};

}  // namespace

extern "C" void initTab(struct hTab *tab)
{
    if (tab != nullptr)
        h_initTab_(tab, MEMBER_TABLE_HINT);
}

extern "C" struct hEnt *addMembStr(struct hTab *tab, const char *memberStr)
{
    if (tab == nullptr || memberStr == nullptr)
        return nullptr;
    int isNew = 0;
    hEnt *ent = h_addEnt_(tab, memberStr, &isNew);
    return ent != nullptr && isNew ? ent : nullptr;
}

extern "C" int remvMembStr(struct hTab *tab, const char *memberStr)
{
    hEnt *ent = chekMembStr(tab, memberStr);
    if (ent == nullptr)
        return 0;
    h_rmEnt_(tab, ent);
    return 1;
}

extern "C" struct hEnt *chekMembStr(struct hTab *tab, const char *memberStr)
{
    if (tab == nullptr || memberStr == nullptr)
        return nullptr;
    return h_getEnt_(tab, memberStr);
}

extern "C" struct hEnt *addMemb(struct hTab *tab, VN_LONG_INT member)
{
    return addMembStr(tab, NumberKey(member).text);
}

extern "C" int remvMemb(struct hTab *tab, VN_LONG_INT member)
{
    return remvMembStr(tab, NumberKey(member).text);
}

extern "C" struct hEnt *chekMemb(struct hTab *tab, VN_LONG_INT member)
{
    return chekMembStr(tab, NumberKey(member).text);
}
