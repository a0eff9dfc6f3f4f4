// The conditional configuration reader: builds the tree of text blocks and
// conditions from a file with #define/#if/#elif/#else/#endif directives, and
// reads back the lines of the branches whose conditions hold.
#include "vorn/condconf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/condtree.h"
#include "core/boundedfile.h"
#include "core/cedge.h"
#include "core/linereader.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

// Building marks on a condition node, and the reading mark.
constexpr char TAG_RIGHT = 1;
// Set on the opening #if node at its #endif; linkNode then treats the node as complete and hangs
// what follows on fwPtr instead of in a branch.
constexpr char TAG_CLOSED = 2;
// Shares the tag field with the building marks, which no longer matter once the tree stands. It
// tells readNextLine's second arrival at a condition, when its branch is done, from the first.
constexpr char TAG_READING = 3;

// Slots in a fresh read stack. pushStack grows the array by doubling, so this must not be zero.
constexpr int STACK_START = 5;
// getNextLineD_'s first buffer, named in the message when it cannot be had.
constexpr int LINE_BUFFER = 4096;
// The file is read whole first and its lines taken from memory through a
// stream: the line reader's lines with no comment or backslash handling.
constexpr int PLAIN_LINES = 2;

// None covers plain text and also lines whose '#' word is not a known directive; both are kept as
// text.
enum class Directive { None, Define, If, Elif, Else, Endif };

