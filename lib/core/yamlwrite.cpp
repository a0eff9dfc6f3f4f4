/* Writing the YAML configuration back: vn.yaml and its side files saved with
 * the loader's schemas, the dated history copies and their pruning, and the
 * rewrite of vn.yaml that moves a section out into its side file. */
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/cedge.h"
#include "core/filewrite.h"
#include "core/yamlconf.h"
#include "vorn/bounds.h"
#include "vorn/log.h"

namespace {

// Tries of a free history name before giving up; far more than the saves a
// single clock reading can see.
constexpr int HISTORY_NAME_TRIES = 1000;

// Symbolic links followed to the file a save writes: the kernel's own bound
// for one path.
constexpr int LINK_HOPS = 40;

void systemHistoryClock(struct timeval *now)
{
    gettimeofday(now, nullptr);
}

std::string joinPath(const std::string &dir, const std::string &name)
{
    return dir + '/' + name;
}

// The directory and the name of a file path; a bare name lies in ".".
void splitPath(const std::string &path, std::string &dir, std::string &name)
{
    const std::size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "." : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string localTime(std::time_t when, const char *format)
{
    struct tm tm;
    localtime_r(&when, &tm);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

// The whole content of path; false when it cannot be read.
bool slurp(const std::string &path, std::string &text)
{
    vorn::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    text.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(chunk, std::size_t(n));
    }
}

// A file that a save replaces, once every symbolic link to it is followed.
struct SaveTarget {
    std::string dir;
    std::string name;
    std::string path() const { return joinPath(dir, name); }
};

// Follows path through symbolic links, chains too, to the file a save
// writes, so that the links stay in place; a relative link counts from the
// link's own directory, and a link to nothing names the file the save
// creates. False with why set when the links go round.
bool resolveTarget(const std::string &path, SaveTarget &target, std::string &why)
{
    std::string at = path;
    for (int hop = 0; hop <= LINK_HOPS; ++hop) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            splitPath(at, target.dir, target.name);
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), link, sizeof link);
        if (n < 0 || std::size_t(n) >= sizeof link) {
            why = std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        std::string dir, name;
        splitPath(at, dir, name);
        at = link[0] == '/' ? std::string(link, std::size_t(n))
                            : joinPath(dir, std::string(link, std::size_t(n)));
    }
    why = std::strerror(ELOOP);
    return false;
}

// The save lock of one or more directories: an exclusive flock on
// YAML_SAVE_LOCK_FILE in each, held from reading the old file to the last
// history link, so that two saves of a directory (from two processes or two
// threads) never interleave. Several directories are locked in one order,
// by file identity, so two saves never wait on each other.
class SaveLocks {
public:
    bool lock(const std::vector<std::string> &dirs, std::string &why)
    {
        struct Lock {
            dev_t dev;
            ino_t ino;
            vorn::Fd fd;
        };
        std::vector<Lock> locks;
        for (const std::string &dir : dirs) {
            const std::string path = joinPath(dir, YAML_SAVE_LOCK_FILE);
            const int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;
            // Read and write where it may (a lock over NFS needs a writer);
            // a lock file of another user's still serves for reading.
            vorn::Fd fd(open(path.c_str(), O_RDWR | flags, YAML_FILE_MODE));
            if (!fd.valid() && errno == EACCES)
                fd.reset(open(path.c_str(), O_RDONLY | flags, YAML_FILE_MODE));
            struct stat st;
            if (!fd.valid() || fstat(fd.get(), &st) != 0) {
                why = std::strerror(errno);
                return false;
            }
            locks.push_back({st.st_dev, st.st_ino, std::move(fd)});
        }
        const auto key = [](const Lock &l) { return std::pair(l.dev, l.ino); };
        std::sort(locks.begin(), locks.end(),
                  [&](const Lock &a, const Lock &b) { return key(a) < key(b); });
        for (std::size_t i = 0; i < locks.size(); ++i) {
            if (i > 0 && key(locks[i]) == key(locks[i - 1]))
                continue;
            int rc;
            while ((rc = flock(locks[i].fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                why = std::strerror(errno);
                return false;
            }
            held_.push_back(std::move(locks[i].fd));
        }
        return true;
    }

private:
    std::vector<vorn::Fd> held_;
};

// A file of one save alone beside the file it stands for: ".<name>.XXXXXX",
// so that no other save writes into it.
using TempFile = vorn::TempFile;

bool copyBytes(int from, int to)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        if (!vorn::writeAll(to, std::string_view(chunk, std::size_t(n))))
            return false;
    }
}

