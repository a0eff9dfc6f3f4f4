// Stand-in for the installation's authentication program, driven by
// environment variables so that tests can make it misbehave.
//
//   fake_vnauth -c host   prints FAKE_VNAUTH_BYTES bytes of token (default 32)
//                         and appends "<uid> <args...>" to FAKE_VNAUTH_ARGS.
//   fake_vnauth -s        checker: appends "<pid> <uid> <gid> <groups...>" to
//                         FAKE_VNAUTH_PIDS once, then for each request reads a
//                         line and as many bytes as its sixth field says,
//                         appends the line to FAKE_VNAUTH_REQUESTS and answers
//                         '1' when the token begins with "GOOD", else '0'.
//
// FAKE_VNAUTH_MODE: "exit" makes the checker end before reading anything;
// "once" makes it end after its first answer; "silent" makes it read the
// first request and never answer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void appendTo(const char *var, const std::string &text)
{
    const char *path = std::getenv(var);
    if (path == nullptr)
        return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0)
        return;
    writeAll(fd, text.data(), text.size());
    close(fd);
}

// Reads up to the newline (dropped); false at end of input.
bool readLine(std::string &line)
{
    line.clear();
    char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

bool readExactly(std::string &out, std::size_t n)
{
    out.assign(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = read(0, &out[got], n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::string field(const std::string &line, int index)
{
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = line.find(' ', start);
        if (start == std::string::npos)
            return "";
        ++start;
    }
    return line.substr(start, line.find(' ', start) - start);
}

int client(int argc, char **argv)
{
    std::string record = std::to_string(getuid());
    for (int i = 1; i < argc; ++i)
        record += std::string(" ") + argv[i];
    appendTo("FAKE_VNAUTH_ARGS", record + "\n");
    const char *bytes = std::getenv("FAKE_VNAUTH_BYTES");
    std::size_t n = bytes != nullptr ? std::strtoul(bytes, nullptr, 10) : 32;
    static const char pattern[] = "SECRET-TOKEN-";
    std::string token;
    for (std::size_t i = 0; i < n; ++i)
        token += pattern[i % (sizeof pattern - 1)];
    return writeAll(1, token.data(), token.size()) ? 0 : 1;
}

int checker()
{
    const char *mode = std::getenv("FAKE_VNAUTH_MODE");
    const std::string how = mode != nullptr ? mode : "";
    if (how == "exit")
        return 0;
    std::string record = std::to_string(getpid()) + " " + std::to_string(getuid()) + " "
                         + std::to_string(getgid());
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
    int ngroups = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < ngroups; ++i)
        record += " " + std::to_string(groups[static_cast<std::size_t>(i)]);
    appendTo("FAKE_VNAUTH_PIDS", record + "\n");

    std::string line, token;
    while (readLine(line)) {
        appendTo("FAKE_VNAUTH_REQUESTS", line + "\n");
        std::size_t len = std::strtoul(field(line, 5).c_str(), nullptr, 10);
        if (!readExactly(token, len))
            return 1;
        if (how == "silent") {
            // Takes the request and never answers.
            for (;;)
                pause();
        }
        char answer = token.compare(0, 4, "GOOD") == 0 ? '1' : '0';
        if (!writeAll(1, &answer, 1))
            return 1;
        if (how == "once")
            return 0;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "-c") == 0)
        return client(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "-s") == 0)
        return checker();
    std::fprintf(stderr, "usage: fake_vnauth -c host | -s\n");
    return 2;
}