bool isBlank(char c)
{
    // The cast keeps bytes above 127 from reaching isspace as negative values, which is undefined.
    // A terminating zero is not whitespace, so loops that skip blanks stop at the end of the
    // string.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The directive a line's first word names, and *rest the text after that
// word.
Directive directiveOf(const char *line, const char **rest)
{
    const char *p = line;
    while (isBlank(*p))
        ++p;
    if (*p != '#')
        return Directive::None;
    const char *start = p;
    while (*p != '\0' && !isBlank(*p))
        ++p;
    // The word excludes the '#', so "  #IF web" gives "IF" and leaves *rest at " web". In "# if
    // web" the word is empty and matches no name, which makes that line text.
    const std::string_view word(start + 1, static_cast<std::size_t>(p - start - 1));
    *rest = p;
    static constexpr std::pair<const char *, Directive> NAMES[] = {
        {"define", Directive::Define}, {"if", Directive::If},     {"elif", Directive::Elif},
        {"else", Directive::Else},     {"endif", Directive::Endif},
    };
    for (const auto &[name, kind] : NAMES) {
        if (equalNoCase(word, name))
            return kind;
    }
    // An unknown word such as "#note" is no error: the line stays in the text block, and
    // getNextLineC_conf may cut it as a comment later.
    return Directive::None;
}

// A directive's operand: leading whitespace skipped, cut at its first '#',
// trailing whitespace removed.
std::string operandOf(const char *text)
{
    while (isBlank(*text))
        ++text;
    std::string out(text);
    // With no '#', find returns npos, the largest size_t, and min turns it into size(), where
    // erase removes nothing; erase(npos) itself would throw. " web # main" becomes "web " here and
    // "web" after the loop below.
    out.erase(std::min(out.find('#'), out.size()));
    while (!out.empty() && isBlank(out.back()))
        out.pop_back();
    return out;
}

// Allocates with malloc because nodes and the configuration release their strings with free.
// Returns null when memory runs out, which callers must check.
char *copyText(const std::string &s)
{
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (p != nullptr)
        std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Frees one node with its own strings, not the nodes it links to. It also suits a half-built node:
// newNode zeroes the fields, and numLines counts just the lines already copied.
void freeNode(confNode *node)
{
    std::free(node->cond);
    for (int i = 0; i < node->numLines; ++i)
        std::free(node->lines[i]);
    std::free(node->lines);
    std::free(node);
}

// Releases every node reachable from root. Files chain thousands of nodes
// through fwPtr, so the walk keeps its own stack instead of recursing.
void freeTree(confNode *root)
{
    std::vector<confNode *> todo;
    if (root != nullptr)
        todo.push_back(root);
    while (!todo.empty()) {
        confNode *node = todo.back();
        todo.pop_back();
        // The links must be collected before the node is freed. Each node hangs from a single
        // link, so none is put on the list twice.
        for (confNode *next : {node->leftPtr, node->rightPtr, node->fwPtr}) {
            if (next != nullptr)
                todo.push_back(next);
        }
        freeNode(node);
    }
}

// The tree being built: what is open, the macros seen so far and where the
// next node goes. Local to one vnGetConf call, so nothing of a failed read
// is left for the next.
class TreeBuilder {
public:
    // Both pointers are borrowed and must outlive the builder.
    TreeBuilder(lsConf *conf, const char *fname) : conf_(conf), fname_(fname) {}
    // Frees whatever was built unless takeRoot has handed it over, so the failing paths in read()
    // need no tree cleanup of their own.
    ~TreeBuilder() { freeTree(root_); }
    // A copy would share root_, and both destructors would free the same tree.
    TreeBuilder(const TreeBuilder &) = delete;
    TreeBuilder &operator=(const TreeBuilder &) = delete;

    bool read(std::FILE *fp);
    // Passes ownership to the caller and leaves null behind, so the destructor finds nothing to
    // free.
    confNode *takeRoot() { return std::exchange(root_, nullptr); }

private:
    bool directive(Directive kind, const char *rest, int lineNum);
    bool define(const char *rest, int lineNum);
    bool openIf(const char *rest, int lineNum);
    bool elif(const char *rest, int lineNum);
    bool closeText();
    bool place(confNode *node, const char *what, int lineNum);
    std::string resolveMacro(const std::string &cond) const;
    bool noMemory(std::size_t size);

    lsConf *conf_;
    const char *fname_;
    confNode *root_ = nullptr;
    // The node the next one is linked to. It is not always the newest: #else moves it back to the
    // open condition, and #endif to the opening #if.
    confNode *prev_ = nullptr;
    // The opening #if node of each block still open, innermost last.
    std::vector<confNode *> ifs_;
    // Runs parallel to ifs_, with the same length: the condition of each open block that is
    // currently being filled. It starts as the #if node and is replaced at each #elif.
    std::vector<confNode *> branches_;
    // Macro names with their targets, which are already resolved when stored.
    std::vector<std::pair<std::string, std::string>> macros_;
    // Text lines gathered since the last directive, waiting for closeText to make one node of
    // them.
    std::vector<std::string> text_;
    int textLine_ = 0;
    int lastLine_ = 0;
};

// Returns false so that callers can pass the failure straight up. The VNERR_MALLOC set here is
// what makes vnGetConf keep the error code instead of clearing it.
bool TreeBuilder::noMemory(std::size_t size)
{
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "vnGetConf", "malloc", static_cast<int>(size));
    vnerrno = VNERR_MALLOC;
    return false;
}

// Links a new node after the previous one; the first node is the root.
bool TreeBuilder::place(confNode *node, const char *what, int lineNum)
{
    if (root_ == nullptr) {
        root_ = node;
    } else if (linkNode(prev_, node) == 0) {
        // The node is freed here on failure, so callers must not touch or free it after place()
        // returns false.
        freeNode(node);
        vnSysLog(LOG_ERR, "vnGetConf: %s(%d): Unexpected %s.", fname_, lineNum, what);
        return false;
    }
    prev_ = node;
    return true;
}

// Turns the gathered lines into one text node. It has to run before each directive takes effect,
// while prev_ and the tags still describe the branch the lines belong to, and once more at the end
// of the file.
bool TreeBuilder::closeText()
{
    if (text_.empty())
        return true;
    confNode *node = newNode();
    if (node == nullptr)
        return noMemory(sizeof(confNode));
    node->lines = static_cast<char **>(std::calloc(text_.size(), sizeof(char *)));
    if (node->lines == nullptr) {
        freeNode(node);
        return noMemory(text_.size() * sizeof(char *));
    }
    node->beginLineNum = textLine_;
    for (const std::string &line : text_) {
        char *copy = copyText(line);
        if (copy == nullptr) {
            freeNode(node);
            return noMemory(line.size() + 1);
        }
        // The count grows only after a copy succeeds, so freeNode after a later failure releases
        // exactly the lines present.
        node->lines[node->numLines++] = copy;
    }
    text_.clear();
    return place(node, "line", textLine_);
}

std::string TreeBuilder::resolveMacro(const std::string &cond) const
{
    // One pass is enough because define() stores resolved targets: after "#define A web" and
    // "#define B A", B maps directly to web. The first match wins, so a second definition of the
    // same macro has no effect.
    for (const auto &[macro, target] : macros_) {
        if (macro == cond)
            return target;
    }
    return cond;
}

bool TreeBuilder::define(const char *rest, int lineNum)
{
    // The word reader takes a char ** and moves p past the macro name; what remains is the
    // condition name.
    char *p = const_cast<char *>(rest);
    const char *word = getNextWord_(&p);
    if (word == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s(%d): %s.", "vnGetConf", fname_, lineNum,
                 "Both macro and condition name expected after #define");
        return false;
    }
    std::string macro(word);
    std::string cond = operandOf(p);
    if (cond.empty()) {
        vnSysLog(LOG_ERR, "vnGetConf: %s(%d): %s", fname_, lineNum,
                 "Both macro and condition name expected after #define.");
        return false;
    }
    // Resolving now means a target sees only macros defined above it. It also rules out endless
    // chains, since lookup does not follow targets further.
    macros_.emplace_back(std::move(macro), resolveMacro(cond));
    return true;
}

