// Configuration fixtures shared by the YAML loader's and writer's tests.
#ifndef VORN_TESTS_SUPPORT_YAMLFIXTURE_H
#define VORN_TESTS_SUPPORT_YAMLFIXTURE_H

#include <string>

namespace vorn::test {

// The smallest vn.yaml that loads: a cluster, one queue, a default queue.
inline constexpr char MINIMAL_VN_YAML[] = R"(cluster:
  name: c1
  administrators: [vadmin]
  hosts:
    - name: h1
queues:
  - name: normal
    priority: 30
general:
  default_queue: normal
)";

// Nine levels of ten aliases each under keys a to j: a short text that
// stands for a billion nodes once every alias is expanded.
inline std::string aliasBomb()
{
    std::string out = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'j'; ++c) {
        out += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i)
            out += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
        out += "]\n";
    }
    return out;
}

// A file or directory of the YAML fixtures under tests/core/data/yaml.
inline std::string yamlData(const std::string &name)
{
    return std::string(VORN_SOURCE_DIR) + "/tests/core/data/yaml/" + name;
}

}  // namespace vorn::test

#endif