// A complete copy of file in dir, with the file's mode, for a history copy
// that cannot be a second link.
bool copyInto(const std::string &file, const std::string &dir, const std::string &name,
              TempFile &copy, std::string &why)
{
    vorn::Fd from(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!from.valid() || fstat(from.get(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!copy.create(dir, '.' + name, why))
        return false;
    if (!copyBytes(from.get(), copy.fd())) {
        why = std::strerror(errno);
        return false;
    }
    return copy.finish(st.st_mode & 07777, why);
}

// Keeps the old file as history/<stem><suffix> by a second link to it, the
// first free name of stem, stem + sep + "1", stem + sep + "2", ... The link
// is atomic and never replaces an earlier copy, and the old file stays in
// place until the new one is renamed over it. A file on another file system
// than the history (a configuration file reached through a link) is copied
// there first and the complete copy linked the same way. The copy's path in
// kept; false with why set when it could not be kept (a full disk, say).
bool linkIntoHistory(const std::string &file, const std::string &historyDir,
                     const std::string &stem, char sep, std::string &kept, std::string &why)
{
    std::string source = file;
    TempFile copy;
    for (int i = 0; i < HISTORY_NAME_TRIES;) {
        const std::string name =
            joinPath(historyDir, i == 0 ? stem : stem + sep + std::to_string(i));
        if (link(source.c_str(), name.c_str()) == 0) {
            kept = name;
            vorn::noteReplaceStep(vorn::ReplaceStep::Linked, name);
            // A failed sync is logged; the copy is there all the same.
            vorn::syncDirectory(historyDir);
            return true;
        }
        if (errno == EEXIST) {
            ++i;
            continue;
        }
        const int err = errno;
        std::string whyNot = std::strerror(err);
        if (err == EXDEV && copy.path().empty() && copyInto(file, historyDir, stem, copy, whyNot)) {
            source = copy.path();
            continue;
        }
        why = "cannot keep " + file + " as " + name + ": " + whyNot;
        return false;
    }
    why = "no free history name for " + stem;
    return false;
}

bool makeHistoryDir(const std::string &dir, mode_t mode, std::string &why)
{
    if (mkdir(dir.c_str(), mode) == 0) {
        vorn::syncDirectory(vorn::dirOf(dir));
        return true;
    }
    if (errno == EEXIST)
        return true;
    why = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
}

// Whether name is the temporary file of a history copy of file that a dead
// save left: copyInto makes ".<file>.<date...>.XXXXXX".
bool isDeadCopyOf(std::string_view name, const std::string &file)
{
    constexpr std::size_t suffix = sizeof ".XXXXXX" - 1;
    const std::string prefix = '.' + file + '.';
    return name.size() > prefix.size() + suffix && name.substr(0, prefix.size()) == prefix &&
           vorn::isTempName(name, name.substr(0, name.size() - suffix));
}

// Removes the copies of file in historyDir whose date (the text between
// "<file>." and the next ".") sorts before cutDate. Copies without a further
// "." (the section rewrite's) stay. The caller holds the configuration
// directory's save lock, which every history copy is made under, so a
// temporary copy of file found here is one of a dead save: it goes too.
void pruneHistory(const std::string &historyDir, const std::string &file,
                  const std::string &cutDate)
{
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(historyDir.c_str()), closedir);
    if (!dir)
        return;
    const std::string prefix = file + '.';
    std::vector<std::string> old;
    while (const struct dirent *e = readdir(dir.get())) {
        const std::string_view name(e->d_name);
        if (isDeadCopyOf(name, file) && e->d_type != DT_DIR && e->d_type != DT_LNK) {
            old.emplace_back(name);
            continue;
        }
        if (name.empty() || name[0] == '.' || name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view rest = name.substr(prefix.size());
        const std::size_t dot = rest.find('.');
        if (dot != std::string_view::npos && rest.substr(0, dot) < cutDate)
            old.emplace_back(name);
    }
    for (const std::string &name : old) {
        const std::string path = joinPath(historyDir, name);
        if (unlink(path.c_str()) != 0)
            vnSysLog(LOG_ERR, "%s: cannot remove %s: %s", "confSaveHistory", path.c_str(),
                     std::strerror(errno));
    }
}

// Takes the copy of the old file that a save keeps before it replaces it:
// the copy's path in kept (empty when there is no old file), or false with
// why set when it could not be kept, so that the save leaves the old file.
using KeepOld = std::function<bool(std::string &kept, std::string &why)>;

// The history copy of a save: prunes the copies of confFile, then links the
// current file (source: confPath/confFile, or the file a link there names)
// into the history directory under its dated name. A KeepOld.
bool keepHistoryCopy(const std::string &confPath, const std::string &confFile,
                     const std::string &source, std::string &kept, std::string &why)
{
    if (!exists(source))
        return true;
    struct timeval now;
    vorn::yamlHistoryClock(&now);
    const std::string historyDir = joinPath(confPath, "history");
    if (exists(historyDir)) {
        pruneHistory(historyDir, confFile,
                     localTime(now.tv_sec - YAML_HISTORY_MAX_AGE, "%Y%m%d"));
    } else if (!makeHistoryDir(historyDir, YAML_HISTORY_DIR_MODE, why)) {
        return false;
    }
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", int(now.tv_usec / 1000));
    return linkIntoHistory(source, historyDir,
                           confFile + '.' + localTime(now.tv_sec, "%Y%m%d.%H%M%S") + millis, '.',
                           kept, why);
}

// The copy that the section rewrite keeps of vn.yaml (source: the file it
// is, or that a link in its place names); never pruned, so a taken name gets
// "-1", "-2", ... rather than a further ".".
bool keepRewriteCopy(const std::string &confPath, const std::string &source, std::string &kept,
                     std::string &why)
{
    const std::string historyDir = joinPath(confPath, "history");
    if (!makeHistoryDir(historyDir, YAML_REWRITE_HISTORY_DIR_MODE, why))
        return false;
    struct timeval now;
    vorn::yamlHistoryClock(&now);
    return linkIntoHistory(source, historyDir,
                           "vn.yaml." + localTime(now.tv_sec, "%Y%m%d-%H%M%S"), '-', kept, why);
}

// Removes the temporary files ".<name>.XXXXXX" that dead saves of target
// left beside it. Only a save that holds the save lock of target's directory
// calls this, before it makes a temporary file of its own: every save of the
// directory makes its temporary file under that lock, so one found then
// belongs to a save that died between writing it and renaming it.
void removeDeadSaves(const SaveTarget &target)
{
    vorn::removeTempFiles(target.dir, '.' + target.name, 0, false);
}

// New content for a target, complete and on disk in a temporary file of this
// save beside the target, and then put in its place. Preparing every file a
// save changes before committing any means that a write that fails (a full
// disk, a file size limit) changes nothing.
class NewFile {
public:
    // Writes text to a temporary file beside target, gives it its mode and
    // syncs it. The caller holds the save lock of the target's directory.
    // False with why set on failure; the temporary file is then gone.
    bool prepare(const SaveTarget &target, std::string_view text, std::string &why)
    {
        target_ = target;
        struct stat st;
        if (stat(target.path().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
            return false;
        }
        if (!temp_.create(target.dir, '.' + target.name, why))
            return false;
        if (!vorn::writeAll(temp_.fd(), text)) {
            why = std::strerror(errno);
            return false;
        }
        return temp_.finish(YAML_FILE_MODE, why);
    }

    // keepOld takes its copy of the old file and the prepared one is renamed
    // over it. False with why set on failure, a copy that could not be kept
    // included; the old file is then as it was, its copy and the temporary
    // file gone.
    bool commit(const KeepOld &keepOld, std::string &why)
    {
        if (vorn::yamlBeforeRename != nullptr)
            vorn::yamlBeforeRename(temp_.path().c_str());
        std::string copy;
        if (keepOld && !keepOld(copy, why))
            return false;
        if (!temp_.renameTo(target_.path(), why)) {
            if (!copy.empty())
                unlink(copy.c_str());
            return false;
        }
        return true;
    }

private:
    SaveTarget target_;
    TempFile temp_;
};

// Puts text in place of target (see NewFile), removing first what dead saves
// of it left. False with why set on failure; the old file is then as it was.
bool replaceWithText(const SaveTarget &target, std::string_view text,
                     const KeepOld &keepOld, std::string &why)
{
    removeDeadSaves(target);
    NewFile file;
    return file.prepare(target, text, why) && file.commit(keepOld, why);
}

template <class N>
std::size_t readNumber(const char *at)
{
    N n;
    std::memcpy(&n, at, sizeof n);
    return static_cast<std::size_t>(n);
}

// A list's count as a record holds it, in a field of size bytes.
std::size_t readCount(const char *at, unsigned size)
{
    switch (size) {
    case 1:
        return readNumber<uint8_t>(at);
    case 2:
        return readNumber<uint16_t>(at);
    case 4:
        return readNumber<uint32_t>(at);
    default:
        return readNumber<uint64_t>(at);
    }
}

// Finds a value of a record that its loader would refuse for its length or
// count: the bounds are the schema's own, so the save and the loader keep
// the same ones. The YAML library writes such a value without a word.
class LoaderBounds {
public:
    // False with why naming the first value past a bound and the bound.
    bool check(const cyaml_schema_value_t &schema, const void *data, std::string &why)
    {
        const char *record = static_cast<const char *>(data);
        if (checkValue(schema, reinterpret_cast<const char *>(&record), true))
            return true;
        why = found_;
        return false;
    }

private:
    bool past(std::size_t size, const char *unit, std::size_t bound)
    {
        found_ = (path_.empty() ? std::string("the record") : path_) + ": " +
                 std::to_string(size) + ' ' + unit + ", past the loader's bound of " +
                 std::to_string(bound);
        return false;
    }

    // The value at slot: a pointer to it when its schema says so (or for the
    // record itself, which the caller hands over by pointer).
    bool checkValue(const cyaml_schema_value_t &v, const char *slot, bool pointer)
    {
        const char *at = slot;
        if (pointer || (v.flags & CYAML_FLAG_POINTER) != 0) {
            std::memcpy(&at, slot, sizeof at);
            if (at == nullptr)
                return true;
        }
        if (v.type == CYAML_STRING) {
            const std::size_t n = std::strlen(at);
            if (v.string.max != CYAML_UNLIMITED && n > v.string.max)
                return past(n, "bytes", v.string.max);
            // The file holds every text at least once: past the bound on a
            // file here, it is refused before the YAML library spends time
            // and memory making it.
            texts_ += n;
            if (texts_ > VN_CONF_FILE_MAX) {
                found_ = "the record's texts: " + std::to_string(texts_) +
                         " bytes, past the loader's bound of " + std::to_string(VN_CONF_FILE_MAX);
                return false;
            }
            return true;
        }
        if (v.type != CYAML_MAPPING)
            return true;
        const std::size_t parent = path_.size();
        for (const cyaml_schema_field_t *f = v.mapping.fields; f->key != nullptr; ++f) {
            path_.resize(parent);
            if (parent != 0)
                path_ += '.';
            path_ += f->key;
            if (!checkField(*f, at))
                return false;
        }
        path_.resize(parent);
        return true;
    }

    bool checkField(const cyaml_schema_field_t &f, const char *record)
    {
        const cyaml_schema_value_t &v = f.value;
        if (v.type != CYAML_SEQUENCE && v.type != CYAML_SEQUENCE_FIXED)
            return checkValue(v, record + f.data_offset, false);
        const std::size_t n = v.type == CYAML_SEQUENCE_FIXED
                                  ? v.sequence.max
                                  : readCount(record + f.count_offset, f.count_size);
        if (v.sequence.max != CYAML_UNLIMITED && n > v.sequence.max)
            return past(n, "entries", v.sequence.max);
        const char *list;
        std::memcpy(&list, record + f.data_offset, sizeof list);
        if (list == nullptr)
            return true;
        const cyaml_schema_value_t &entry = *v.sequence.entry;
        const std::size_t stride =
            (entry.flags & CYAML_FLAG_POINTER) != 0 ? sizeof(char *) : entry.data_size;
        const std::size_t key = path_.size();
        for (std::size_t i = 0; i < n; ++i) {
            path_.resize(key);
            path_ += '[' + std::to_string(i) + ']';
            if (!checkValue(entry, list + i * stride, false))
                return false;
        }
        return true;
    }

    std::string path_;
    std::string found_;
    std::size_t texts_ = 0;
};

// Lists that the YAML library must write although they are empty: a
// required list cannot be saved from a null pointer, so while the object
// lives each such list points at a stand-in and is written as [].
class EmptyListStandIns {
public:
    EmptyListStandIns(const cyaml_schema_value_t &schema, void *data)
    {
        visit(schema.mapping.fields, static_cast<char *>(data));
    }
    ~EmptyListStandIns()
    {
        for (void **slot : slots_)
            *slot = nullptr;
    }
    EmptyListStandIns(const EmptyListStandIns &) = delete;
    EmptyListStandIns &operator=(const EmptyListStandIns &) = delete;

private:
    void visit(const cyaml_schema_field_t *fields, char *base)
    {
        for (const cyaml_schema_field_t *f = fields; f->key != nullptr; ++f) {
            char *slot = base + f->data_offset;
            if (f->value.type == CYAML_SEQUENCE && !(f->value.flags & CYAML_FLAG_OPTIONAL)) {
                void **list = reinterpret_cast<void **>(slot);
                if (*list == nullptr) {
                    *list = &standIn_;
                    slots_.push_back(list);
                }
            } else if (f->value.type == CYAML_MAPPING && !(f->value.flags & CYAML_FLAG_POINTER)) {
                visit(f->value.mapping.fields, slot);
            }
        }
    }

    std::vector<void **> slots_;
    std::max_align_t standIn_{};
};

// The YAML library writes a float with six significant digits ("%g"; a
// double it writes in full), so a saved value would load back as another
// number, and it has no hook for a text of the caller's own. A save
// therefore goes through a view of the record in which every float is a
// text, the shortest that reads back as the same float; the library writes
// a text as it stands and its loader reads the float from it. The view
// copies each record that holds a float, itself or in a record or list below
// it, and points the copies at each other; the caller's record is only read.
class FloatTextView {
public:
    FloatTextView(const cyaml_schema_value_t &schema, void *data) : schema_(&schema), data_(data)
    {
        if (const Kind *kind = kindOf(&schema)) {
            schema_ = &kind->value;
            data_ = copyRecord(*kind, static_cast<const char *>(data));
        }
    }
    FloatTextView(const FloatTextView &) = delete;
    FloatTextView &operator=(const FloatTextView &) = delete;

    const cyaml_schema_value_t &schema() const { return *schema_; }
    void *data() const { return data_; }

private:
    struct Kind;
    // A record or list that a record points at and whose entries hold floats.
    struct Below {
        std::size_t at;           // the pointer, in the record
        std::size_t countAt;      // the list's count, in the record
        unsigned countSize;       // 0: no count field, fixedCount entries
        std::size_t fixedCount;
        bool pointerEntries;      // a list of pointers to records
        const Kind *entry;
    };
    // A kind of record (a mapping schema) as the view has it: the caller's
    // record followed by one text pointer per float.
    struct Kind {
        cyaml_schema_value_t value{};
        std::size_t size = 0;
        std::size_t viewSize = 0;
        std::vector<std::pair<std::size_t, std::size_t>> floats;  // the float, its text
        std::vector<Below> below;
    };

    static cyaml_schema_value_t textValue(bool optional)
    {
        cyaml_schema_value_t v{};
        v.type = CYAML_STRING;
        v.flags = static_cast<cyaml_flag>(CYAML_FLAG_POINTER |
                                          (optional ? CYAML_FLAG_OPTIONAL : CYAML_FLAG_DEFAULT));
        v.data_size = sizeof(char);
        v.string.min = 0;
        v.string.max = CYAML_UNLIMITED;
        return v;
    }

    // The view of a mapping, or null when no float lies in or below it.
    const Kind *kindOf(const cyaml_schema_value_t *mapping)
    {
        const auto known = kinds_.find(mapping);
        if (known != kinds_.end())
            return known->second.get();
        auto kind = std::make_unique<Kind>();
        kind->size = mapping->data_size;
        kind->viewSize = (kind->size + alignof(char *) - 1) / alignof(char *) * alignof(char *);
        const cyaml_schema_field_t *fields = nullptr;
        if (!viewFields(mapping->mapping.fields, 0, *kind, fields))
            kind.reset();
        if (kind) {
            kind->value = *mapping;
            kind->value.data_size = static_cast<uint32_t>(kind->viewSize);
            kind->value.mapping.fields = fields;
        }
        return (kinds_[mapping] = std::move(kind)).get();
    }

    // The view's copy of fields, those of a record at base within the
    // record of kind (an inline record's fields count from its own start);
    // false when nothing in them changes.
    bool viewFields(const cyaml_schema_field_t *fields, std::size_t base, Kind &kind,
                    const cyaml_schema_field_t *&out)
    {
        std::vector<cyaml_schema_field_t> table;
        bool changed = false;
        for (const cyaml_schema_field_t *f = fields; f->key != nullptr; ++f) {
            cyaml_schema_field_t field = *f;
            const cyaml_schema_value_t &v = f->value;
            const std::size_t at = base + f->data_offset;
            const bool pointer = (v.flags & CYAML_FLAG_POINTER) != 0;
            if (v.type == CYAML_FLOAT && !pointer && v.data_size == sizeof(float)) {
                kind.floats.emplace_back(at, kind.viewSize);
                field.data_offset = static_cast<uint32_t>(kind.viewSize - base);
                field.value = textValue((v.flags & CYAML_FLAG_OPTIONAL) != 0);
                kind.viewSize += sizeof(char *);
                changed = true;
            } else if (v.type == CYAML_MAPPING && !pointer) {
                const cyaml_schema_field_t *inner = nullptr;
                if (viewFields(v.mapping.fields, at, kind, inner)) {
                    field.value.mapping.fields = inner;
                    changed = true;
                }
            } else if (v.type == CYAML_MAPPING) {
                if (const Kind *entry = kindOf(&v)) {
                    field.value = entry->value;
                    kind.below.push_back({at, 0, 0, 1, false, entry});
                    changed = true;
                }
            } else if ((v.type == CYAML_SEQUENCE || v.type == CYAML_SEQUENCE_FIXED) &&
                       v.sequence.entry->type == CYAML_MAPPING) {
                if (const Kind *entry = kindOf(v.sequence.entry)) {
                    field.value.sequence.entry = &entry->value;
                    const bool fixed = v.type == CYAML_SEQUENCE_FIXED;
                    const bool pointers = (v.sequence.entry->flags & CYAML_FLAG_POINTER) != 0;
                    kind.below.push_back({at, f->count_offset, fixed ? 0u : f->count_size,
                                          v.sequence.max, pointers, entry});
                    changed = true;
                }
            }
            table.push_back(field);
        }
        if (!changed)
            return false;
        table.push_back(cyaml_schema_field_t{});
        out = tables_.emplace_back(std::move(table)).data();
        return true;
    }

    char *allocate(std::size_t bytes)
    {
        const std::size_t n = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        return reinterpret_cast<char *>(
            blocks_.emplace_back(std::make_unique<std::max_align_t[]>(n)).get());
    }

    char *copyRecord(const Kind &kind, const char *src)
    {
        char *dst = allocate(kind.viewSize);
        copyRecordInto(kind, src, dst);
        return dst;
    }

    void copyRecordInto(const Kind &kind, const char *src, char *dst)
    {
        std::memcpy(dst, src, kind.size);
        for (const auto &[floatAt, textAt] : kind.floats) {
            float value;
            std::memcpy(&value, src + floatAt, sizeof value);
            char text[32];
            const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
            const char *copy = texts_.emplace_back(text, r.ptr).c_str();
            std::memcpy(dst + textAt, &copy, sizeof copy);
        }
        for (const Below &b : kind.below) {
            const char *list;
            std::memcpy(&list, src + b.at, sizeof list);
            const std::size_t n =
                b.countSize == 0 ? b.fixedCount : readCount(src + b.countAt, b.countSize);
            // An empty list keeps its pointer: a required one may point at
            // a stand-in that must not be null.
            if (list == nullptr || n == 0)
                continue;
            const Kind &entry = *b.entry;
            char *copy = allocate(n * (b.pointerEntries ? sizeof(char *) : entry.viewSize));
            for (std::size_t i = 0; i < n; ++i) {
                if (b.pointerEntries) {
                    const char *e;
                    std::memcpy(&e, list + i * sizeof e, sizeof e);
                    const char *ce = e == nullptr ? nullptr : copyRecord(entry, e);
                    std::memcpy(copy + i * sizeof ce, &ce, sizeof ce);
                } else {
                    copyRecordInto(entry, list + i * entry.size, copy + i * entry.viewSize);
                }
            }
            std::memcpy(dst + b.at, &copy, sizeof copy);
        }
    }

    const cyaml_schema_value_t *schema_;
    void *data_;
    std::map<const cyaml_schema_value_t *, std::unique_ptr<Kind>> kinds_;
    std::deque<std::vector<cyaml_schema_field_t>> tables_;
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
};

// The YAML text of a record, as the YAML library made it in memory.
class YamlText {
public:
    YamlText() = default;
    ~YamlText()
    {
        if (data_ != nullptr)
            vorn::yamlConfig.mem_fn(vorn::yamlConfig.mem_ctx, data_, 0);
    }
    YamlText(const YamlText &) = delete;
    YamlText &operator=(const YamlText &) = delete;

    // Emits data with schema; false with why set when the library refuses
    // the record.
    // A record its loader would refuse is refused here too: a value past a
    // bound of the schema, or a text past the loader's bound on a file (a
    // short file of host ranges can stand for far more hosts than that).
    bool emit(const cyaml_schema_value_t &schema, void *data, std::string &why)
    {
        LoaderBounds bounds;
        if (!bounds.check(schema, data, why))
            return false;
        EmptyListStandIns standIns(schema, data);
        const FloatTextView view(schema, data);
        const cyaml_err_t err = cyaml_save_data(&data_, &size_, &vorn::yamlConfig,
                                                &view.schema(), view.data(), 0);
        if (err != CYAML_OK) {
            why = cyaml_strerror(err);
            return false;
        }
        if (size_ > VN_CONF_FILE_MAX) {
            why = std::to_string(size_) + " bytes, past the loader's bound of " +
                  std::to_string(VN_CONF_FILE_MAX);
            return false;
        }
        return true;
    }

    std::string_view text() const { return {data_, size_}; }

private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
};

// Saves data over target; false with why set when the YAML library refused
// the record or the file could not be replaced. The text is made in memory
// and written with the checked writer: the library's own file output goes
// through a stream whose failing close it does not report, so a full disk
// would pass for a saved file.
bool saveRecord(const SaveTarget &target, const cyaml_schema_value_t &schema, void *data,
                const KeepOld &keepOld, std::string &why)
{
    YamlText yaml;
    return yaml.emit(schema, data, why) && replaceWithText(target, yaml.text(), keepOld, why);
}

// A list of vornConf that its side file holds, hidden while the object
// lives so that vn.yaml names the side file only.
class SideHeldList {
public:
    template <class Entry>
    SideHeldList(const char *sideKey, Entry *&list, int &count)
        : list_(reinterpret_cast<void **>(&list)), count_(&count)
    {
        if (sideKey != nullptr) {
            saved_ = *list_;
            savedCount_ = *count_;
            *list_ = nullptr;
            *count_ = 0;
            hidden_ = true;
        }
    }
    ~SideHeldList()
    {
        if (hidden_) {
            *list_ = saved_;
            *count_ = savedCount_;
        }
    }
    SideHeldList(const SideHeldList &) = delete;
    SideHeldList &operator=(const SideHeldList &) = delete;

private:
    void **list_;
    int *count_;
    void *saved_ = nullptr;
    int savedCount_ = 0;
    bool hidden_ = false;
};

// Saves a record over the file at path (the file that a link there names)
// under the save lock of its directory. With a confPath, the old file goes
// to that configuration directory's history as confFile, under its lock too.
// False with why set on failure.
bool saveLocked(const std::string &path, const char *confPath, const char *confFile,
                const cyaml_schema_value_t &schema, void *data, std::string &why)
{
    SaveTarget target;
    if (!resolveTarget(path, target, why))
        return false;
    std::vector<std::string> dirs{target.dir};
    if (confPath != nullptr)
        dirs.emplace_back(confPath);
    SaveLocks locks;
    if (!locks.lock(dirs, why))
        return false;
    KeepOld keep;
    if (confPath != nullptr)
        keep = [&](std::string &kept, std::string &whyNot) {
            return keepHistoryCopy(confPath, confFile, target.path(), kept, whyNot);
        };
    return saveRecord(target, schema, data, keep, why);
}

void writeWholeConf(const char *caller, const std::string &path, const char *confPath,
                    vornConf *conf)
{
    const SideHeldList queues(conf->queueconf, conf->queues, conf->queues_count);
    const SideHeldList ugroups(conf->ugconf, conf->ugroups, conf->ugroups_count);
    const SideHeldList users(conf->uconf, conf->users, conf->users_count);
    const SideHeldList hgroups(conf->hgconf, conf->hgroups, conf->hgroups_count);
    const SideHeldList limits(conf->limitconf, conf->limits, conf->limits_count);
    std::string why;
    // The loader takes a general section with one of the two, never both.
    if ((conf->params.default_queue != nullptr) == (conf->params.paramconf != nullptr)) {
        vnSysLog(LOG_ERR, "%s: conf writing error %s", caller,
                 "general: not exactly one of default_queue and paramconf");
        return;
    }
    if (!saveLocked(path, confPath, "vn.yaml", vorn::vornConfSchema, conf, why))
        vnSysLog(LOG_ERR, "%s: conf writing error %s", caller, why.c_str());
}

// How the section rewrite treats one section of vn.yaml.
struct SectionMove {
    const char *section;
    // Lists: the line that names the side file in place of the section.
    const char *confLine;
    // Inline records: the side file whose text takes the section's place,
    // and the key that names it.
    const char *sideName;
    const char *confKey;
    // power and scale: rewritten even when vn.yaml does not hold them.
    bool always;
};

const SectionMove SECTION_MOVES[] = {
    {"queues", "queueconf: queue.yaml\n", nullptr, nullptr, false},
    {"usergroups", "ugconf: ug.yaml\n", nullptr, nullptr, false},
    {"hostgroups", "hgconf: hg.yaml\n", nullptr, nullptr, false},
    {"users", "uconf: u.yaml\n", nullptr, nullptr, false},
    {"limits", "limitconf: limit.yaml\n", nullptr, nullptr, false},
    {"general", nullptr, "params", "paramconf", false},
    {"power", nullptr, "power", "powerconf", true},
    {"scale", nullptr, "scale", "scaleconf", true},
};

const SectionMove *findMove(const char *section)
{
    for (const SectionMove &m : SECTION_MOVES)
        if (std::strcmp(m.section, section) == 0)
            return &m;
    return nullptr;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool startsWith(std::string_view line, std::string_view prefix)
{
    return line.substr(0, prefix.size()) == prefix;
}

// A blank line, or a comment at any indent.
bool isFiller(std::string_view line)
{
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == '#';
}

bool hasContent(const std::vector<std::string_view> &lines)
{
    for (std::string_view line : lines)
        if (!isFiller(line))
            return true;
    return false;
}

bool isBody(std::string_view line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '-');
}

// Whether vn.yaml still holds the section inline (for general, power and
// scale: a section whose first line does not already name its side file).
bool holdsSection(const SectionMove &move, const std::vector<std::string_view> &lines)
{
    const std::string header = std::string(move.section) + ':';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!startsWith(lines[i], header))
            continue;
        if (move.confKey == nullptr)
            return true;
        const std::string named = std::string("  ") + move.confKey + ':';
        if (i + 1 >= lines.size() || !startsWith(lines[i + 1], named))
            return true;
    }
    return false;
}

// vn.yaml with every occurrence of the section replaced. The section's body
// is the lines after the header that begin with a blank or "-"; blank and
// comment lines inside it go with it when more of the body follows, and
// stay when the next line with content is top-level.
std::string rewriteSection(const std::vector<std::string_view> &lines, const std::string &header,
                           const std::string &replacement, bool &found, std::string &removed)
{
    std::string out;
    found = false;
    std::size_t i = 0;
    while (i < lines.size()) {
        if (!startsWith(lines[i], header)) {
            out.append(lines[i]);
            out += '\n';
            ++i;
            continue;
        }
        found = true;
        out += replacement;
        const std::size_t first = i;
        ++i;
        while (i < lines.size()) {
            if (isFiller(lines[i])) {
                std::size_t next = i;
                while (next < lines.size() && isFiller(lines[next]))
                    ++next;
                if (next < lines.size() && isBody(lines[next])) {
                    i = next;
                    continue;
                }
                break;
            }
            if (!isBody(lines[i]))
                break;
            ++i;
        }
        for (std::size_t k = first; k < i; ++k) {
            removed.append(lines[k]);
            removed += '\n';
        }
    }
    return out;
}

// The names that text gives to anchors (mark '&') or that its aliases use
// (mark '*'): a mark that starts a token (at a line's start, after a blank
// or a flow indicator) followed by the name. Comments and quoted texts are
// skipped; a plain text such as "a &b" still counts, which can only make a
// rewrite refuse where it need not.
std::set<std::string> markedNames(std::string_view text, char mark)
{
    const auto ends = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '[' ||
               c == ']' || c == '{' || c == '}';
    };
    std::set<std::string> names;
    bool tokenStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (tokenStart && c == '#') {
            i = std::min(text.find('\n', i), text.size()) - 1;
            tokenStart = false;
            continue;
        }
        if (tokenStart && (c == '\'' || c == '"')) {
            const std::size_t close = text.find(c, i + 1);
            i = std::min(close, text.size() - 1);
            tokenStart = false;
            continue;
        }
        if (tokenStart && c == mark) {
            std::size_t end = i + 1;
            while (end < text.size() && !ends(text[end]))
                ++end;
            if (end > i + 1)
                names.emplace(text.substr(i + 1, end - i - 1));
            i = end - 1;
            tokenStart = false;
            continue;
        }
        tokenStart = ends(c) || c == ':' || c == '-';
    }
    return names;
}

