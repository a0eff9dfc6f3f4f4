// A stand-in for the cluster-information daemon's answers about the cluster
// (its name, manager and administrators), installed through the library's
// daemon seam.
#ifndef VORN_TESTS_SUPPORT_FAKECLUSTER_H
#define VORN_TESTS_SUPPORT_FAKECLUSTER_H

#include <string>
#include <vector>

namespace vorn::test {

struct FakeCluster {
    bool answers = true;      // false: no answer at all (vnerrno 5)
    bool infoAnswers = true;  // false: the name is known, the summary is not
    std::string manager = "root";
    std::vector<std::string> admins;
    int infoQueries = 0;
};

// Routes the cluster name and summary questions to a fresh FakeCluster and
// returns it.
FakeCluster &installFakeCluster();

}  // namespace vorn::test

#endif
