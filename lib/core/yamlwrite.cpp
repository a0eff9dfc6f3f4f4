/* Writing the YAML configuration back: vn.yaml and its side files saved with
 * the loader's schemas, the dated history copies and their pruning, and the
 * rewrite of vn.yaml that moves a section out into its side file. */
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"
#include "core/cedge.h"
#include "core/yamlconf.h"
#include "vorn/log.h"

namespace {

// Tries of a free history name before giving up; far more than the saves a
// single clock reading can see.
constexpr int HISTORY_NAME_TRIES = 1000;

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

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

// Keeps the old file as history/<stem><suffix> by a second link to it, the
// first free name of stem, stem + sep + "1", stem + sep + "2", ... The link
// is atomic and never replaces an earlier copy, and the old file stays in
// place until the new one is renamed over it. The copy's path, or empty when
// the link failed (logged).
std::string linkIntoHistory(const std::string &file, const std::string &historyDir,
                            const std::string &stem, char sep)
{
    for (int i = 0; i < HISTORY_NAME_TRIES; ++i) {
        const std::string copy =
            joinPath(historyDir, i == 0 ? stem : stem + sep + std::to_string(i));
        if (link(file.c_str(), copy.c_str()) == 0)
            return copy;
        if (errno != EEXIST) {
            vnSysLog(LOG_ERR, "%s: cannot keep %s as %s: %s", "confSaveHistory", file.c_str(),
                     copy.c_str(), std::strerror(errno));
            return {};
        }
    }
    vnSysLog(LOG_ERR, "%s: no free history name for %s", "confSaveHistory", stem.c_str());
    return {};
}

bool makeHistoryDir(const std::string &dir, mode_t mode)
{
    if (mkdir(dir.c_str(), mode) == 0 || errno == EEXIST)
        return true;
    vnSysLog(LOG_ERR, "%s: cannot make %s: %s", "confSaveHistory", dir.c_str(),
             std::strerror(errno));
    return false;
}

// Removes the copies of file in historyDir whose date (the text between
// "<file>." and the next ".") sorts before cutDate. Copies without a further
// "." (the section rewrite's) stay.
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

// The history copy of a save: prunes the copies of confFile, then links the
// current file into the history directory under its dated name. The copy's
// path, or empty when there was nothing to keep or it could not be kept.
std::string keepHistoryCopy(const std::string &confPath, const std::string &confFile)
{
    const std::string file = joinPath(confPath, confFile);
    if (!exists(file))
        return {};
    struct timeval now;
    vorn::yamlHistoryClock(&now);
    const std::string historyDir = joinPath(confPath, "history");
    if (exists(historyDir)) {
        pruneHistory(historyDir, confFile,
                     localTime(now.tv_sec - YAML_HISTORY_MAX_AGE, "%Y%m%d"));
    } else if (!makeHistoryDir(historyDir, YAML_HISTORY_DIR_MODE)) {
        return {};
    }
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", int(now.tv_usec / 1000));
    return linkIntoHistory(file, historyDir,
                           confFile + '.' + localTime(now.tv_sec, "%Y%m%d.%H%M%S") + millis, '.');
}

// The copy that the section rewrite keeps of vn.yaml; never pruned, so a
// taken name gets "-1", "-2", ... rather than a further ".".
std::string keepRewriteCopy(const std::string &confPath)
{
    const std::string historyDir = joinPath(confPath, "history");
    if (!makeHistoryDir(historyDir, YAML_REWRITE_HISTORY_DIR_MODE))
        return {};
    struct timeval now;
    vorn::yamlHistoryClock(&now);
    return linkIntoHistory(joinPath(confPath, "vn.yaml"), historyDir,
                           "vn.yaml." + localTime(now.tv_sec, "%Y%m%d-%H%M%S"), '-');
}

// Fills the temporary file: fd is open on it for writing and path names it.
// False with why set on failure.
using FileFiller = std::function<bool(int fd, const std::string &path, std::string &why)>;

// Puts new content in place of dir/name: fill writes it to ".<name>.tmp"
// beside the target first, and only once that is complete and on disk does
// keepOld take its copy of the old file and the new one get renamed over it.
// False with why set on failure; the old file is then as it was and the
// temporary file is gone.
bool replaceFile(const std::string &dir, const std::string &name, const FileFiller &fill,
                 const std::function<std::string()> &keepOld, std::string &why)
{
    const std::string target = joinPath(dir, name);
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        return false;
    }
    const std::string temp = joinPath(dir, '.' + name + ".tmp");
    vorn::Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     YAML_FILE_MODE));
    if (!fd.valid()) {
        why = std::strerror(errno);
        return false;
    }
    if (!fill(fd.get(), temp, why)) {
        unlink(temp.c_str());
        return false;
    }
    if (fchmod(fd.get(), YAML_FILE_MODE) != 0 || fdatasync(fd.get()) != 0 ||
        close(fd.release()) != 0) {
        why = std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    const std::string copy = keepOld ? keepOld() : std::string();
    if (rename(temp.c_str(), target.c_str()) != 0) {
        why = std::strerror(errno);
        unlink(temp.c_str());
        if (!copy.empty())
            unlink(copy.c_str());
        return false;
    }
    return true;
}

