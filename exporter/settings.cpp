// Reading max_run_jobs from the exporter's settings file.
#include "settings.h"

#include <yaml.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/boundedfile.h"
#include "logging.h"

namespace qel {

namespace {

class Document {
public:
    explicit Document(const std::string &text)
    {
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser))
            return;
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()), text.size());
        loaded_ = yaml_parser_load(&parser, &doc_) != 0;
        yaml_parser_delete(&parser);
    }
    ~Document()
    {
        if (loaded_)
            yaml_document_delete(&doc_);
    }
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    bool loaded() const { return loaded_; }
    yaml_document_t *get() { return &doc_; }

private:
    yaml_document_t doc_{};
    bool loaded_ = false;
};

std::string_view scalarText(const yaml_node_t *n)
{
    return {reinterpret_cast<const char *>(n->data.scalar.value), n->data.scalar.length};
}

// A plain (unquoted) scalar that is a decimal integer, optionally signed.
bool parseInteger(const yaml_node_t *n, long long &out)
{
    if (n->type != YAML_SCALAR_NODE || n->data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
        return false;
    std::string_view s = scalarText(n);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

ExporterConf ParseExporterConf(const std::string &yaml)
{
    // Every failure (a parse error, a top level that is not a mapping, a
    // value that is not an integer, a document past the bounds) leaves the
    // setting at its default 0.
    ExporterConf conf;
    if (!vorn::yamlWithinBounds(yaml, kMaxSettingsDepth))
        return conf;
    Document doc(yaml);
    if (!doc.loaded())
        return conf;
    const yaml_node_t *root = yaml_document_get_root_node(doc.get());
    if (root == nullptr || root->type != YAML_MAPPING_NODE)
        return conf;
    for (auto *pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; ++pair) {
        const yaml_node_t *key = yaml_document_get_node(doc.get(), pair->key);
        const yaml_node_t *value = yaml_document_get_node(doc.get(), pair->value);
        if (key == nullptr || value == nullptr || key->type != YAML_SCALAR_NODE || scalarText(key) != "max_run_jobs")
            continue;
        long long n = 0;
        conf.Max_run_jobs = parseInteger(value, n) ? n : 0;
    }
    return conf;
}

long long max_run_jobs()
{
    const char *dir = std::getenv("VN_ENVDIR");
    if (dir == nullptr || *dir == '\0')
        return 0;
    const std::string path = std::string(dir) + "/qel-exporter.yaml";
    // Opened without blocking (a FIFO would wait for a writer), and only a
    // regular file is read: a device would never end. Links are followed.
    std::string text;
    bool tooLarge = false;
    const vorn::FileRead got = vorn::readBoundedFile(path, kMaxSettingsBytes, text, tooLarge);
    if (got != vorn::FileRead::Ok) {
        if (tooLarge)
            PlainLog(path + ": larger than " + std::to_string(kMaxSettingsBytes) + " bytes, not read");
        else if (got != vorn::FileRead::Missing)
            PlainLog(path + ": cannot be read: " + std::strerror(errno));
        return 0;
    }
    return ParseExporterConf(text).Max_run_jobs;
}

}  // namespace qel
