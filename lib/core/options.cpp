// Command-line handling: the two option parsers and the splitting of a
// command line into an argument vector.
#include "core/util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <unistd.h>

#include "core/cedge.h"

namespace {

// Option lists are at most this long; the rest is not read.
constexpr std::size_t OPTION_LIST_MAX = 255;

// A caller's buffer must hold MY_GETOPT_ERRMSG_SIZE bytes, and longer messages are cut to fit.
// Without a buffer the message goes to stderr.
template <typename... Args>
void reportOption(char **errMsg, const char *format, Args... args)
{
    if (errMsg != nullptr && *errMsg != nullptr)
        std::snprintf(*errMsg, MY_GETOPT_ERRMSG_SIZE, format, args...);
    else
        std::fprintf(stderr, format, args...);
}

}  // namespace

// Matches a whole option word against a list in which '|' closes a plain name and ':' one that
// takes a value. The position lives in optind, which moves past accepted words and stays put on an
// error. Null means the options have ended, and ":" reports an error.
extern "C" char *my_getopt(int nargc, char **nargv, const char *ostr, char **errMsg)
try {
    // Static because the caller gets a pointer to it; the next matching call overwrites the text.
    static char name[OPTION_LIST_MAX + 1];
    static char errorResult[] = ":";

    if (optind < 0 || optind >= nargc || nargv[optind] == nullptr || nargv[optind][0] != '-')
        return nullptr;
    const char *word = nargv[optind];
    // Any word that begins with two dashes ends the options and is skipped, not just a bare "--".
    if (word[1] == '-') {
        ++optind;
        return nullptr;
    }
    // A lone dash is looked up as an option named "-".
    const char *option = word[1] != '\0' ? word + 1 : "-";
    const std::string_view optionName(option);
    optarg = nullptr;

    std::string_view list(ostr != nullptr ? ostr : "");
    list = list.substr(0, std::min(list.size(), OPTION_LIST_MAX));
    while (!list.empty()) {
        const std::size_t sep = list.find_first_of("|:");
        // A last name without its '|' or ':' is an error in the list itself, reached only when no
        // earlier name matched.
        if (sep == std::string_view::npos)
            return errorResult;
        const std::string_view listed = list.substr(0, sep);
        const bool takesValue = list[sep] == ':';
        list.remove_prefix(sep + 1);

        if (optionName == listed) {
            listed.copy(name, listed.size());
            name[listed.size()] = '\0';
            if (!takesValue) {
                ++optind;
                return name;
            }
            // The next word is taken as the value even when it starts with a dash.
            if (optind + 1 >= nargc) {
                reportOption(errMsg, "%s: option requires an argument -- %s\n", nargv[0], name);
                return errorResult;
            }
            optarg = nargv[optind + 1];
            optind += 2;
            return name;
        }
        // With "n:" in the list, "-n4" gives the name "n" and the value "4". The first fitting
        // name wins, so a longer name must stand before a shorter one it begins with: under
        // "q:qq|" the word "-qq" is q with the value "q".
        if (optionName.starts_with(listed)) {
            listed.copy(name, listed.size());
            name[listed.size()] = '\0';
            if (!takesValue) {
                reportOption(errMsg, "%s: option cannot have an argument -- %s\n", nargv[0], name);
                return errorResult;
            }
            optarg = const_cast<char *>(option + listed.size());
            ++optind;
            return name;
        }
    }
    reportOption(errMsg, "%s: illegal option -- %s\n", nargv[0], option);
    return errorResult;
} catch (const std::exception &) {
    // A second static text is needed because errorResult is out of scope in the handler.
    static char failed[] = ":";
    return vorn::memoryFailure(failed);
}