bool replaceWithText(const std::string &dir, const std::string &name, std::string_view text,
                     const std::function<std::string()> &keepOld, std::string &why)
{
    return replaceFile(
        dir, name,
        [text](int fd, const std::string &, std::string &whyNot) {
            if (writeAll(fd, text))
                return true;
            whyNot = std::strerror(errno);
            return false;
        },
        keepOld, why);
}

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

// Saves data as dir/name; false with why set when the YAML library refused
// the record or the file could not be replaced. The library writes the
// temporary file by its name (the descriptor stays open on the same file),
// which spares it growing the whole text in memory.
bool saveRecord(const std::string &dir, const std::string &name,
                const cyaml_schema_value_t &schema, void *data,
                const std::function<std::string()> &keepOld, std::string &why)
{
    EmptyListStandIns standIns(schema, data);
    return replaceFile(
        dir, name,
        [&](int, const std::string &path, std::string &whyNot) {
            const cyaml_err_t err = cyaml_save_file(path.c_str(), &vorn::yamlConfig, &schema,
                                                    data, 0);
            if (err == CYAML_OK)
                return true;
            whyNot = cyaml_strerror(err);
            return false;
        },
        keepOld, why);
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

void writeWholeConf(const char *caller, const std::string &dir, const std::string &name,
                    vornConf *conf, bool keepHistory)
{
    const SideHeldList queues(conf->queueconf, conf->queues, conf->queues_count);
    const SideHeldList ugroups(conf->ugconf, conf->ugroups, conf->ugroups_count);
    const SideHeldList users(conf->uconf, conf->users, conf->users_count);
    const SideHeldList hgroups(conf->hgconf, conf->hgroups, conf->hgroups_count);
    const SideHeldList limits(conf->limitconf, conf->limits, conf->limits_count);
    std::function<std::string()> keep;
    if (keepHistory)
        keep = [&] { return keepHistoryCopy(dir, name); };
    std::string why;
    if (!saveRecord(dir, name, vorn::vornConfSchema, conf, keep, why))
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
                           const std::string &replacement, bool &found)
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
    }
    return out;
}

// The side text that takes an inline section's place; without a side file
// (or with an empty one), the header and the key that names the side file,
// since a bare header would be a null section that the loader refuses.
std::string sideReplacement(const SectionMove &move, const std::string &sidePath, bool &fromSide)
{
    std::string text;
    fromSide = slurp(sidePath, text) && hasContent(splitLines(text));
    if (fromSide) {
        if (text.back() != '\n')
            text += '\n';
        return text;
    }
    return std::string(move.section) + ":\n  " + move.confKey + ": " + move.sideName + ".yaml\n";
}

// A section rewrite worked out before anything is written.
struct Rewrite {
    std::string dir;
    std::string text;      // the new vn.yaml
    std::string sidePath;  // the side file whose text went into it, if any
};

