/* Configuration files with conditional parts: a file read once into a tree of
 * text blocks and named conditions, whose lines the readers then take only
 * from the branches whose conditions hold.
 *
 * The directives are a '#' directly followed by "define", "if", "elif",
 * "else" or "endif" (in any case) as the first word of a line; they never
 * reach the readers. The library is entered by one caller at a time. */
#ifndef VORN_CONDCONF_H
#define VORN_CONDCONF_H

#ifdef __cplusplus
extern "C" {
#endif

/* One node of the tree: a text block (cond null) or a condition. For a
 * condition, leftPtr starts the branch read when it holds and rightPtr the
 * branch read when it does not (its else part or the next elif); fwPtr is the
 * node after this one (after a condition: after its endif). tag is private to
 * the reader. */
struct confNode {
    struct confNode *leftPtr;
    struct confNode *rightPtr;
    struct confNode *fwPtr;
    char *cond;
    int beginLineNum;
    int numLines;
    char **lines;
    char tag;
};

/* A stack of node pointers: top is -1 when empty. */
struct pStack {
    int top;
    int size;
    struct confNode **nodes;
};

/* The tree and the read position. */
struct confHandle {
    struct confNode *rootNode;
    char *fname;
    struct confNode *curNode;
    int lineCount;
    struct pStack *ptrStack;
};

/* A loaded file: its tree and its conditions. values[i] is the value of
 * conds[i]: all 0 (false) after loading; the caller sets them before
 * reading. */
struct lsConf {
    struct confHandle *confhandle;
    int numConds;
    char **conds;
    int *values;
};

/* Reads fname into a new tree, owned by the caller and released with
 * vnFreeConf. Null when fname is null or cannot be opened (vnerrno 78), when
 * memory runs out (23), or when a directive is wrong: "#elif", "#else" or
 * "#endif" without "#if", a second "#else" or an "#elif" after "#else" of the
 * same "#if", a directive without its name, an "#if" never closed (vnerrno 0
 * for these). Every failure but the missing file is logged at LOG_ERR. */
struct lsConf *vnGetConf(const char *fname);

/* Releases the whole tree. Null does nothing. */
void vnFreeConf(struct lsConf *conf);

/* Sets the read position back to the start of the tree, forgetting any read
 * in progress. A reader calls this before it reads a tree that another
 * reader may have read from. Null does nothing. */
void rewindConf(struct lsConf *conf);

/* The next logical line of the tree from the branches whose conditions hold,
 * or null at the end; *LineCount gets the line's number in the file (of its
 * last part when continued). confFormat 0 gives the stored lines as they are
 * (lines of blanks skipped). Any other value cuts each line at its first '#'
 * (quotes do not protect it), joins a line ending in a backslash directly to
 * the next one, drops a backslash with the whitespace after it, removes
 * trailing blanks and skips lines left empty. The line is owned by the
 * library and freed by the next call. */
char *getNextLineC_conf(struct lsConf *conf, int *LineCount, int confFormat);

/* getNextLineC_conf with a line number that is thrown away. */
char *getNextLine_conf(struct lsConf *conf, int confFormat);

/* The next stored line in reading order, as it was read from the file, with
 * its number in *lineNum; null at the end. The line belongs to the tree. */
char *readNextLine(struct lsConf *conf, int *lineNum);

/* Registers a condition (false) unless it is there already: 1, or 0 when
 * memory runs out. */
int addCond(struct lsConf *conf, const char *cond);

/* 1 when cond is registered and set to a non-zero value, else 0. */
int checkCond(struct lsConf *conf, const char *cond);

#ifdef __cplusplus
}
#endif

#endif
