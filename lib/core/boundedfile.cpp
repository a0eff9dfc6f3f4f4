// Bounded reads of configuration files and the YAML bounds check.
#include "core/boundedfile.h"

#include <yaml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fd.h"
#include "vorn/bounds.h"
#include "vorn/log.h"

namespace vorn {

ssize_t (*confRead)(int fd, void *buf, std::size_t count) = ::read;

namespace {

// Why a read gave no text, for the one line that says so.
enum class Refusal { None, NotRegular, TooLarge, ReadFailed };

FileRead readBounded(const std::string &path, std::size_t maxBytes, std::string &text, Refusal &why)
{
    text.clear();
    why = Refusal::None;
    // Without O_NONBLOCK a FIFO would wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return errno == ENOENT ? FileRead::Missing : FileRead::Unopened;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        why = Refusal::ReadFailed;
        return FileRead::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        why = Refusal::NotRegular;
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return FileRead::Unreadable;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        why = Refusal::TooLarge;
        errno = EFBIG;
        return FileRead::Unreadable;
    }
    text.reserve(static_cast<std::size_t>(st.st_size));
    // The file may grow while it is read: one byte past the bound is enough
    // to know it is too large.
    char buf[65536];
    for (;;) {
        const std::size_t want = std::min(sizeof buf, maxBytes + 1 - text.size());
        const ssize_t n = confRead(fd.get(), buf, want);
        if (n == 0)
            return FileRead::Ok;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // What came before a failed read is not the file.
            const int err = errno;
            std::string().swap(text);
            why = Refusal::ReadFailed;
            errno = err;
            return FileRead::Unreadable;
        }
        const std::size_t got = static_cast<std::size_t>(n);
        // Past the size it had at the open the file is growing: room for the
        // whole bound at once costs one copy of what is read so far, where
        // doubling would copy the text again near the bound and hold twice
        // its size while doing so.
        if (text.size() + got > text.capacity())
            text.reserve(maxBytes + 1);
        text.append(buf, got);
        if (text.size() > maxBytes) {
            std::string().swap(text);
            why = Refusal::TooLarge;
            errno = EFBIG;
            return FileRead::Unreadable;
        }
    }
}

}  // namespace

FileRead readBoundedFile(const std::string &path, std::size_t maxBytes, std::string &text, bool &tooLarge)
{
    Refusal why = Refusal::None;
    const FileRead r = readBounded(path, maxBytes, text, why);
    tooLarge = why == Refusal::TooLarge;
    return r;
}

FileRead readConfText(const std::string &path, std::string &text)
{
    Refusal why = Refusal::None;
    const FileRead r = readBounded(path, VN_CONF_FILE_MAX, text, why);
    const int err = errno;
    switch (why) {
    case Refusal::None:
        break;
    case Refusal::NotRegular:
        vnSysLog(LOG_ERR, "%s: %s is not a regular file; not read", "readConfText", path.c_str());
        break;
    case Refusal::TooLarge:
        vnSysLog(LOG_ERR, "%s: %s is larger than %u bytes; not read", "readConfText", path.c_str(),
                 static_cast<unsigned>(VN_CONF_FILE_MAX));
        break;
    case Refusal::ReadFailed:
        vnSysLog(LOG_ERR, "%s: cannot read %s: %s; not read", "readConfText", path.c_str(), std::strerror(err));
        break;
    }
    if (r == FileRead::Unopened)
        // The file is then taken as absent, so its defaults follow; without
        // a word the operator could not tell why.
        vnSysLog(LOG_WARNING, "%s: cannot read %s: %s", "readConfText", path.c_str(), std::strerror(err));
    errno = err;
    return r;
}

FilePtr textStream(std::string &text)
{
    // A stream over no bytes at all is not to be had from every C library.
    if (text.empty())
        return FilePtr(std::fopen("/dev/null", "re"), std::fclose);
    return FilePtr(fmemopen(text.data(), text.size(), "r"), std::fclose);
}

bool yamlWithinBounds(std::string_view text, std::size_t maxDepth)
{
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
        return false;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    const std::uint64_t limit = text.size();
    // Per open collection: its node count so far and its anchor, if any.
    std::vector<std::pair<std::uint64_t, std::string>> open;
    std::unordered_map<std::string, std::uint64_t> anchors;
    std::uint64_t total = 0;
    bool ok = true, done = false;
    auto add = [&](std::uint64_t nodes) {
        std::uint64_t &into = open.empty() ? total : open.back().first;
        into = std::min(into + nodes, limit + 1);
        if (into > limit)
            ok = false;
    };
    auto anchor = [](const yaml_char_t *a) {
        return a ? std::string(reinterpret_cast<const char *>(a)) : std::string();
    };
    while (ok && !done) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event))
            break;
        switch (event.type) {
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            if (open.size() >= maxDepth) {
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

}  // namespace vorn
