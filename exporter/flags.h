// A single-dash command-line flag parser with defaults and help texts.
#ifndef QEL_EXPORTER_FLAGS_H
#define QEL_EXPORTER_FLAGS_H

#include <string>
#include <vector>

namespace qel {

class FlagSet {
public:
    explicit FlagSet(std::string program) : program_(std::move(program)) {}

    // Declares a string flag "-name value" (or "-name=value"); *target gets def
    // now and the value when the flag is given.
    void String(const std::string &name, std::string *target, const std::string &def, const std::string &help);

    // Parses argv[1..]. Parsing stops at the first word that is not a flag
    // (or after "--"); the words after it are left alone. Returns 0 when
    // parsed, 1 for a help request, 2 for an error (with *error set).
    int Parse(int argc, char **argv, std::string *error);

    // Parse, and on a help request print the usage and exit 0; on an error
    // print the error and the usage and exit 2.
    void ParseOrExit(int argc, char **argv);

    std::string Usage() const;

private:
    struct Flag {
        std::string name, def, help;
        std::string *target;
    };
    std::string program_;
    std::vector<Flag> flags_;
};

}  // namespace qel

#endif
