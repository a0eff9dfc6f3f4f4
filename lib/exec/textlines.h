// Lines of a text read from a daemon's file or a command's output.
// Library-internal.
#ifndef VORN_EXEC_TEXTLINES_H
#define VORN_EXEC_TEXTLINES_H

#include <string_view>

namespace vorn {

// Calls fn with each line of text, without its newline, until fn returns
// false; the last line needs no newline.
template <class Fn>
void forEachLine(std::string_view text, Fn fn)
{
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (!fn(text.substr(0, nl)) || nl == std::string_view::npos)
            return;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace vorn

#endif
