// The line and word reader: logical lines of configuration files, their words
// and bracketed values, all in process-wide buffers the next call reuses.
#include "core/linereader.h"

#include "core/cedge.h"
#include "vorn/error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// Reads configuration text in two stages: a logical line is gathered from a file, then words or
// bracketed values are cut from it. getNextLineD_ does the gathering, and getNextLineC_ and
// getNextLine_ build on it; the word functions advance the caller's pointer through the line and
// copy each piece into a static buffer. getNextValueQ_ assembles its value from getNextWord_
// results. The buffers are shared without locking, so a result must be used or copied before the
// next call that writes the same buffer.
constexpr std::size_t LINE_STEP = 4096;
constexpr std::size_t NEXTLINE_SIZE = 8192;
// Holds 16383 characters and the terminator; copyWord cuts longer words to that.
constexpr std::size_t WORD_SIZE = 16384;
constexpr std::size_t MYGETC_SIZE = 65536;

// A carriage return counts as white, so the one before a line feed becomes a blank, which
// getNextLineD_ trims.
bool isWhite(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The logical line and the bracketed value; each call replaces the previous
// result.
std::string lineBuf;
std::string valueBuf;

char nextlineBuf[NEXTLINE_SIZE];
// One buffer per word function, so a word from getNextWord_ survives a call of getNextWord1_ or
// getNextWordSet.
char wordBuf[WORD_SIZE];
char word1Buf[WORD_SIZE];
char wordSetBuf[WORD_SIZE];

// mygetc's block buffer. It remembers which file filled it, so bytes left over
// from one file are never served as the content of another.
struct BlockReader {
    unsigned char buf[MYGETC_SIZE];
    // The unread bytes are buf[pos] up to buf[len - 1]; equal values mean an empty buffer.
    std::size_t len = 0;
    std::size_t pos = 0;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;

    void reset()
    {
        len = pos = 0;
        fd = -1;
    }

    // True also for an empty buffer, which has nothing to discard. Device and inode are compared
    // because a descriptor number can be reused for another file after a close.
    bool holdsBytesOf(int other) const
    {
        if (pos == len)
            return true;
        if (other != fd)
            return false;
        struct stat st;
        if (fstat(other, &st) != 0)
            return false;
        return st.st_dev == dev && st.st_ino == ino;
    }

    // Does not check whose bytes it holds, so callers ask holdsBytesOf first. It reads the
    // descriptor directly and bypasses the stream's own buffer, so mixing it with stdio reads on
    // one stream loses the order of the bytes.
    int next(int from)
    {
        if (pos < len)
            return buf[pos++];
        reset();
        ssize_t n = read(from, buf, sizeof buf);
        // End of file and a read error look the same to the caller. The reset above has already
        // left the buffer empty.
        if (n <= 0)
            return -1;
        struct stat st;
        if (fstat(from, &st) != 0)
            return -1;
        fd = from;
        dev = st.st_dev;
        ino = st.st_ino;
        len = static_cast<std::size_t>(n);
        pos = 1;
        // The bytes are unsigned, so 0xFF comes back as 255 and is not mistaken for the end.
        return buf[0];
    }
};

BlockReader blockReader;

// getc_unlocked needs the stream to be locked by its caller. One lock covers a whole logical line,
// and the destructor releases it even when growing lineBuf throws.
class StreamLock {
public:
    explicit StreamLock(FILE *fp) : fp_(fp) { flockfile(fp_); }
    ~StreamLock() { funlockfile(fp_); }
    StreamLock(const StreamLock &) = delete;
    StreamLock &operator=(const StreamLock &) = delete;

private:
    FILE *fp_;
};

// Fills lineBuf with one logical line. Returns false at the end of the file
// when nothing but blanks was read since the last newline.
template <typename Next>
bool readLogicalLine(Next next, int *LineCount, bool configFile)
{
    // Stays set across continued lines but starts afresh with each logical line. The quotes
    // themselves are kept in the text.
    bool quoted = false;
    for (;;) {
        int c = next();
        if (c == EOF)
            break;
        if (c == '\n') {
            ++*LineCount;
            return true;
        }
        if (c == '"') {
            quoted = !quoted;
            lineBuf.push_back('"');
            continue;
        }
        if (configFile && c == '#' && !quoted) {
            // The comment runs to the newline whatever it contains, so a backslash at its end does
            // not continue the line.
            while ((c = next()) != EOF) {
                if (c == '\n') {
                    ++*LineCount;
                    return true;
                }
            }
            break;
        }
        if (configFile && c == '\\') {
            int d = next();
            if (d == EOF)
                break;
            if (d == '\n') {
                // Physical lines are counted: a line continued once adds 2 by its end.
                ++*LineCount;
                lineBuf.push_back(' ');
            } else if (isWhite(d)) {
                // CR of a CR LF ending lands here too: the backslash is dropped
                // and the LF then ends the line, so CR LF never continues one.
                lineBuf.push_back(' ');
            } else {
                // The backslash is kept for later stages. As d is not examined again, \# starts no
                // comment and \" does not toggle quoting.
                lineBuf.push_back('\\');
                lineBuf.push_back(static_cast<char>(d));
            }
            continue;
        }
        lineBuf.push_back(isWhite(c) ? ' ' : static_cast<char>(c));
    }
    // A last line without a newline still counts when it holds more than blanks.
    return lineBuf.find_first_not_of(' ') != std::string::npos;
}

// Makes the pointer returned for the previous line unusable.
void startLine()
{
    // A line that grew past one step gives its memory back, so one huge line
    // does not pin its buffer for the life of the process.
    if (lineBuf.capacity() > LINE_STEP)
        std::string().swap(lineBuf);
    lineBuf.clear();
    lineBuf.reserve(LINE_STEP);
}

// out must have WORD_SIZE bytes.
char *copyWord(char *out, const char *start, const char *end)
{
    std::size_t n = std::min<std::size_t>(end - start, WORD_SIZE - 1);
    std::memcpy(out, start, n);
    out[n] = '\0';
    return out;
}

// Leaves *line on the character that ended the word. If a stop character comes first, the result
// is null and *line stays on it, so the caller has to step over it.
template <typename EndsWord>
char *nextRun(char **line, char *out, EndsWord endsWord)
{
    char *p = *line;
    while (isWhite(static_cast<unsigned char>(*p)))
        ++p;
    char *start = p;
    while (*p != '\0' && !endsWord(*p))
        ++p;
    *line = p;
    if (p == start)
        return nullptr;
    return copyWord(out, start, p);
}

bool isWord1Stop(char c)
{
    return c == ',' || c == '[' || c == ']';
}

} // namespace