// A new condition node for the operand of an if or elif, registered with the
// conditions. Null when memory runs out.
bool TreeBuilder::openIf(const char *rest, int lineNum)
{
    const std::string cond = resolveMacro(operandOf(rest));
    if (cond.empty()) {
        vnSysLog(LOG_ERR, "vnGetConf: %s(%d): %s.", fname_, lineNum,
                 "Condition name expected after #if.");
        return false;
    }
    confNode *node = newNode();
    if (node == nullptr)
        return noMemory(sizeof(confNode));
    node->cond = copyText(cond);
    if (node->cond == nullptr) {
        freeNode(node);
        return noMemory(cond.size() + 1);
    }
    // Registers the name so that checkCond can find its value. The table keeps its own copy, so
    // the node's string stays owned by the node.
    if (addCond(conf_, node->cond) == 0) {
        freeNode(node);
        return noMemory(cond.size() + 1);
    }
    if (!place(node, "if", lineNum))
        return false;
    // Both stacks receive the same node, which keeps them in step for the single pop of each at
    // #endif.
    ifs_.push_back(node);
    branches_.push_back(node);
    return true;
}

// Treats an #elif as a new condition inside the else side of the one before it. For #if A, #elif
// B, #else, node B hangs on A's rightPtr and the else text on B's rightPtr. ifs_ still holds A, so
// one #endif closes the whole chain.
bool TreeBuilder::elif(const char *rest, int lineNum)
{
    if (ifs_.empty()) {
        vnSysLog(LOG_ERR, "vnGetConf: %s(%d): If-less elif.", fname_, lineNum);
        return false;
    }
    const std::string cond = resolveMacro(operandOf(rest));
    if (cond.empty()) {
        vnSysLog(LOG_ERR, "vnGetConf: %s(%d): %s.", fname_, lineNum,
                 "Condition name expected after #elif.");
        return false;
    }
    confNode *branch = branches_.back();
    // The mark is already set when an #else was seen in this chain, so an #elif after #else is
    // refused.
    if (branch->tag == TAG_RIGHT) {
        vnSysLog(LOG_ERR, "vnGetConf: %s(%d): Unexpected elif.", fname_, lineNum);
        return false;
    }
    confNode *node = newNode();
    if (node == nullptr)
        return noMemory(sizeof(confNode));
    node->cond = copyText(cond);
    if (node->cond == nullptr || addCond(conf_, node->cond) == 0) {
        freeNode(node);
        return noMemory(cond.size() + 1);
    }
    // Must precede linkNode. When #elif follows #if with no lines between, leftPtr is still null,
    // and without the mark the new node would land on the side read when the first condition
    // holds.
    branch->tag = TAG_RIGHT;
    if (linkNode(branch, node) == 0) {
        freeNode(node);
        vnSysLog(LOG_ERR, "vnGetConf: %s(%d): Unexpected elif.", fname_, lineNum);
        return false;
    }
    branches_.back() = node;
    prev_ = node;
    return true;
}

