// Reading max_run_jobs from the exporter's settings file.
#include "settings.h"

#include <yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Whether the first document of text stays within the bounds: no
// collection nested deeper than kMaxSettingsDepth, and no more nodes once
// every alias stands for what it names than the text has bytes (a document
// of aliases to aliases would otherwise stand for billions of nodes). The
// events are read without building the document, so a refused text costs
// no more than its length. A parse error passes: the loader reports it.
bool withinBounds(const std::string &text)
{
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
        return false;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    const uint64_t limit = text.size();
    // Per open collection: its node count so far and its anchor, if any.
    std::vector<std::pair<uint64_t, std::string>> open;
    std::unordered_map<std::string, uint64_t> anchors;
    uint64_t total = 0;
    bool ok = true, done = false;
    auto add = [&](uint64_t nodes) {
        uint64_t &into = open.empty() ? total : open.back().first;
        into = std::min(into + nodes, limit + 1);
        if (into > limit)
            ok = false;
    };
    auto anchor = [](const yaml_char_t *a) { return a ? std::string(reinterpret_cast<const char *>(a)) : std::string(); };
    while (ok && !done) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event))
            break;
        switch (event.type) {
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            if (open.size() >= kMaxSettingsDepth) {
                ok = false;
                break;
            }
            open.emplace_back(1, anchor(event.type == YAML_SEQUENCE_START_EVENT ? event.data.sequence_start.anchor
                                                                                 : event.data.mapping_start.anchor));
            break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            if (open.empty())
                break;
            auto [nodes, name] = std::move(open.back());
            open.pop_back();
            if (!name.empty())
                anchors[name] = nodes;
            add(nodes);
            break;
        }
        case YAML_SCALAR_EVENT:
            if (event.data.scalar.anchor)
                anchors[anchor(event.data.scalar.anchor)] = 1;
            add(1);
            break;
        case YAML_ALIAS_EVENT: {
            const auto it = anchors.find(anchor(event.data.alias.anchor));
            add(it == anchors.end() ? 1 : it->second);
            break;
        }
        case YAML_DOCUMENT_END_EVENT:
        case YAML_STREAM_END_EVENT:
            done = true;
            break;
        default:
            break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return ok;
}

}  // namespace

ExporterConf ParseExporterConf(const std::string &yaml)
{
    // Every failure (a parse error, a top level that is not a mapping, a
    // value that is not an integer, a document past the bounds) leaves the
    // setting at its default 0.
    ExporterConf conf;
    if (!withinBounds(yaml))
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const std::unique_ptr<int, void (*)(int *)> closer(new int(fd), [](int *f) {
        ::close(*f);
        delete f;
    });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // The file may grow while it is read: one byte past the bound is enough
    // to know it is too large.
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxSettingsBytes) {
            PlainLog(path + ": larger than " + std::to_string(kMaxSettingsBytes) + " bytes, not read");
            return 0;
        }
    }
    return ParseExporterConf(text).Max_run_jobs;
}

}  // namespace qel