// An alias of the new vn.yaml whose anchor only the removed section held:
// the loader would refuse the file ("No anchor found for alias"). Its name,
// or empty.
std::string strandedAlias(const std::string &kept, const std::string &removed)
{
    if (removed.find('&') == std::string::npos || kept.find('*') == std::string::npos)
        return "";
    const std::set<std::string> lost = markedNames(removed, '&');
    const std::set<std::string> anchors = markedNames(kept, '&');
    for (const std::string &alias : markedNames(kept, '*'))
        if (lost.count(alias) != 0 && anchors.count(alias) == 0)
            return alias;
    return "";
}

// The side text that takes an inline section's place; without a side file
// (or with an empty one), the header and the key that names the side file,
// since a bare header would be a null section that the loader refuses.
// False, logged, when the side file is there but cannot be read: the section
// stays as it is rather than name a file whose text is not known.
bool sideReplacement(const SectionMove &move, const std::string &sidePath,
                     std::string &replacement, bool &fromSide)
{
    std::string text;
    const bool read = slurp(sidePath, text);
    if (!read && errno != ENOENT) {
        vnSysLog(LOG_ERR, "%s: cannot read %s, vn.yaml left as it is: %s", "cleanVnYaml",
                 sidePath.c_str(), std::strerror(errno));
        return false;
    }
    fromSide = read && hasContent(splitLines(text));
    if (fromSide) {
        if (text.back() != '\n')
            text += '\n';
        replacement = std::move(text);
    } else {
        replacement =
            std::string(move.section) + ":\n  " + move.confKey + ": " + move.sideName + ".yaml\n";
    }
    return true;
}

