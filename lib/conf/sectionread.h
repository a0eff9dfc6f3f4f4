// The section grammar over any source of logical lines, so that the readers
// of plain files and of conditional configurations share one implementation.
// Library-internal.
#ifndef VORN_CONF_SECTIONREAD_H
#define VORN_CONF_SECTIONREAD_H

#include <cstdio>
#include <string>

#include "vorn/confsection.h"

namespace vorn::conf {

// Where a section reader takes its next logical line from (configuration
// mode: comments and continuations handled): null at the end.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual char *next(int *LineNum) = 0;
};

// A plain file read through its stream.
class FileLines : public LineSource {
public:
    explicit FileLines(std::FILE *fp) : fp_(fp) {}
    char *next(int *LineNum) override;

private:
    std::FILE *fp_;
};

// A conditional configuration, from its current read position.
class ConfLines : public LineSource {
public:
    explicit ConfLines(lsConf *conf) : conf_(conf) {}
    char *next(int *LineNum) override;

private:
    lsConf *conf_;
};

// An administrators list that releases what putInLists put in it.
struct AdminList {
    admins list{};
    int capacity = 0;
    AdminList() = default;
    AdminList(const AdminList &) = delete;
    AdminList &operator=(const AdminList &) = delete;
    ~AdminList();
};

// True when the first word of line is "End" (any case).
bool isEndLine(const char *line);

// True when the first word of line is word, compared without regard to case.
bool firstWordIs(const char *line, const char *word);

// getBeginLine over a line source.
char *beginLineOf(LineSource &lines, int *LineNum);

// doSkipSection over a line source; who names the reporting function in the
// premature-end message.
void skipSectionOf(LineSource &lines, int *LineNum, const char *vnFile, const char *sectionName,
                   const char *who);

// Who reads KEY = value sections. The batch configuration readers' messages
// name readHvalues_conf, a value that cannot be stored is reported like an
// unknown keyword, and at a premature end what was read stays in the list
// for the caller to release.
enum class HvaluesFor { Shared, Batch };

// readHvalues over a line source for caller; *ignored, when given, grows by
// one at each line that is ignored.
int readHvaluesOf(keymap *keyList, char *linep, LineSource &lines, const char *vnFile,
                  int *LineNum, int exact, const char *section,
                  HvaluesFor caller = HvaluesFor::Shared, int *ignored = nullptr);

// Where the first line of a vertical section leaves its reader.
enum class Heading { Matched, Eof, End, Horizontal, Mismatch };

// Reads the heading of a vertical section named section into keys: at the
// end of the file logs "Premature EOF in section <eofWord>" under who; a
// heading of keywords ('=') logs that the horizontal form of horizontalWord
// is not implemented and skips the section. The "End" line, or a heading
// that keyMatch refuses, is left to the caller; *heading, when given, gets
// the heading's text.
Heading readHeading(std::FILE *fp, const char *fname, int *lineNum, keymap *keys, int exact,
                    const char *who, const char *section, const char *eofWord,
                    const char *horizontalWord, std::string *heading = nullptr);

}  // namespace vorn::conf

#endif
