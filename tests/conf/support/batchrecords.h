// The batch records of a conversion and of the text readers in a form that
// compares line by line: the parameters, user limits, groups, hosts and the
// queue fields that both the YAML configuration and the text files can set.
// Shared by the conversion tests and the conversion benchmark.
#ifndef VORN_TESTS_CONF_SUPPORT_BATCHRECORDS_H
#define VORN_TESTS_CONF_SUPPORT_BATCHRECORDS_H

#include <string>
#include <vector>

#include "vorn/batchconf.h"

namespace vorn::test {

using Lines = std::vector<std::string>;

// "INF" for the unlimited value, the number otherwise.
std::string number(int v);
// The text, or "(null)".
std::string text(const char *s);
// The bits of attrib under mask, in hexadecimal.
std::string bits(int attrib, int mask);
// A list text without the blank that the text reader's lists end with.
std::string list(const char *s);

// The parameters that both the text file and the YAML configuration set.
Lines sharedParams(const parameterInfo *p);
// "name maxJobs maxPEND" of each user of a result.
Lines limitsOf(const userConf *conf);
// "name: members" of each group of a result.
Lines groupsOf(const groupInfoEnt *groups, int count);
// The host names of a hosts result.
Lines hostNames(const hostConf *conf);
// One line per queue with the fields that a queue of the text file and a
// YAML queue can both set.
Lines queueFields(const queueConf *conf);

struct Records {
    Lines params;
    Lines users;
    Lines ugroups;
    Lines hosts;
    Lines hgroups;
    bool operator==(const Records &) const = default;
};

Records recordsOf(const paramConf *p, const userConf *u, const hostConf *h);

// Empty when the lists are equal; otherwise "<what> #<n>: <a> | <b>" for the
// first line that differs, a missing line shown as "(none)".
std::string firstDifference(const std::string &what, const Lines &a, const Lines &b);
// The first difference of the records, in the order of their fields.
std::string firstDifference(const Records &a, const Records &b);

}  // namespace vorn::test

#endif