// A section rewrite worked out before anything is written.
struct Rewrite {
    std::string dir;       // the configuration directory
    SaveTarget target;     // the file vn.yaml is, or that a link there names
    std::string text;      // the new vn.yaml
    std::string sidePath;  // the side file whose text went into it, if any
    bool refused = false;  // the section cannot leave vn.yaml; nothing is saved
};

// The rewrite that section needs in confPath/vn.yaml (vn: the file it is);
// false when there is none (no vn.yaml, an unknown section, or nothing to
// move), or when vn.yaml would lose an anchor that it still uses (refused
// then, and logged).
bool planRewrite(const char *section, const char *confPath, const SaveTarget &vn, Rewrite &plan)
{
    const SectionMove *move = findMove(section);
    if (move == nullptr)
        return false;
    plan.dir = confPath;
    plan.target = vn;
    std::string old;
    if (!slurp(vn.path(), old)) {
        vnSysLog(LOG_ERR, "%s: cannot read %s, left as it is: %s", "cleanVnYaml",
                 vn.path().c_str(), std::strerror(errno));
        return false;
    }
    // Most calls find the section gone already; spare them the line split.
    const std::string header = std::string(section) + ':';
    const bool anyHeader = startsWith(old, header) || old.find('\n' + header) != std::string::npos;
    if (!move->always && !anyHeader)
        return false;
    const std::vector<std::string_view> lines = splitLines(old);
    if (!move->always && !holdsSection(*move, lines))
        return false;

    std::string replacement = move->confLine != nullptr ? move->confLine : "";
    bool fromSide = false;
    if (move->sideName != nullptr) {
        const std::string sidePath = joinPath(plan.dir, std::string(move->sideName) + ".yaml");
        if (!sideReplacement(*move, sidePath, replacement, fromSide))
            return false;
        if (fromSide)
            plan.sidePath = sidePath;
    }
    bool found = false;
    std::string removed;
    plan.text = rewriteSection(lines, header, replacement, found, removed);
    if (!found && fromSide)
        plan.text += replacement;
    const std::string alias = strandedAlias(plan.text, removed);
    if (!alias.empty()) {
        vnSysLog(LOG_ERR, "%s: %s left as it is: its %s section holds the anchor &%s of an alias "
                 "outside it", "cleanVnYaml", vn.path().c_str(), section, alias.c_str());
        plan.refused = true;
        return false;
    }
    return true;
}