// The rewrite that section needs in confPath/vn.yaml; false when there is
// none (no vn.yaml, an unknown section, or nothing to move).
bool planRewrite(const char *section, const char *confPath, Rewrite &plan)
{
    const SectionMove *move = findMove(section);
    if (move == nullptr)
        return false;
    plan.dir = confPath;
    std::string old;
    if (!slurp(joinPath(plan.dir, "vn.yaml"), old))
        return false;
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
        replacement = sideReplacement(*move, sidePath, fromSide);
        if (fromSide)
            plan.sidePath = sidePath;
    }
    bool found = false;
    plan.text = rewriteSection(lines, header, replacement, found);
    if (!found && fromSide)
        plan.text += replacement;
    return true;
}

bool commitRewrite(const Rewrite &plan)
{
    std::string why;
    if (!replaceWithText(plan.dir, "vn.yaml", plan.text,
                         [&] { return keepRewriteCopy(plan.dir); }, why)) {
        vnSysLog(LOG_ERR, "%s: write vn.yaml error %s", "cleanVnYaml", why.c_str());
        return false;
    }
    return true;
}

bool saveSideFile(const std::string &dir, const char *filename, void *conf,
                  const cyaml_schema_value_t &schema)
{
    std::string why;
    if (!saveRecord(dir, filename, schema, conf, [&] { return keepHistoryCopy(dir, filename); },
                    why)) {
        vnSysLog(LOG_ERR, "%s: write %s error %s", "writeConfFile", filename, why.c_str());
        return false;
    }
    return true;
}

// Side writers: the section leaves vn.yaml and the side file takes the new
// record. The rewrite is worked out first (it takes the old side text) but
// vn.yaml changes only once the side file is written, so a failed write
// never leaves vn.yaml naming a side file that is not there. The old side
// file goes to the history as the new one replaces it.
void writeSection(const char *section, const char *confPath, const char *filename, void *rec,
                  const cyaml_schema_value_t &schema)
{
    if (confPath == nullptr || rec == nullptr)
        return;
    Rewrite plan;
    const bool rewrite = section != nullptr && planRewrite(section, confPath, plan);
    if (saveSideFile(confPath, filename, rec, schema) && rewrite)
        commitRewrite(plan);
}

}  // namespace

namespace vorn {

void (*yamlHistoryClock)(struct timeval *now) = systemHistoryClock;

}  // namespace vorn

extern "C" {

void vornWriteConf(const char *confPath, vornConf *conf)
try {
    if (conf == nullptr) {
        vnSysLog(LOG_WARNING, "%s: conf is empty", "vornWriteConf");
        return;
    }
    if (confPath != nullptr)
        writeWholeConf("vornWriteConf", confPath, "vn.yaml", conf, true);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void vornWriteConfEx(const char *confFile, vornConf *conf)
try {
    if (conf == nullptr) {
        vnSysLog(LOG_WARNING, "%s: conf is empty", "vornWriteConfEx");
        return;
    }
    if (confFile == nullptr)
        return;
    std::string dir, name;
    splitPath(confFile, dir, name);
    writeWholeConf("vornWriteConfEx", dir, name, conf, false);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void writeConfFile(const char *confPath, const char *filename, void *conf,
                   const cyaml_schema_value_t *schema)
try {
    if (confPath != nullptr && filename != nullptr && conf != nullptr)
        saveSideFile(confPath, filename, conf, *schema);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void confSaveHistory(const char *confPath, const char *confFile)
try {
    if (confPath == nullptr || confFile == nullptr)
        return;
    const std::string copy = keepHistoryCopy(confPath, confFile);
    if (!copy.empty())
        unlink(joinPath(confPath, confFile).c_str());
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

void cleanVnYaml(const char *section, const char *confPath)
try {
    if (section == nullptr || confPath == nullptr)
        return;
    Rewrite plan;
    // The side file goes only once vn.yaml holds its text.
    if (planRewrite(section, confPath, plan) && commitRewrite(plan) && !plan.sidePath.empty())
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
    if (!slurp(path, text) || std::fwrite(text.data(), 1, text.size(), fout) != text.size())
        return -1;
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
    if (file != nullptr) {
        std::string dir, name, why;
        splitPath(file, dir, name);
        if (!saveRecord(dir, name, vorn::sharedResSchema, resConf, nullptr, why))
            vnSysLog(LOG_ERR, "%s: %s", "writeSharedResYaml", why.c_str());
    }
    freeSharedResConf(resConf);
} catch (const std::exception &) {
    vorn::noteMemoryFailure();
}

}  // extern "C"