bool TreeBuilder::directive(Directive kind, const char *rest, int lineNum)
{
    switch (kind) {
    case Directive::Define:
        return define(rest, lineNum);
    case Directive::If:
        return openIf(rest, lineNum);
    case Directive::Elif:
        return elif(rest, lineNum);
    case Directive::Else:
        if (ifs_.empty()) {
            vnSysLog(LOG_ERR, "vnGetConf: %s(%d): If-less else.", fname_, lineNum);
            return false;
        }
        if (branches_.back()->tag == TAG_RIGHT) {
            vnSysLog(LOG_ERR, "vnGetConf: %s(%d): Unexpected else.", fname_, lineNum);
            return false;
        }
        // The mark sends the next node to rightPtr even if the first branch was empty. prev_ has
        // to return to the condition because it may point at the last node inside the finished
        // branch.
        branches_.back()->tag = TAG_RIGHT;
        prev_ = branches_.back();
        return true;
    case Directive::Endif:
        if (ifs_.empty()) {
            vnSysLog(LOG_ERR, "vnGetConf: %s(%d): If-less endif.", fname_, lineNum);
            return false;
        }
        // Takes the opening #if, not the last #elif, so text after the block follows the whole
        // chain and is read whichever branch was chosen.
        prev_ = ifs_.back();
        prev_->tag = TAG_CLOSED;
        ifs_.pop_back();
        branches_.pop_back();
        return true;
    case Directive::None:
        break;
    }
    return true;
}

bool TreeBuilder::read(std::FILE *fp)
{
    int count = 0;
    for (;;) {
        // Taken before the read because the line reader advances count.
        const int lineNum = count + 1;
        char *line = getNextLineD_(fp, &count, PLAIN_LINES);
        if (line == nullptr) {
            // A null line means either the end of the file or a memory failure; vnerrno tells them
            // apart.
            if (vnerrno == VNERR_MALLOC)
                return noMemory(LINE_BUFFER);
            break;
        }
        lastLine_ = lineNum;
        const char *rest = nullptr;
        const Directive kind = directiveOf(line, &rest);
        if (kind == Directive::None) {
            if (text_.empty())
                textLine_ = lineNum;
            text_.emplace_back(line);
            continue;
        }
        // The directive's text lives in the line reader's buffer, which the
        // word reader leaves alone.
        if (!closeText() || !directive(kind, rest, lineNum))
            return false;
    }
    // Text after the last directive has no later directive to flush it.
    if (!closeText())
        return false;
    if (!ifs_.empty()) {
        vnSysLog(LOG_ERR, "vnGetConf: %s(%d): %s endif.", fname_, lastLine_, "Missing");
        return false;
    }
    return true;
}

// Moves on from a node that is finished: to its next node, else back to the
// condition being read around it.
void leaveNode(confHandle *h, confNode *node)
{
    // Index 0 is where the next text node must start.
    h->lineCount = 0;
    if (node->fwPtr != nullptr) {
        h->curNode = node->fwPtr;
        return;
    }
    // The enclosing condition is only looked at here; readNextLine pops it on arrival. With an
    // empty stack curNode becomes null, and reading stays at its end until rewindConf.
    pStack *s = h->ptrStack;
    h->curNode = s != nullptr && s->top >= 0 ? s->nodes[s->top] : nullptr;
}

// The joined logical line of getNextLineC_conf, freed by the next call.
std::string joinedLine;

}  // namespace