void logRewriteError(const std::string &why)
{
    vnSysLog(LOG_ERR, "%s: write vn.yaml error %s", "cleanVnYaml", why.c_str());
}

bool commitRewrite(const Rewrite &plan)
{
    std::string why;
    if (!replaceWithText(plan.target, plan.text,
                         [&](std::string &kept, std::string &whyNot) {
                             return keepRewriteCopy(plan.dir, plan.target.path(), kept, whyNot);
                         },
                         why)) {
        logRewriteError(why);
        return false;
    }
    return true;
}

void logSideFileError(const char *filename, const std::string &why)
{
    vnSysLog(LOG_ERR, "%s: write %s error %s", "writeConfFile", filename, why.c_str());
}

// The configuration directory and vn.yaml, found through a link in its
// place, locked for a section rewrite; false when there is no vn.yaml to
// rewrite, or with why set when it cannot be locked.
bool lockVnYaml(const char *confPath, SaveTarget &vn, SaveLocks &locks, std::string &why)
{
    return resolveTarget(joinPath(confPath, "vn.yaml"), vn, why) && exists(vn.path()) &&
           locks.lock({confPath, vn.dir}, why);
}

// Side writers: the section leaves vn.yaml and the side file takes the new
// record. The rewrite is worked out first (it takes the old side text), and
// both new files are written and synced before either is put in place, so a
// write that fails changes neither. vn.yaml changes only once the side file
// is in place, so a failed rename never leaves vn.yaml naming a side file
// that is not there. The old side file goes to the history as the new one
// replaces it.
void writeSection(const char *section, const char *confPath, const char *filename, void *rec,
                  const cyaml_schema_value_t &schema)
{
    if (confPath == nullptr || rec == nullptr)
        return;
    SaveTarget side, vn;
    std::string why;
    if (!resolveTarget(joinPath(confPath, filename), side, why)) {
        logSideFileError(filename, why);
        return;
    }
    // Every directory the save touches is locked in one call, in one order.
    std::vector<std::string> dirs{confPath, side.dir};
    const bool withVn = section != nullptr &&
                        resolveTarget(joinPath(confPath, "vn.yaml"), vn, why) && exists(vn.path());
    if (withVn)
        dirs.push_back(vn.dir);
    SaveLocks locks;
    if (!locks.lock(dirs, why)) {
        logSideFileError(filename, why);
        return;
    }
    Rewrite plan;
    const bool rewrite = withVn && planRewrite(section, confPath, vn, plan);
    if (plan.refused) {
        logSideFileError(filename, "vn.yaml cannot lose its " + std::string(section) + " section");
        return;
    }
    removeDeadSaves(side);
    if (rewrite)
        removeDeadSaves(plan.target);
    YamlText yaml;
    NewFile newSide, newVn;
    if (!yaml.emit(schema, rec, why) || !newSide.prepare(side, yaml.text(), why)) {
        logSideFileError(filename, why);
        return;
    }
    if (rewrite && !newVn.prepare(plan.target, plan.text, why)) {
        logRewriteError(why);
        return;
    }
    const KeepOld keepSide = [&](std::string &kept, std::string &whyNot) {
        return keepHistoryCopy(confPath, filename, side.path(), kept, whyNot);
    };
    if (!newSide.commit(keepSide, why)) {
        logSideFileError(filename, why);
        return;
    }
    const KeepOld keepVn = [&](std::string &kept, std::string &whyNot) {
        return keepRewriteCopy(plan.dir, plan.target.path(), kept, whyNot);
    };
    if (rewrite && !newVn.commit(keepVn, why))
        logRewriteError(why);
}

}  // namespace

