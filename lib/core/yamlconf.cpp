/* Loading of the YAML configuration: vn.yaml with its side files merged in,
 * the either-or rules between a section and its side file, the one accepted
 * configuration that later callers reuse, and the release of records. */
#include "core/yamlconf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "core/boundedfile.h"
#include "core/cedge.h"
#include "core/hostrange.h"
#include "vorn/bounds.h"
#include "vorn/log.h"

namespace {

// Owned by this module: released by the next vn_conf call without reuse, or by freeVnConf.
vornConf *loadedConf;
// Error flag of the vn_conf call in progress; null outside a call, so the
// log callback never writes through a pointer left by an earlier caller.
int *checkError;
// The record that readSharedResYaml returned last, kept so that the next read can release it.
sharedRes *sharedResKept;

// libcyaml's allocator frees when asked for size 0. Going through it keeps allocation and release
// in the same hands.
void yamlFree(void *p)
{
    cyaml_mem(nullptr, p, 0);
}

std::string joinPath(const char *dir, const char *name)
{
    std::string path(dir);
    path += '/';
    path += name;
    return path;
}

bool fileMissing(const std::string &path)
{
    struct stat st;
    // Only ENOENT counts as missing. With any other stat error, such as a directory that may not
    // be searched, the load goes ahead and reports the failure instead of skipping the file
    // silently.
    return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A sequence field's count, whatever its stored size.
unsigned readCount(const cyaml_schema_field_t &f, const char *base)
{
    unsigned n = 0;
    // Counts have to be int sized for the entries of a list to be released one by one; another
    // width reads as 0.
    if (f.count_size == sizeof(int))
        std::memcpy(&n, base + f.count_offset, sizeof n);
    return n;
}

void clearCount(const cyaml_schema_field_t &f, char *base)
{
    std::memset(base + f.count_offset, 0, f.count_size);
}

// Declared ahead because the release is recursive: releaseOne calls this for list entries, and
// this calls yamlReleaseFields for mappings, which comes back to releaseOne.
void releaseValue(const cyaml_schema_value_t &v, char *data);

// Empties one field of a record in place, guided by its schema, where cyaml_free would take the
// whole record. Afterwards the field holds null or a zero count and can be filled again.
void releaseOne(const cyaml_schema_field_t &f, char *base)
{
    char *slot = base + f.data_offset;
    switch (f.value.type) {
    case CYAML_STRING:
        // A string without the pointer flag is stored inside the record, so there is nothing to
        // free.
        if (f.value.flags & CYAML_FLAG_POINTER) {
            char **text = reinterpret_cast<char **>(slot);
            yamlFree(*text);
            *text = nullptr;
        }
        break;
    case CYAML_SEQUENCE: {
        char **array = reinterpret_cast<char **>(slot);
        if (*array != nullptr) {
            const cyaml_schema_value_t &entry = *f.value.sequence.entry;
            // Entries held by pointer (texts) take a pointer's room each.
            const std::size_t stride =
                (entry.flags & CYAML_FLAG_POINTER) ? sizeof(void *) : entry.data_size;
            // The count is needed to walk the entries, so it is read here and cleared only after
            // the array has gone.
            const unsigned n = readCount(f, base);
            for (unsigned i = 0; i < n; ++i)
                releaseValue(entry, *array + std::size_t(i) * stride);
            yamlFree(*array);
            *array = nullptr;
        }
        clearCount(f, base);
        break;
    }
    case CYAML_MAPPING:
        // An embedded mapping is part of the record's own memory: its fields are released, but the
        // mapping itself is not freed.
        if (!(f.value.flags & CYAML_FLAG_POINTER))
            vorn::yamlReleaseFields(f.value.mapping.fields, slot);
        break;
    default:
        break;
    }
}

// Releases what one list entry owns, not the entry itself.
void releaseValue(const cyaml_schema_value_t &v, char *data)
{
    if (v.type == CYAML_MAPPING) {
        vorn::yamlReleaseFields(v.mapping.fields, data);
    } else if (v.type == CYAML_STRING && (v.flags & CYAML_FLAG_POINTER)) {
        char **text = reinterpret_cast<char **>(data);
        yamlFree(*text);
        *text = nullptr;
    }
}

// Loads a side file into a record of type T; null when it is absent or
// refused.
template <class T>
T *readSide(const char *confPath, const char *filename, const cyaml_schema_value_t &schema)
{
    void *rec = nullptr;
    // Both a missing file (1) and a failed load (-1) become null. The failure has been logged by
    // then, but a caller cannot tell the two apart and carries on with what vn.yaml holds.
    if (readConfFile(confPath, filename, &rec, &schema) != 0)
        return nullptr;
    return static_cast<T *>(rec);
}

// Moves a side file's list into the configuration's list, releasing the list
// the configuration had; the side record's shell goes.
template <class Side, class Entry>
void takeList(vornConf *conf, const char *key, Entry *&list, int &count, Side *side,
              Entry *Side::*sideList, int Side::*sideCount)
{
    // Must come before the pointer is overwritten, or the old list would be lost. key is the YAML
    // key, which can differ from the member name, as "usergroups" does from ugroups; an unknown
    // key releases nothing.
    vorn::yamlReleaseField(vorn::vornConfFields, key, conf);
    list = side->*sideList;
    count = side->*sideCount;
    // Only the outer structure is freed. cyaml_free would also take the list, which now belongs to
    // conf.
    yamlFree(side);
}

bool refuse(const char *message)
{
    vnSysLog(LOG_ERR, "%s", message);
    return false;
}

// Which lists came from side files whose reader already expanded their host
// ranges; expanding them again would expand a second range of a word.
struct Provenance {
    bool queuesFromSide = false;
    bool hgroupsFromSide = false;
};

// Each section follows the same pattern: first the conflict test on what vn.yaml says, then the
// side file, whose content replaces the section. The test has to come first because takeList
// changes the count it looks at. On false, conf may be partly merged and the caller frees it.
bool mergeSideFiles(vornConf *conf, const char *confPath, Provenance &from)
{
    if (conf->queues_count > 0 && conf->queueconf != nullptr)
        return refuse("vn.yaml: queues and queueconf should not be specified at the same time.");
    // The side file is looked up under its fixed name, whatever queueconf contains and even if it
    // is absent. With two queues in vn.yaml and three in queue.yaml, the result is the three.
    if (qConf *q = queueReadConf(confPath)) {
        takeList(conf, "queues", conf->queues, conf->queues_count, q, &qConf::queues,
                 &qConf::queues_count);
        from.queuesFromSide = true;
    } else if (conf->queues_count <= 0) {
        // Unlike the other lists, queues are mandatory: without a usable queue.yaml, vn.yaml must
        // supply at least one.
        vnSysLog(LOG_ERR, "%s: invalid configuration: queue.yaml", "vn_conf");
        return false;
    }

    if (conf->ugroups_count > 0 && conf->ugconf != nullptr)
        return refuse("vn.yaml: ugroups and ugconf should not be specified at the same time.");
    if (ugConf *ug = ugrpReadConf(confPath))
        takeList(conf, "usergroups", conf->ugroups, conf->ugroups_count, ug, &ugConf::ugroups,
                 &ugConf::ugroups_count);

    if (conf->hgroups_count > 0 && conf->hgconf != nullptr)
        return refuse("vn.yaml: hgroups and hgconf should not be specified at the same time.");
    if (hgConf *hg = hgrpReadConf(confPath)) {
        takeList(conf, "hostgroups", conf->hgroups, conf->hgroups_count, hg, &hgConf::hgroups,
                 &hgConf::hgroups_count);
        // hgrpReadConf has expanded the members already, so expandHostRanges must leave them
        // alone.
        from.hgroupsFromSide = true;
    }

    if (conf->users_count > 0 && conf->uconf != nullptr)
        return refuse("vn.yaml: users and uconf should not be specified at the same time.");
    if (uConf *u = uReadConf(confPath))
        takeList(conf, "users", conf->users, conf->users_count, u, &uConf::users,
                 &uConf::users_count);

    // Equal results mean that both are set or both are missing, and either case is refused.
    // Exactly one of the two has to be present.
    if ((conf->params.default_queue != nullptr) == (conf->params.paramconf != nullptr))
        return refuse("vn.yaml: general must and only contain either paramconf or default_queue.");
    if (paramsConf *p = paramsReadConf(confPath)) {
        // The old texts are released before the structure assignment overwrites their pointers.
        // The assignment moves ownership of the new ones, so only the outer record is freed after
        // it. Power and scale below work the same way.
        freeParamsConf(conf);
        conf->params = p->params;
        yamlFree(p);
    }

    // A positive idle_time is what marks the section as having parameters of its own; other
    // members are not looked at.
    if (conf->power.idle_time > 0 && conf->power.powerconf != nullptr)
        return refuse("vn.yaml: power should not contain other parameters when powerconf is defined.");
    if (power_conf *pw = powerReadConf(confPath)) {
        freePowerConf(conf);
        conf->power = pw->power;
        yamlFree(pw);
    }

    if (conf->scale.scale_pend_time > 0 && conf->scale.scaleconf != nullptr)
        return refuse("vn.yaml: scale should not contain other parameters when scaleconf is defined.");
    if (scaleConf *sc = scaleReadConf(confPath)) {
        freeScaleConf(conf);
        conf->scale = sc->scale;
        yamlFree(sc);
    }

    if (conf->limits_count > 0 && conf->limitconf != nullptr)
        return refuse("vn.yaml: limits and limitconf should not be specificied at the same time.");
    // limitReadConf returns its hosts unexpanded, so no provenance is noted and expandHostRanges
    // treats limits from either source alike.
    if (limitConf *l = limitReadConf(confPath))
        takeList(conf, "limits", conf->limits, conf->limits_count, l, &limitConf::limits,
                 &limitConf::limits_count);
    return true;
}

void expandList(char *&text)
{
    // The returned text takes the field's place and is later freed with the record, so it has to
    // come from the same allocator.
    text = expandHostListReplace(text);
}

// Expands every host range that no side reader has expanded. False when an
// expansion was refused (already logged).
bool expandHostRanges(vornConf *conf, const Provenance &from)
{
    // The cluster section has no side file, so it is expanded here every time.
    expandHostStruct(&conf->cluster);
    if (!from.queuesFromSide) {
        for (int i = 0; i < conf->queues_count; ++i) {
            expandList(conf->queues[i].hosts);
            expandList(conf->queues[i].ownership_hosts);
        }
    }
    if (!from.hgroupsFromSide) {
        for (int i = 0; i < conf->hgroups_count; ++i)
            expandList(conf->hgroups[i].members);
    }
    for (int i = 0; i < conf->limits_count; ++i) {
        expandList(conf->limits[i].hosts);
        expandList(conf->limits[i].per_host);
    }
    // A refusal does not stop the loops above. The flag gathers refusals from all of them and from
    // the side readers, so this one test covers the whole configuration.
    return !vorn::hostRangeRefused;
}

// Returns a fully merged and expanded configuration or null, and on null no part of it stays
// allocated.
vornConf *loadConf(const char *confPath)
{
    if (confPath == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s", "vn_conf", cyaml_strerror(CYAML_ERR_FILE_OPEN));
        return nullptr;
    }
    const std::string path = joinPath(confPath, "vn.yaml");
    vornConf *conf = nullptr;
    const cyaml_err_t err =
        vorn::loadYamlFile(path, &vorn::vornConfSchema, reinterpret_cast<cyaml_data_t **>(&conf));
    if (err != CYAML_OK) {
        vnSysLog(LOG_ERR, "%s: %s", "vn_conf", cyaml_strerror(err));
        return nullptr;
    }
    // An empty or comment-only document loads as success with no data,
    // although the cluster section is required.
    if (conf == nullptr) {
        vnSysLog(LOG_ERR, "%s: %s", "vn_conf", cyaml_strerror(CYAML_ERR_MAPPING_FIELD_MISSING));
        return nullptr;
    }
    // A refused expansion inside a side reader refuses the whole
    // configuration too, even when the section falls back to vn.yaml.
    vorn::hostRangeRefused = false;
    Provenance from;
    // Expansion runs only after a successful merge, because the merge decides which lists still
    // need it.
    if (!mergeSideFiles(conf, confPath, from) || !expandHostRanges(conf, from)) {
        // Lists taken from side files are released here too, since they now hang in conf and fit
        // its schema.
        cyaml_free(&vorn::yamlConfig, &vorn::vornConfSchema, conf, 0);
        return nullptr;
    }
    return conf;
}

// Side readers that expand host ranges: a refused expansion refuses the
// whole record. The refusal stays noted for a vn_conf call in progress.
template <class T, class Expand>
T *expandSide(T *rec, const cyaml_schema_value_t &schema, Expand expand)
{
    if (rec == nullptr)
        return nullptr;
    // The shared flag is set aside so that refused speaks of this record alone, then both are
    // joined. If an earlier file was refused and this one expands without trouble, the record is
    // returned and the flag stays true.
    const bool before = vorn::hostRangeRefused;
    vorn::hostRangeRefused = false;
    expand(rec);
    const bool refused = vorn::hostRangeRefused;
    vorn::hostRangeRefused = before || refused;
    if (refused) {
        cyaml_free(&vorn::yamlConfig, &schema, rec, 0);
        return nullptr;
    }
    return rec;
}

}  // namespace

namespace vorn {

// Reads the whole file into memory and has the text checked before libcyaml parses it. *out is
// null whenever the read or the check fails.
cyaml_err_t loadYamlFile(const std::string &path, const cyaml_schema_value_t *schema, cyaml_data_t **out)
{
    *out = nullptr;
    std::string text;
    // Every way of failing to read is reported as the same open error.
    if (readConfText(path, text) != FileRead::Ok)
        return CYAML_ERR_FILE_OPEN;
    if (!yamlWithinBounds(text, VN_YAML_MAX_DEPTH)) {
        vnSysLog(LOG_ERR, "%s: %s nests deeper than %d levels or its aliases stand for more than its size",
                 "loadYamlFile", path.c_str(), VN_YAML_MAX_DEPTH);
        return CYAML_ERR_LIBYAML_PARSER;
    }
    // libcyaml copies the values it keeps, so the record stays valid after text is destroyed on
    // return.
    return cyaml_load_data(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &yamlConfig, schema, out,
                           nullptr);
}

}  // namespace vorn

namespace vorn {

void yamlReleaseFields(const cyaml_schema_field_t *fields, void *base)
{
    // A null key ends the field table. The record itself is not freed, as it may be embedded in a
    // larger one.
    for (const cyaml_schema_field_t *f = fields; f->key != nullptr; ++f)
        releaseOne(*f, static_cast<char *>(base));
}

void yamlReleaseField(const cyaml_schema_field_t *fields, const char *key, void *base)
{
    for (const cyaml_schema_field_t *f = fields; f->key != nullptr; ++f) {
        if (std::strcmp(f->key, key) == 0) {
            releaseOne(*f, static_cast<char *>(base));
            return;
        }
    }
}

}  // namespace vorn

extern "C" {

void sysLogYaml(cyaml_log_t level, void *ctx, const char *format, va_list args)
try {
    // The prefix goes into the format string, which works because it has no percent sign and so
    // leaves args matched to the rest.
    std::string fmt = "YAML: ";
    fmt += format;
    if (!fmt.empty() && fmt.back() == '\n')
        fmt.pop_back();
    int vnLevel;
    switch (level) {
    case CYAML_LOG_DEBUG: vnLevel = LOG_DEBUG; break;
    case CYAML_LOG_INFO: vnLevel = LOG_INFO; break;
    case CYAML_LOG_NOTICE: vnLevel = LOG_NOTICE; break;
    case CYAML_LOG_WARNING: vnLevel = LOG_WARNING; break;
    case CYAML_LOG_ERROR: vnLevel = LOG_ERR; break;
    default: vnLevel = LOG_DEBUG1; break;
    }
    vvnSysLog(vnLevel, fmt.c_str(), args);
    // Passes the severity to the vn_conf caller: -2 for a warning, -1 for an error, with a later
    // line overwriting an earlier one. Nothing here writes 0, so the caller has to initialise the
    // variable.
    if (checkError != nullptr) {
        if (level == CYAML_LOG_WARNING)
            *checkError = -2;
        else if (level == CYAML_LOG_ERROR)
            *checkError = -1;
    }
} catch (const std::exception &) {
    // Out of memory: the line is lost, the caller goes on.
}

// Returns 0 with a record, 1 when there is no directory or no such file, and -1 when the file
// exists but does not load. Only -1 is logged, as side files are optional.
int readConfFile(const char *confPath, const char *filename, void **conf,
                 const cyaml_schema_value_t *schema)
try {
    *conf = nullptr;
    if (confPath == nullptr)
        return 1;
    const std::string path = joinPath(confPath, filename);
    if (fileMissing(path))
        return 1;
    void *rec = nullptr;
    cyaml_err_t err = vorn::loadYamlFile(path, schema, &rec);
    // Every side file has a required top-level key, so an empty document is
    // a file that fails to load.
    if (err == CYAML_OK && rec == nullptr)
        err = CYAML_ERR_MAPPING_FIELD_MISSING;
    if (err != CYAML_OK) {
        vnSysLog(LOG_ERR, "%s: read %s error %s", "readConfFile", filename, cyaml_strerror(err));
        return -1;
    }
    *conf = rec;
    return 0;
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

vornConf *vn_conf(const char *confPath, int reuse, int *ckEr)
try {
    // Clears the flag pointer on every way out. When an exception is thrown, the destructor runs
    // before the handler at the end.
    struct ForgetErrorFlag {
        ~ForgetErrorFlag() { checkError = nullptr; }
    } forget;
    checkError = ckEr;

    if (loadedConf != nullptr) {
        // With reuse set, an existing configuration is returned as it is; confPath is not compared
        // with the path it came from.
        if (reuse)
            return loadedConf;
        vornConf *old = loadedConf;
        // Cleared before the release, so that a failed cyaml_free cannot leave a pointer to
        // half-freed memory for the next call.
        loadedConf = nullptr;
        const cyaml_err_t err = cyaml_free(&vorn::yamlConfig, &vorn::vornConfSchema, old, 0);
        if (err != CYAML_OK) {
            vnSysLog(LOG_ERR, "%s: free failed: %s", "vn_conf", cyaml_strerror(err));
            return nullptr;
        }
    }
    // The previous configuration has gone by now. If the new load fails, null is kept, and
    // pointers from earlier calls are invalid either way.
    loadedConf = loadConf(confPath);
    return loadedConf;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

int freeVnConf(vornConf *conf)
{
    // Without this, the next vn_conf call would reuse or free the same memory again.
    if (conf == loadedConf)
        loadedConf = nullptr;
    return cyaml_free(&vorn::yamlConfig, &vorn::vornConfSchema, conf, 0);
}

// This and the following functions empty one section and hand back the same conf, which stays
// allocated and usable.
vornConf *freeQueueConf(vornConf *conf)
{
    vorn::yamlReleaseField(vorn::vornConfFields, "queues", conf);
    return conf;
}

vornConf *freeUgConf(vornConf *conf)
{
    vorn::yamlReleaseField(vorn::vornConfFields, "usergroups", conf);
    return conf;
}

vornConf *freeuConf(vornConf *conf)
{
    vorn::yamlReleaseField(vorn::vornConfFields, "users", conf);
    return conf;
}

vornConf *freeHgConf(vornConf *conf)
{
    vorn::yamlReleaseField(vorn::vornConfFields, "hostgroups", conf);
    return conf;
}

vornConf *free_limitConf(vornConf *conf)
{
    vorn::yamlReleaseField(vorn::vornConfFields, "limits", conf);
    return conf;
}

// params is embedded in conf, so its fields are released and cleared in place; mergeSideFiles
// relies on that before assigning new ones.
vornConf *freeParamsConf(vornConf *conf)
{
    vorn::yamlReleaseFields(vorn::paramsFields, &conf->params);
    return conf;
}

vornConf *freePowerConf(vornConf *conf)
{
    vorn::yamlReleaseFields(vorn::powerFields, &conf->power);
    return conf;
}

vornConf *freeScaleConf(vornConf *conf)
{
    vorn::yamlReleaseFields(vorn::scaleFields, &conf->scale);
    return conf;
}

qConf *queueReadConf(const char *confPath)
{
    // Both host texts of every queue are expanded before the record is returned. A refused range
    // discards the whole file, and the result is null as if it were absent.
    return expandSide(readSide<qConf>(confPath, "queue.yaml", vorn::qConfSchema),
                      vorn::qConfSchema, [](qConf *q) {
                          for (int i = 0; i < q->queues_count; ++i) {
                              expandList(q->queues[i].hosts);
                              expandList(q->queues[i].ownership_hosts);
                          }
                      });
}

ugConf *ugrpReadConf(const char *confPath)
{
    return readSide<ugConf>(confPath, "ug.yaml", vorn::ugConfSchema);
}

uConf *uReadConf(const char *confPath)
{
    return readSide<uConf>(confPath, "u.yaml", vorn::uConfSchema);
}

hgConf *hgrpReadConf(const char *confPath)
{
    return expandSide(readSide<hgConf>(confPath, "hg.yaml", vorn::hgConfSchema),
                      vorn::hgConfSchema, [](hgConf *hg) {
                          for (int i = 0; i < hg->hgroups_count; ++i)
                              expandList(hg->hgroups[i].members);
                      });
}

// The host texts come back as written in the file, with their ranges still in place.
limitConf *limitReadConf(const char *confPath)
{
    return readSide<limitConf>(confPath, "limit.yaml", vorn::limitConfSchema);
}

paramsConf *paramsReadConf(const char *confPath)
{
    return readSide<paramsConf>(confPath, "params.yaml", vorn::paramsConfSchema);
}

power_conf *powerReadConf(const char *confPath)
{
    return readSide<power_conf>(confPath, "power.yaml", vorn::powerConfSchema);
}

scaleConf *scaleReadConf(const char *confPath)
{
    return readSide<scaleConf>(confPath, "scale.yaml", vorn::scaleConfSchema);
}

// mergeSideFiles does not use this record, so it stands on its own and never becomes part of a
// vornConf.
ressResources *ressReadConf(const char *confPath)
{
    return readSide<ressResources>(confPath, "ressres.yaml", vorn::ressResourcesSchema);
}

void freeYamlConf(void *conf, int confId)
{
    // Only id 1, a paramsConf record, is handled. For other ids the call returns without freeing
    // anything.
    if (confId != 1)
        return;
    const cyaml_err_t err = cyaml_free(&vorn::yamlConfig, &vorn::paramsConfSchema, conf, 0);
    if (err != CYAML_OK)
        vnSysLog(LOG_ERR, "%s: free confId %d failed: %s", "freeYamlConf", confId,
                 cyaml_strerror(err));
}

sharedRes *readSharedResYaml(const char *file)
try {
    // The previous record is released before the new file is looked at, so its pointer is invalid
    // after this call even when the file is missing or refused.
    if (sharedResKept != nullptr && freeSharedResConf(sharedResKept) != 0)
        return nullptr;
    if (file == nullptr || fileMissing(file))
        return nullptr;
    sharedRes *rec = nullptr;
    const cyaml_err_t err =
        vorn::loadYamlFile(file, &vorn::sharedResSchema, reinterpret_cast<cyaml_data_t **>(&rec));
    if (err != CYAML_OK) {
        vnSysLog(LOG_ERR, "%s: %s", "readSharedResYaml", cyaml_strerror(err));
        return nullptr;
    }
    // An empty document loads without error and leaves rec null, so null is then both kept and
    // returned.
    sharedResKept = rec;
    return rec;
} catch (const std::exception &) {
    return vorn::memoryFailure(nullptr);
}

int freeSharedResConf(sharedRes *resConf)
{
    if (resConf == nullptr)
        return 0;
    // Forget the kept record first: a caller may release the reader's
    // record itself, and the next read must not release it again.
    if (resConf == sharedResKept)
        sharedResKept = nullptr;
    const cyaml_err_t err = cyaml_free(&vorn::yamlConfig, &vorn::sharedResSchema, resConf, 0);
    if (err != CYAML_OK) {
        vnSysLog(LOG_ERR, "%s: free failed: %s", "freeSharedResConf", cyaml_strerror(err));
        return -1;
    }
    return 0;
}

}  // extern "C"
