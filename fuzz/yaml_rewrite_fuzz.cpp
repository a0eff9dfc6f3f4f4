// Feeds arbitrary text to the rewrite that moves a section of vn.yaml into
// its side file. Input layout:
//   byte 0   the section: queues, usergroups, users, hostgroups, limits,
//            general, power or scale (the byte modulo 8)
//   then     vn.yaml up to the first 0x00 byte, the side file's text after it
// A list section still found in the rewritten vn.yaml is a fault of the
// rewrite, unless the text has an anchor and an alias (a move that would
// strand an anchor an alias elsewhere uses is refused): the target aborts so
// that the fuzzer reports it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "vorn/yamlconf.h"

namespace {

namespace fs = std::filesystem;

const char *const SECTIONS[] = {"queues", "usergroups", "users",  "hostgroups",
                                "limits", "general",    "power", "scale"};
const char *const SIDE_FILES[] = {"queue.yaml", "ug.yaml",     "u.yaml",     "hg.yaml",
                                  "limit.yaml", "params.yaml", "power.yaml", "scale.yaml"};

// One directory for the whole run; memory-backed when the host has one, since
// every rewrite syncs its file.
const std::string &workDir()
{
    static const std::string dir = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "vorn-rewrite-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(dir, ec);
        });
        return true;
    }();
    (void)removedAtExit;
    return dir;
}

void writeText(const std::string &path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool holdsHeader(const std::string &text, const std::string &header)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, header.size(), header) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t pick = data[0] % 8;
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string dir = workDir();
    for (const auto &entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());
    const std::string_view vnYaml = rest.substr(0, nul);
    const bool mayBeRefused = vnYaml.find('&') != std::string_view::npos && vnYaml.find('*') != std::string_view::npos;
    writeText(dir + "/vn.yaml", vnYaml);
    if (nul != std::string_view::npos)
        writeText(dir + "/" + SIDE_FILES[pick], rest.substr(nul + 1));

    cleanVnYaml(SECTIONS[pick], dir.c_str());

    if (pick < 5 && !mayBeRefused && holdsHeader(readText(dir + "/vn.yaml"), std::string(SECTIONS[pick]) + ':'))
        std::abort();
    return 0;
}