namespace vorn {

void (*yamlHistoryClock)(struct timeval *now) = systemHistoryClock;
void (*yamlBeforeRename)(const char *tempPath) = nullptr;

}  // namespace vorn

extern "C" {

void vornWriteConf(const char *confPath, vornConf *conf)
try {
    if (conf == nullptr) {
        vnSysLog(LOG_WARNING, "%s: conf is empty", "vornWriteConf");
        return;
    }
    if (confPath != nullptr)
        writeWholeConf("vornWriteConf", joinPath(confPath, "vn.yaml"), confPath, conf);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void vornWriteConfEx(const char *confFile, vornConf *conf)
try {
    if (conf == nullptr) {
        vnSysLog(LOG_WARNING, "%s: conf is empty", "vornWriteConfEx");
        return;
    }
    if (confFile != nullptr)
        writeWholeConf("vornWriteConfEx", confFile, nullptr, conf);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void writeConfFile(const char *confPath, const char *filename, void *conf,
                   const cyaml_schema_value_t *schema)
try {
    if (confPath == nullptr || filename == nullptr || conf == nullptr)
        return;
    std::string why;
    if (!saveLocked(joinPath(confPath, filename), confPath, filename, *schema, conf, why))
        logSideFileError(filename, why);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void confSaveHistory(const char *confPath, const char *confFile)
try {
    if (confPath == nullptr || confFile == nullptr)
        return;
    SaveTarget target;
    SaveLocks locks;
    std::string why;
    const std::string path = joinPath(confPath, confFile);
    if (!resolveTarget(path, target, why) || (exists(target.path()) &&
                                              !locks.lock({confPath, target.dir}, why))) {
        vnSysLog(LOG_ERR, "%s: cannot keep %s: %s", "confSaveHistory", path.c_str(), why.c_str());
        return;
    }
    std::string kept;
    if (!keepHistoryCopy(confPath, confFile, target.path(), kept, why))
        vnSysLog(LOG_ERR, "%s: %s", "confSaveHistory", why.c_str());
    else if (!kept.empty())
        unlink(target.path().c_str());
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void cleanVnYaml(const char *section, const char *confPath)
try {
    if (section == nullptr || confPath == nullptr)
        return;
    if (findMove(section) == nullptr)
        return;
    SaveTarget vn;
    SaveLocks locks;
    std::string why;
    if (!lockVnYaml(confPath, vn, locks, why)) {
        if (!why.empty())
            vnSysLog(LOG_ERR, "%s: write vn.yaml error %s", "cleanVnYaml", why.c_str());
        return;
    }
    Rewrite plan;
    // The side file goes only once vn.yaml holds its text.
    if (planRewrite(section, confPath, vn, plan) && commitRewrite(plan) && !plan.sidePath.empty())
        unlink(plan.sidePath.c_str());
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

int copySectionFromFile(const char *confPath, const char *filename, FILE *fout)
try {
    if (confPath == nullptr || filename == nullptr || fout == nullptr)
        return -1;
    const std::string path = joinPath(confPath, std::string(filename) + ".yaml");
    std::string text;
    if (!slurp(path, text))
        return -1;
    // The side file goes only once its text is out of the caller's buffer
    // and, when the output is a file, on its disk: a write that only the
    // flush or the sync reports (a full disk) keeps it.
    errno = 0;
    struct stat st;
    const int out = fileno(fout);
    if (std::fwrite(text.data(), 1, text.size(), fout) != text.size() || std::fflush(fout) != 0 ||
        std::ferror(fout) != 0 ||
        (out >= 0 && fstat(out, &st) == 0 && S_ISREG(st.st_mode) && fdatasync(out) != 0)) {
        vnSysLog(LOG_ERR, "%s: conf writing error %s, %s kept", "copySectionFromFile",
                 errno != 0 ? std::strerror(errno) : "write failed", path.c_str());
        return -1;
    }
    unlink(path.c_str());
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

void queueWriteConf(const char *confPath, qConf *rec)
try {
    writeSection("queues", confPath, "queue.yaml", rec, vorn::qConfSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void ugrpWriteConf(const char *confPath, ugConf *rec)
try {
    writeSection("usergroups", confPath, "ug.yaml", rec, vorn::ugConfSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void uWriteConf(const char *confPath, uConf *rec)
try {
    writeSection("users", confPath, "u.yaml", rec, vorn::uConfSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void hgrpWriteConf(const char *confPath, hgConf *rec)
try {
    writeSection("hostgroups", confPath, "hg.yaml", rec, vorn::hgConfSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void limitWriteConf(const char *confPath, limitConf *rec)
try {
    writeSection("limits", confPath, "limit.yaml", rec, vorn::limitConfSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void paramsWriteConf(const char *confPath, paramsConf *rec)
try {
    writeSection("general", confPath, "params.yaml", rec, vorn::paramsConfSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void powerWriteConf(const char *confPath, power_conf *rec)
try {
    writeSection("power", confPath, "power.yaml", rec, vorn::powerConfSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void scaleWriteConf(const char *confPath, scaleConf *rec)
try {
    writeSection("scale", confPath, "scale.yaml", rec, vorn::scaleConfSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void ressWriteConf(const char *confPath, ressResources *rec)
try {
    writeSection(nullptr, confPath, "ressres.yaml", rec, vorn::ressResourcesSchema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void writeSharedResYaml(const char *file, sharedRes *resConf)
try {
    if (resConf == nullptr)
        return;
    std::string why;
    if (file != nullptr && !saveLocked(file, nullptr, nullptr, vorn::sharedResSchema, resConf, why))
        vnSysLog(LOG_ERR, "%s: %s", "writeSharedResYaml", why.c_str());
    freeSharedResConf(resConf);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

}  // extern "C"
