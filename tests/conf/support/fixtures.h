// Small fixtures the configuration reader tests share: expected messages
// naming a file, and a user and group database of a few entries.
#ifndef VORN_TESTS_CONF_FIXTURES_H
#define VORN_TESTS_CONF_FIXTURES_H

#include <grp.h>
#include <pwd.h>

#include <string>
#include <vector>

namespace vorn::test {

// The lines with every "<F>" replaced by the file's name.
std::vector<std::string> withFile(std::vector<std::string> lines, const std::string &file);

// The users alice (1001, group 100), bob (1002, 101), u1 (1003, 200) and u2
// (1004, 200); null for any other name.
passwd *fakeUser(const char *name);

// The group admgrp with the members u1 and u2 and the group emptygrp
// without members; null for any other name.
group *fakeGroup(const char *name);

}  // namespace vorn::test

#endif
