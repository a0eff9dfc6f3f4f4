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

// A file or directory of the YAML fixtures under tests/core/data/yaml.
inline std::string yamlData(const std::string &name)
{
    return std::string(VORN_SOURCE_DIR) + "/tests/core/data/yaml/" + name;
}

}  // namespace vorn::test

#endif