extern "C" {

// The zeroed fields carry meaning: a null cond marks a text node, and tag 0 a condition whose left
// branch is open.
confNode *newNode(void)
{
    return static_cast<confNode *>(std::calloc(1, sizeof(confNode)));
}

// Picks the slot from prev's state: an open condition takes its left branch first, then its right,
// while text nodes and closed conditions continue through fwPtr. Returns 0 when no slot is free,
// and the caller then still owns node.
int linkNode(confNode *prev, confNode *node)
{
    if (prev->cond != nullptr && prev->tag != TAG_CLOSED) {
        if (prev->tag == 0 && prev->leftPtr == nullptr) {
            prev->leftPtr = node;
            return 1;
        }
        if (prev->rightPtr == nullptr) {
            prev->rightPtr = node;
            return 1;
        }
    }
    if (prev->fwPtr == nullptr) {
        prev->fwPtr = node;
        return 1;
    }
    return 0;
}

pStack *initStack(void)
{
    auto *s = static_cast<pStack *>(std::calloc(1, sizeof(pStack)));
    if (s == nullptr)
        return nullptr;
    s->nodes = static_cast<confNode **>(std::calloc(STACK_START, sizeof(confNode *)));
    if (s->nodes == nullptr) {
        std::free(s);
        return nullptr;
    }
    // top is the index of the last entry, so -1 means empty.
    s->top = -1;
    s->size = STACK_START;
    return s;
}

int pushStack(pStack *stack, confNode *node)
{
    if (stack == nullptr)
        return -1;
    if (stack->top + 1 >= stack->size) {
        const int size = stack->size * 2;
        // The result goes to a separate pointer because a failed realloc leaves the old array
        // allocated; the stack then remains usable as it was.
        auto *nodes = static_cast<confNode **>(
            std::realloc(stack->nodes, static_cast<std::size_t>(size) * sizeof(confNode *)));
        if (nodes == nullptr) {
            vnSysLog(LOG_ERR, "%s: %s() failed.", "pushStack", "malloc");
            return -1;
        }
        stack->nodes = nodes;
        stack->size = size;
    }
    stack->nodes[++stack->top] = node;
    return 0;
}

confNode *popStack(pStack *stack)
{
    if (stack == nullptr || stack->top < 0)
        return nullptr;
    return stack->nodes[stack->top--];
}

// Frees the array but not the nodes in it, which belong to the tree.
void freeStack(pStack *stack)
{
    if (stack == nullptr)
        return;
    std::free(stack->nodes);
    std::free(stack);
}

lsConf *vnGetConf(const char *fname)
try {
    // Cleared first because read() consults it at the end of the file, where a leftover
    // VNERR_MALLOC could pass for a new failure.
    vnerrno = 0;
    if (fname == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s.", "vnGetConf", "Null filename");
        vnerrno = VNERR_NO_FILE;
        return nullptr;
    }
    auto *conf = static_cast<lsConf *>(std::calloc(1, sizeof(lsConf)));
    auto *handle = static_cast<confHandle *>(std::calloc(1, sizeof(confHandle)));
    if (conf == nullptr || handle == nullptr) {
        std::free(conf);
        std::free(handle);
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "vnGetConf", "malloc",
                 static_cast<int>(sizeof(lsConf)));
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    // Attached before the guard below is made, so vnFreeConf releases the handle together with the
    // configuration.
    conf->confhandle = handle;
    // Released on every way out but success.
    std::unique_ptr<lsConf, void (*)(lsConf *)> owned(conf, vnFreeConf);

    // A file that is no regular file, too large or fails a read is one that
    // cannot be read (readConfText has said why): nothing of it is built.
    std::string text;
    if (vorn::readConfText(fname, text) != vorn::FileRead::Ok) {
        vnSysLog(LOG_DEBUG, "%s: %s <%s>.", "vnGetConf", "Can't open configuration file", fname);
        vnerrno = VNERR_NO_FILE;
        return nullptr;
    }
    vorn::FilePtr fp = vorn::textStream(text);
    if (!fp) {
        vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "vnGetConf", "malloc", LINE_BUFFER);
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }

    bool ok;
    {
        TreeBuilder builder(conf, fname);
        ok = builder.read(fp.get());
        if (ok) {
            // From here the tree belongs to the handle and is freed through owned on failure. An
            // empty file gives a null root and still succeeds; reading it returns null at once.
            handle->rootNode = builder.takeRoot();
            handle->curNode = handle->rootNode;
            handle->fname = copyText(fname);
            handle->ptrStack = initStack();
            if (handle->fname == nullptr || handle->ptrStack == nullptr) {
                vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "vnGetConf", "malloc",
                         static_cast<int>(std::strlen(fname) + 1));
                vnerrno = VNERR_MALLOC;
                ok = false;
            }
        }
    }
    // A directive error returns null with vnerrno 0, which lets the caller tell it from an
    // unreadable file or lack of memory.
    if (!ok) {
        if (vnerrno != VNERR_MALLOC)
            vnerrno = 0;
        return nullptr;
    }
    // The caller now owns the result and releases it with vnFreeConf.
    return owned.release();
} catch (const std::exception &) {
    // The locals are already destroyed when this handler runs, so the builder's tree and the
    // configuration have been freed.
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "vnGetConf", "malloc", LINE_BUFFER);
    return vorn::memoryFailure(nullptr);
}