extern "C" {

// Format 0 reads raw bytes through blockReader, and other values read through stdio; only format 1
// gives # and backslash a meaning. LineCount is added to, never set, so the caller initialises it.
char *getNextLineD_(FILE *fp, int *LineCount, int confFormat)
try {
    // Cleared so that an earlier error is not taken for the reason when null only means the end of
    // the file.
    vnerrno = 0;
    startLine();
    bool got;
    if (confFormat == 0) {
        int fd = fileno(fp);
        if (!blockReader.holdsBytesOf(fd))
            blockReader.reset();
        got = readLogicalLine([fd] { return blockReader.next(fd); }, LineCount, false);
    } else {
        StreamLock lock(fp);
        got = readLogicalLine([fp] { return getc_unlocked(fp); }, LineCount, confFormat == 1);
    }
    if (!got)
        return nullptr;
    std::size_t last = lineBuf.find_last_not_of(' ');
    // A line of blanks shrinks to one blank and an empty line stays empty, so neither is confused
    // with the end of the file.
    if (last == std::string::npos)
        lineBuf.resize(lineBuf.empty() ? 0 : 1);
    else
        lineBuf.resize(last + 1);
    return lineBuf.data();
} catch (const std::exception &) {
    std::string().swap(lineBuf);
    return vorn::memoryFailure(nullptr);
}

// Skips blank lines but still counts them. Testing for ' ' is enough, since readLogicalLine has
// turned other white space into blanks.
char *getNextLineC_(FILE *fp, int *LineCount, int confFormat)
{
    for (;;) {
        char *line = getNextLineD_(fp, LineCount, confFormat);
        if (line == nullptr)
            return nullptr;
        for (char *p = line; *p != '\0'; ++p) {
            if (*p != ' ')
                return line;
        }
    }
}

char *getNextLine_(FILE *fp, int confFormat)
{
    int lineCount = 0;
    return getNextLineC_(fp, &lineCount, confFormat);
}

// Works on physical lines, without continuation. A # matters only as the first character after
// white space, and a newline that was read stays in the result.
char *nextline_(FILE *f)
{
    while (std::fgets(nextlineBuf, sizeof nextlineBuf, f) != nullptr) {
        char *p = nextlineBuf;
        while (isWhite(static_cast<unsigned char>(*p)))
            ++p;
        if (*p != '\0' && *p != '#')
            return p;
    }
    return nullptr;
}

// Shares its buffer with format 0 of getNextLineD_, so both can take turns on one file without
// losing bytes. Null discards what is buffered.
int mygetc(FILE *f)
try {
    if (f == nullptr) {
        blockReader.reset();
        return -1;
    }
    int fd = fileno(f);
    if (!blockReader.holdsBytesOf(fd))
        blockReader.reset();
    return blockReader.next(fd);
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Needed before rereading a file reopened under the same descriptor number, because device and
// inode still match and the leftover bytes would be served.
void reset_mygetc(void)
try {
    mygetc(nullptr);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

char *getNextWord_(char **line)
{
    return nextRun(line, wordBuf, [](char c) { return isWhite(static_cast<unsigned char>(c)); });
}

// On "a,b" the first call returns "a" and leaves the pointer on the comma.
char *getNextWord1_(char **line)
{
    return nextRun(line, word1Buf, [](char c) {
        return isWhite(static_cast<unsigned char>(c)) || isWord1Stop(c);
    });
}

// Skips leading separators, unlike getNextWord1_: with the set ":," the text "::a,b" gives "a" and
// leaves ",b".
char *getNextWordSet(char **line, const char *set)
{
    char *p = *line;
    while (*p != '\0' && charInSet(*p, set))
        ++p;
    char *start = p;
    while (*p != '\0' && !charInSet(*p, set))
        ++p;
    *line = p;
    if (p == start)
        return nullptr;
    return copyWord(wordSetBuf, start, p);
}

int charInSet(char c, const char *set)
{
    for (; *set != '\0'; ++set) {
        if (*set == c)
            return 1;
    }
    return 0;
}

// A word not starting with ch1 is returned as it is, from wordBuf; a bracketed value comes from
// valueBuf with its inner white space reduced to single blanks. For "(a  b) c" the result is "a b"
// and " c" remains. A null result with vnerrno 0 means that no word was left.
char *getNextValueQ_(char **line, char ch1, char ch2)
try {
    vnerrno = 0;
    char *word = getNextWord_(line);
    if (word == nullptr)
        return nullptr;
    if (word[0] != ch1)
        return word;
    // The opening mark may stand alone, so "( a b )" gives the same value as "(a b)".
    if (word[1] == '\0') {
        word = getNextWord_(line);
        if (word == nullptr) {
            vnerrno = VNERR_CONF_SYNTAX;
            return nullptr;
        }
    } else {
        ++word;
    }

    std::string().swap(valueBuf);
    std::size_t wordLen = std::strlen(word);
    valueBuf.reserve(wordLen < LINE_STEP ? LINE_STEP : 2 * wordLen);
    valueBuf.assign(word, wordLen);
    // Anything behind the closing mark in this word is dropped, as the pointer has already passed
    // the word.
    std::size_t close = valueBuf.find(ch2);
    if (close != std::string::npos) {
        valueBuf.resize(close);
        return valueBuf.data();
    }
    for (;;) {
        word = getNextWord_(line);
        // The line ended before ch2 appeared, so the partial value is discarded.
        if (word == nullptr) {
            std::string().swap(valueBuf);
            vnerrno = VNERR_CONF_SYNTAX;
            return nullptr;
        }
        if (word[0] == ch2 && word[1] == '\0')
            return valueBuf.data();
        // The value held no ch2 before this word, so its last ch2 is the
        // word's last.
        char *end = std::strrchr(word, ch2);
        valueBuf.push_back(' ');
        if (end != nullptr) {
            valueBuf.append(word, static_cast<std::size_t>(end - word));
            return valueBuf.data();
        }
        valueBuf.append(word);
    }
} catch (const std::exception &) {
    std::string().swap(valueBuf);
    return vorn::memoryFailure(nullptr);
}

// Copies the first quoted text into str, turning doubled quotes into one, and returns the number
// of characters used up to the closing quote: x "a""b" y gives a"b and 8. Without an opening quote
// str is untouched; without a closing one it holds the text so far, and both return -1.
int stripQStr(const char *q, char *str)
try {
    const char *open = std::strchr(q, '"');
    if (open == nullptr)
        return -1;
    for (const char *p = open + 1; *p != '\0'; ++p) {
        if (*p == '"') {
            if (p[1] != '"') {
                *str = '\0';
                return static_cast<int>(p - q + 1);
            }
            // Skips the first quote of a pair, so the copy below stores the second.
            ++p;
        }
        *str++ = *p;
    }
    *str = '\0';
    return -1;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

// Writes a blank and the text in quotes, doubling inner quotes as stripQStr expects. 0 means that
// the stream took it all, which may still be in its buffer.
int addQStr(FILE *log_fp, const char *str)
{
    try {
        std::string text = " \"";
        for (const char *p = str; *p != '\0'; ++p) {
            if (*p == '"')
                text.push_back('"');
            text.push_back(*p);
        }
        text.push_back('"');
        if (std::fwrite(text.data(), 1, text.size(), log_fp) != text.size())
            return -1;
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

// Removes every newline in place, not just the last: "a\nb\n" becomes "ab".
void subNewLine_(char *instr)
{
    if (instr == nullptr)
        return;
    char *end = instr + std::strlen(instr);
    *std::remove(instr, end, '\n') = '\0';
}

}