namespace {

// The parser reads its position from here and copies it to the getopt globals on each return, so a
// caller that sets optind or opterr does not influence it.
struct {
    int index = 1;
    int error = 1;
    int option = 0;
    char *argument = nullptr;
    const char *place = "";  // the rest of the option word being read
} linuxOpt;

int linuxOptReturn(int result)
{
    optind = linuxOpt.index;
    opterr = linuxOpt.error;
    optopt = linuxOpt.option;
    optarg = linuxOpt.argument;
    return result;
}

const char *programName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

extern "C" int linux_getopt(int nargc, char **nargv, const char *ostr)
{
    auto &s = linuxOpt;
    // An empty rest means a new word is due. For "-ab" the first call returns 'a' and leaves "b";
    // the second returns 'b' and moves the index on.
    if (*s.place == '\0') {
        if (s.index >= nargc || nargv[s.index] == nullptr || nargv[s.index][0] != '-') {
            s.place = "";
            return linuxOptReturn(-1);
        }
        s.place = nargv[s.index];
        // A lone "-" is not stepped into, so the dash itself becomes the option letter below.
        if (s.place[1] != '\0' && *++s.place == '-') {
            ++s.index;
            s.place = "";
            return linuxOptReturn(-1);
        }
    }
    // Going through unsigned char keeps high bytes positive, so they cannot be mistaken for the -1
    // that ends the options.
    s.option = static_cast<unsigned char>(*s.place++);
    // A colon only marks values in the list, so it must not be found there as an option.
    const char *listed = s.option != ':' ? std::strchr(ostr, s.option) : nullptr;
    if (listed == nullptr) {
        if (s.option == '-')
            return linuxOptReturn(-1);
        if (*s.place == '\0')
            ++s.index;
        if (s.error)
            std::fprintf(stderr, "%s: illegal option -- %c\n", programName(nargv[0]), s.option);
        return linuxOptReturn('?');
    }
    if (listed[1] != ':') {
        s.argument = nullptr;
        if (*s.place == '\0')
            ++s.index;
        return linuxOptReturn(s.option);
    }
    if (*s.place != '\0') {
        // "-n4" yields the rest of the word, "4"; "-n 4" yields the next word.
        s.argument = const_cast<char *>(s.place);
    } else if (++s.index >= nargc) {
        s.place = "";
        if (s.error)
            std::fprintf(stderr, "%s: option requires an argument -- %c\n", programName(nargv[0]),
                         s.option);
        return linuxOptReturn('?');
    } else {
        s.argument = nargv[s.index];
    }
    // The index stands on the word that held the value, attached or separate, so one step passes
    // it in both cases.
    s.place = "";
    ++s.index;
    return linuxOptReturn(s.option);
}

namespace {

// A growing null-terminated vector of pointers, malloc'ed so the caller can
// free() it.
class ArgVector {
public:
    // Only the vector is freed; the strings belong to the caller.
    ~ArgVector() { std::free(v_); }

    bool push(char *arg)
    {
        // Keep one slot for the final null; double when only it is left.
        if (count_ + 1 >= capacity_) {
            // Ten slots hold nine arguments and the null, so the tenth push grows the vector to
            // 20.
            const std::size_t grown = capacity_ == 0 ? 10 : capacity_ * 2;
            void *p = std::realloc(v_, grown * sizeof(char *));
            // A failed realloc leaves the old block in v_, which the destructor still frees.
            if (p == nullptr)
                return false;
            v_ = static_cast<char **>(p);
            capacity_ = grown;
        }
        v_[count_++] = arg;
        v_[count_] = nullptr;
        return true;
    }

    char **release()
    {
        // With nothing pushed, the caller still gets a vector, holding just the null.
        if (v_ == nullptr && !push(nullptr))
            return nullptr;
        char **out = v_;
        v_ = nullptr;
        return out;
    }

private:
    char **v_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

// The text in args is rewritten in place and the returned pointers lead into comm and args, so
// both must outlive the vector, which is the only block to free.
extern "C" char **parseCommandArgs(char *comm, char *args)
{
    ArgVector argv;
    if (comm != nullptr && !argv.push(comm))
        return nullptr;
    if (args == nullptr)
        return argv.release();

    char *r = args;
    while (isBlank(*r))
        ++r;
    // The write position never overtakes the read position, because dropped quotes and backslashes
    // only shorten the text.
    char *w = args;
    while (*r != '\0') {
        // One argument: quotes are dropped, a backslash outside single quotes
        // takes the next character literally.
        char *start = w;
        char quote = '\0';
        bool quoted = false;
        while (*r != '\0') {
            const char c = *r;
            if (quote == '\0' && isBlank(c))
                break;
            // A quote may open in mid-word: a"b c"d becomes the single argument ab cd. One left
            // open runs to the end of the text.
            if (quote == '\0' && (c == '\'' || c == '"')) {
                quote = c;
                quoted = true;
                ++r;
            } else if (c == quote) {
                quote = '\0';
                ++r;
            } else if (c == '\\' && quote != '\'') {
                ++r;
                if (*r == '\0')
                    break;  // a trailing backslash ends the text
                *w++ = *r++;
            } else {
                *w++ = *r++;
            }
        }
        // The separator is read and stepped over before the terminator is written, since both can
        // fall on the same byte.
        const bool more = *r != '\0';
        if (more)
            ++r;
        const bool empty = w == start && !quoted;
        *w++ = '\0';
        // Trailing blanks (or a lone trailing backslash) separate nothing: no
        // empty argument follows them; an empty quoted pair is an argument.
        if (!empty && !argv.push(start))
            return nullptr;
        if (more) {
            while (isBlank(*r))
                ++r;
        }
    }
    return argv.release();
}