void vnFreeConf(lsConf *conf)
try {
    if (conf == nullptr)
        return;
    // Relies on the zeroed allocation: a configuration abandoned halfway has null members, which
    // these calls accept.
    if (confHandle *h = conf->confhandle) {
        freeTree(h->rootNode);
        std::free(h->fname);
        freeStack(h->ptrStack);
        std::free(h);
    }
    for (int i = 0; i < conf->numConds; ++i)
        std::free(conf->conds[i]);
    std::free(conf->conds);
    std::free(conf->values);
    std::free(conf);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

// Restarts reading at the root without touching the condition values, so the next pass follows the
// values as they are then.
void rewindConf(lsConf *conf)
try {
    if (conf == nullptr || conf->confhandle == nullptr)
        return;
    confHandle *h = conf->confhandle;
    h->curNode = h->rootNode;
    h->lineCount = 0;
    if (h->ptrStack != nullptr)
        h->ptrStack->top = -1;
    std::vector<confNode *> todo;
    if (h->rootNode != nullptr)
        todo.push_back(h->rootNode);
    while (!todo.empty()) {
        confNode *node = todo.back();
        todo.pop_back();
        // A pass stopped inside a branch leaves its conditions marked. If a mark stayed, the next
        // pass would take that branch for finished and skip its lines.
        if (node->tag == TAG_READING)
            node->tag = 0;
        for (confNode *next : {node->leftPtr, node->rightPtr, node->fwPtr}) {
            if (next != nullptr)
                todo.push_back(next);
        }
    }
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

// Returns 1 when the name is in the table, whether new or already there, and 0 on memory failure.
// A known name keeps its value; a new one starts at 0, so its condition does not hold.
int addCond(lsConf *conf, const char *cond)
try {
    for (int i = 0; i < conf->numConds; ++i) {
        if (std::strcmp(conf->conds[i], cond) == 0)
            return 1;
    }
    const std::size_t n = static_cast<std::size_t>(conf->numConds) + 1;
    auto *conds = static_cast<char **>(std::realloc(conf->conds, n * sizeof(char *)));
    if (conds == nullptr)
        return 0;
    // Stored at once because realloc may have moved the array. If a later step fails, numConds is
    // unchanged and the extra slot is simply not counted.
    conf->conds = conds;
    auto *values = static_cast<int *>(std::realloc(conf->values, n * sizeof(int)));
    if (values == nullptr)
        return 0;
    conf->values = values;
    char *copy = copyText(cond);
    if (copy == nullptr)
        return 0;
    conf->conds[conf->numConds] = copy;
    conf->values[conf->numConds] = 0;
    ++conf->numConds;
    return 1;
} catch (const std::exception &) {
    return vorn::memoryFailure(0);
}

// A name missing from the table counts as not holding, and any nonzero value is returned as 1.
int checkCond(lsConf *conf, const char *cond)
{
    for (int i = 0; i < conf->numConds; ++i) {
        if (std::strcmp(conf->conds[i], cond) == 0)
            return conf->values[i] != 0 ? 1 : 0;
    }
    return 0;
}

// Walks the tree from curNode to the next text line. With "#if A", "x", "#endif", "y" and A
// holding: A is pushed, x is returned, the finished block leads back to A, A is popped, and its
// fwPtr gives y. The returned line belongs to the tree, so the caller must not free it.
char *readNextLine(lsConf *conf, int *lineNum)
{
    if (conf == nullptr || conf->confhandle == nullptr)
        return nullptr;
    confHandle *h = conf->confhandle;
    while (confNode *node = h->curNode) {
        if (node->cond == nullptr) {
            if (h->lineCount < node->numLines) {
                *lineNum = node->beginLineNum + h->lineCount;
                return node->lines[h->lineCount++];
            }
            leaveNode(h, node);
            continue;
        }
        if (node->tag != TAG_READING) {
            // The condition is evaluated on arrival, so a value changed during reading affects
            // conditions reached later. rightPtr may hold an #elif node, which the loop then tests
            // in turn.
            confNode *branch = checkCond(conf, node->cond) ? node->leftPtr : node->rightPtr;
            if (branch != nullptr) {
                // The push is what lets leaveNode find the way back from the end of the branch.
                if (pushStack(h->ptrStack, node) != 0)
                    return nullptr;
                node->tag = TAG_READING;
                h->curNode = branch;
                h->lineCount = 0;
                continue;
            }
            // The chosen side is empty, so nothing was pushed and there is nothing to pop.
            leaveNode(h, node);
            continue;
        }
        // Back at a condition whose branch is done: it is the top of the
        // read stack.
        popStack(h->ptrStack);
        node->tag = 0;
        leaveNode(h, node);
    }
    return nullptr;
}

// Returns a pointer into joinedLine, one buffer shared by all configurations, so a line must be
// used or copied before the next call. For a joined line, *LineCount ends as the number of its
// last physical line.
char *getNextLineC_conf(lsConf *conf, int *LineCount, int confFormat)
try {
    std::string().swap(joinedLine);
    int lineNum = 0;
    while (char *raw = readNextLine(conf, &lineNum)) {
        *LineCount = lineNum;
        if (confFormat == 0) {
            // Format 0 returns lines uncut, skipping those that are empty or hold only spaces; a
            // line with just a tab is returned.
            if (raw[std::strspn(raw, " ")] == '\0')
                continue;
            joinedLine = raw;
            return joinedLine.data();
        }
        const char *end = std::strchr(raw, '#');
        if (end == nullptr)
            end = raw + std::strlen(raw);
        bool continued = false;
        std::string part;
        for (const char *p = raw; p < end; ++p) {
            if (*p == '\\') {
                // Continuation is judged at the cut, not the physical end: a backslash directly
                // before '#' also joins the next line.
                if (p + 1 == end) {
                    continued = true;
                    break;
                }
                if (isBlank(p[1])) {
                    ++p;
                    continue;
                }
                part += '\\';
                continue;
            }
            part += isBlank(*p) ? ' ' : *p;
        }
        if (!continued) {
            // Trailing spaces go only where the logical line ends. Before a continuation they
            // separate words: "a \" followed by "b" gives "a b".
            while (!part.empty() && part.back() == ' ')
                part.pop_back();
        }
        joinedLine += part;
        // Blank and comment-only lines leave the result empty, so the loop reads on.
        if (!continued && !joinedLine.empty())
            return joinedLine.data();
    }
    // Text ending in a continuation with no line after it is still returned.
    return joinedLine.empty() ? nullptr : joinedLine.data();
} catch (const std::exception &) {
    // The line joined so far is what memory allows.
    return joinedLine.empty() ? nullptr : joinedLine.data();
}

char *getNextLine_conf(lsConf *conf, int confFormat)
{
    int lineNum = 0;
    return getNextLineC_conf(conf, &lineNum, confFormat);
}

}  // extern "C"
