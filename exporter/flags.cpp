// Single-dash flag parsing for the exporter's command line.
#include "flags.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "logging.h"

namespace qel {

// Keeps a list of string flags and fills the caller's variables from the command line. Declaring a
// flag stores its default at once and records the target pointer, so declarations come before
// parsing and the targets must outlive it. Parsing and the usage text both work from that one
// list.
void FlagSet::String(const std::string &name, std::string *target, const std::string &def, const std::string &help)
{
    *target = def;
    flags_.push_back(Flag{name, def, help, target});
}

// Targets are written as the words are read, so an error in a later word leaves earlier targets
// changed; a repeated flag keeps its last value.
int FlagSet::Parse(int argc, char **argv, std::string *error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-')
            return 0;
        size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2)
                return 0;  // "--" ends the flags
            dashes = 2;
        }
        std::string name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            *error = "bad flag syntax: " + arg;
            return 2;
        }
        std::string value;
        // Only the first '=' splits: "-a=b=c" sets a to "b=c", and "-a=" gives an empty value
        // without taking the next word.
        const size_t eq = name.find('=');
        const bool hasValue = eq != std::string::npos;
        if (hasValue) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        auto it = std::find_if(flags_.begin(), flags_.end(), [&](const Flag &f) { return f.name == name; });
        if (it == flags_.end()) {
            // Reached only for undeclared names, so a declared "help" or "h" flag wins.
            if (name == "help" || name == "h")
                return 1;
            *error = "flag provided but not defined: -" + name;
            return 2;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                *error = "flag needs an argument: -" + name;
                return 2;
            }
            // The next word is taken even when it starts with a dash: "-a -b" sets a to "-b".
            value = argv[++i];
        }
        *it->target = value;
    }
    return 0;
}

std::string FlagSet::Usage() const
{
    std::string out = "Usage of " + program_ + ":\n";
    std::vector<const Flag *> sorted;
    for (const auto &f : flags_)
        sorted.push_back(&f);
    // Sorts pointers, so flags_ itself stays in declaration order.
    std::sort(sorted.begin(), sorted.end(), [](const Flag *a, const Flag *b) { return a->name < b->name; });
    for (const Flag *f : sorted) {
        out += "  -" + f->name + " string\n    \t" + f->help;
        if (!f->def.empty())
            out += " (default \"" + f->def + "\")";
        out += "\n";
    }
    return out;
}

void FlagSet::ParseOrExit(int argc, char **argv)
{
    std::string error;
    const int rc = Parse(argc, argv, &error);
    if (rc == 0)
        return;
    // Not even a start that ends at once waits on standard error for good.
    LogLastText((rc == 2 ? error + "\n" : std::string()) + Usage(), kLastLineMs);
    std::exit(rc == 1 ? 0 : 2);
}

}  // namespace qel
