/* Schemas of the YAML configuration records: which key fills which field,
 * which keys are required, and the length and count bounds the loader
 * enforces. Key order is the order in which a saved file lists the keys. */
#include <cstddef>

#include "core/yamlconf.h"

// The YAML library's schema macros leave the members that a kind of value
// does not use to zero-initialisation.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// These tables drive both directions of the YAML configuration: the library fills records from
// them on load, and a save walks the same tables to check bounds, stand in for empty lists and
// write the text. They are built bottom-up, since a table can refer to another only after it is
// declared: fields make an entry, entries make lists, and the lists and inline mappings make the
// exported top-level schemas. A changed key, flag or bound therefore alters what loads and what
// saves at once, and where a record appears both in vn.yaml and in a side file, it alters both.
constexpr auto OPT = CYAML_FLAG_OPTIONAL;
// Marks a value held through a pointer that the YAML library allocates on load. An absent optional
// one stays null, and the bounds check of a save takes a null pointer as nothing to check.
constexpr auto PTR = CYAML_FLAG_POINTER;
// Lifts the bound of a single text or list only. A save still adds up the bytes of the texts in a
// record and refuses it once the sum passes VN_CONF_FILE_MAX.
constexpr unsigned ANY = CYAML_UNLIMITED;

// A text field; required when the key must be present.
#define VN_TEXT(key, rec, member, max) \
    CYAML_FIELD_STRING_PTR(key, PTR | OPT, rec, member, 0, max)
// Without OPT a missing key fails the whole load. The minimum of 0 still lets an empty text
// through, so required means present, not filled in.
#define VN_TEXT_REQ(key, rec, member, max) \
    CYAML_FIELD_STRING_PTR(key, PTR, rec, member, 0, max)
// An absent key leaves the member 0, so a reader of the record cannot tell it from a key given as
// 0.
#define VN_INT(key, rec, member) CYAML_FIELD_INT(key, OPT, rec, member)
// CYAML_FLAG_DEFAULT carries no optional bit, and that alone makes the key required.
#define VN_INT_REQ(key, rec, member) CYAML_FIELD_INT(key, CYAML_FLAG_DEFAULT, rec, member)
// The library's macro also takes the count from a member named after the list with _count
// appended, so queues needs queues_count in the same record. The pointer flag is added here; flags
// decides only whether the key is required.
#define VN_LIST(key, flags, rec, member, entry, max) \
    CYAML_FIELD_SEQUENCE(key, PTR | (flags), rec, member, &(entry), 0, max)

// The pointer flag makes a list of these an array of char pointers, not of characters.
// LoaderBounds steps through it by sizeof(char *) for the same reason.
const cyaml_schema_value_t textEntry = {
    CYAML_VALUE_STRING(PTR, char, 0, ANY),
};

// Words of the resource fields. Not strict: a number in a word's place is
// taken as it is.
const cyaml_strval_t valueTypeWords[] = {
    {"tag", 0},
    {"number", 1},
    {"text", 2},
};
// The direction key is optional and an absent one leaves 0, so the word with value 0 is also the
// default: increase. Renumbering the words would change what existing files mean.
const cyaml_strval_t orderTypeWords[] = {
    {"increase", 0},
    {"decrease", 1},
};
// Shared by release, assign and slotresource, which are all optional. As no is 0, leaving the key
// out reads the same as writing no.
const cyaml_strval_t yesNoWords[] = {
    {"no", 0},
    {"yes", 1},
};

// Holds the one float of all these schemas. Because of it a save of vn.yaml goes through
// FloatTextView: a benchmark of 12345.678 would come out of the library's own six digits as
// 12345.7, while the view writes 12345.678. The side file records have no float and are saved
// directly.
const cyaml_schema_field_t modelFields[] = {
    VN_TEXT_REQ("name", model, name, VN_YAML_TEXT_MAX),
    CYAML_FIELD_FLOAT("benchmark", CYAML_FLAG_DEFAULT, model, cpuFactor),
    VN_TEXT_REQ("architecture", model, arch, VN_YAML_TEXT_MAX),
    CYAML_FIELD_END,
};
// No pointer flag, so a list of these is one block of records laid end to end, and the step from
// one to the next is the size of the struct. The other mapping entries here are laid out the same
// way.
const cyaml_schema_value_t modelEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, model, modelFields),
};

// Besides the name, type must be present, although its value 0 would otherwise serve as a default.
// The name is held to the description bound here, not to the text bound that the names of other
// records have.
const cyaml_schema_field_t resourceFields[] = {
    VN_TEXT_REQ("name", resource, name, VN_YAML_DESCRIPTION_MAX),
    VN_TEXT("description", resource, description, VN_YAML_DESCRIPTION_MAX),
    CYAML_FIELD_ENUM("type", CYAML_FLAG_DEFAULT, resource, vType, valueTypeWords,
                     CYAML_ARRAY_LEN(valueTypeWords)),
    CYAML_FIELD_ENUM("direction", OPT, resource, oType, orderTypeWords,
                     CYAML_ARRAY_LEN(orderTypeWords)),
    CYAML_FIELD_ENUM("release", OPT, resource, release, yesNoWords, CYAML_ARRAY_LEN(yesNoWords)),
    CYAML_FIELD_ENUM("assign", OPT, resource, assign, yesNoWords, CYAML_ARRAY_LEN(yesNoWords)),
    CYAML_FIELD_ENUM("slotresource", OPT, resource, slotresource, yesNoWords,
                     CYAML_ARRAY_LEN(yesNoWords)),
    VN_TEXT("instances", resource, instances, ANY),
    VN_INT("interval", resource, interval),
    CYAML_FIELD_END,
};
// Used by the resources of the cluster section and by the separate resource record alike, so a
// change to its fields reaches both files.
const cyaml_schema_value_t resourceEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, resource, resourceFields),
};

// Several keys differ from the members they fill: maxslots goes to mxj, thresholds to ts and
// map_to_single_user to map1. Renaming a member is harmless to files; renaming a key makes old
// files lose the value, because unknown keys are ignored.
const cyaml_schema_field_t hostFields[] = {
    VN_TEXT_REQ("name", host, name, VN_YAML_TEXT_MAX),
    VN_TEXT("model", host, model, VN_YAML_TEXT_MAX),
    VN_TEXT("type", host, type, VN_YAML_TEXT_MAX),
    VN_TEXT("maxslots", host, mxj, VN_YAML_TEXT_MAX),
    VN_LIST("tags", OPT, host, tags, textEntry, ANY),
    VN_LIST("thresholds", OPT, host, ts, textEntry, ANY),
    VN_TEXT("attr", host, attr, VN_YAML_TEXT_MAX),
    VN_TEXT("proxy", host, proxy, VN_YAML_TEXT_MAX),
    VN_TEXT("umap", host, umap, ANY),
    VN_INT("map_to_single_user", host, map1),
    VN_TEXT("gpu_model", host, gpu_model, VN_YAML_TEXT_MAX),
    VN_INT("ngpus", host, ngpus),
    VN_INT("ncpus", host, ncpus),
    VN_INT("maxmemmb", host, maxmemmb),
    VN_TEXT("cpubind", host, cpubind, VN_YAML_TEXT_MAX),
    VN_TEXT("define_ncpus", host, define_ncpus, VN_YAML_TEXT_MAX),
    CYAML_FIELD_END,
};
// Entry of the cluster's required hosts list.
const cyaml_schema_value_t hostEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, host, hostFields),
};

// Hosts and administrators are the required lists: a file without either key does not load. When
// the record holds a null pointer for one, EmptyListStandIns lets the save write it as [], so that
// the file loads again. The host type and model lists are bounded by count, and a save refuses a
// longer list just as a load does.
const cyaml_schema_field_t clusterFields[] = {
    VN_TEXT("name", cluster, name, VN_YAML_TEXT_MAX),
    VN_LIST("hosttypes", OPT, cluster, hostTypes, textEntry, VN_YAML_HOST_KINDS_MAX),
    VN_LIST("hostmodels", OPT, cluster, hostModels, modelEntry, VN_YAML_HOST_KINDS_MAX),
    VN_LIST("resources", OPT, cluster, resources, resourceEntry, ANY),
    VN_LIST("hosts", CYAML_FLAG_DEFAULT, cluster, hosts, hostEntry, ANY),
    VN_LIST("administrators", CYAML_FLAG_DEFAULT, cluster, admins, textEntry, ANY),
    VN_TEXT("clients", cluster, clients, VN_YAML_TEXT_MAX),
    VN_TEXT("logdir", cluster, logdir, ANY),
    VN_INT("host_inactivity_limit", cluster, host_inactivity_limit),
    VN_INT("master_inactivity_limit", cluster, master_inactivity_limit),
    VN_TEXT("define_ncpus", cluster, define_ncpus, VN_YAML_TEXT_MAX),
    VN_INT("load_interval", cluster, load_interval),
    VN_TEXT("localdir", cluster, localdir, ANY),
    VN_TEXT("master_list", cluster, master_list, ANY),
    VN_TEXT("no_resreq_check", cluster, no_resreq_check, VN_YAML_TEXT_MAX),
    VN_TEXT("job_rusage_override", cluster, job_rusage_override, VN_YAML_TEXT_MAX),
    VN_TEXT("env_prefix", cluster, env_prefix, VN_YAML_TEXT_MAX),
    VN_TEXT("mem_enforce_minfree", cluster, mem_enforce_minfree, VN_YAML_TEXT_MAX),
    VN_TEXT("shared_fs", cluster, shared_fs, ANY),
    VN_INT("shared_fs_interval", cluster, shared_fs_interval),
    VN_TEXT("sshcontrol", cluster, sshcontrol, VN_YAML_TEXT_MAX),
    VN_TEXT("additional_ports", cluster, ports, VN_YAML_TEXT_MAX),
    VN_LIST("allowed_dynamic_cidrs", OPT, cluster, dynamic_cidr, textEntry, ANY),
    VN_TEXT("allow_docker_run_change_user", cluster, allow_docker_run_change_user, VN_YAML_TEXT_MAX),
    VN_TEXT("gpu_action_cmd", cluster, gpu_action_cmd, ANY),
    VN_INT("runaway_job_grace_period", cluster, runaway_job_grace_period),
    VN_TEXT("ozk_compatible", cluster, ozk_compatible, VN_YAML_TEXT_MAX),
    VN_INT("dynamic_host_timeout", cluster, dynamic_host_timeout),
    CYAML_FIELD_END,
};

// Only name and priority are required. The bound of 5 on rerunonhostfail counts bytes: a six-byte
// text in the first queue stops the save with "queues[0].rerunonhostfail: 6 bytes, past the
// loader's bound of 5". Hosts, users and administrators are single texts here, whereas the cluster
// section has hosts and administrators as lists.
const cyaml_schema_field_t queueFields[] = {
    VN_TEXT_REQ("name", queue, name, VN_YAML_TEXT_MAX),
    VN_TEXT("description", queue, description, VN_YAML_DESCRIPTION_MAX),
    VN_TEXT("maxslots", queue, mxj, VN_YAML_TEXT_MAX),
    VN_TEXT("fairshare", queue, fairshare, ANY),
    VN_TEXT("resspec", queue, resreq, ANY),
    VN_TEXT("hosts", queue, hosts, ANY),
    VN_TEXT("users", queue, users, ANY),
    VN_TEXT("usermaxslots", queue, ujob_limit, VN_YAML_TEXT_MAX),
    VN_TEXT("hostmaxslots", queue, hjob_limit, VN_YAML_TEXT_MAX),
    VN_INT_REQ("priority", queue, priority),
    VN_TEXT("rerunonhostfail", queue, rerunonhostfail, 5),
    VN_TEXT("rerunonexitcode", queue, rerunonexitcode, VN_YAML_TEXT_MAX),
    VN_TEXT("slotreservetime", queue, slotreservetime, VN_YAML_TEXT_MAX),
    VN_TEXT("job_starter", queue, job_starter, ANY),
    VN_TEXT("job_idle", queue, job_idle, ANY),
    VN_TEXT("exclusive", queue, exclusive, VN_YAML_TEXT_MAX),
    VN_TEXT("preemption", queue, preemption, ANY),
    VN_TEXT("runlimit", queue, runlimit, VN_YAML_TEXT_MAX),
    VN_TEXT("pre_exec", queue, pre_exec, ANY),
    VN_TEXT("post_exec", queue, post_exec, ANY),
    VN_TEXT("stop_action", queue, stop_action, ANY),
    VN_TEXT("resume_action", queue, resume_action, ANY),
    VN_TEXT("kill_action", queue, kill_action, ANY),
    VN_TEXT("run_window", queue, run_window, ANY),
    VN_TEXT("dispatch_window", queue, dispatch_window, ANY),
    VN_LIST("jobsizes", OPT, queue, jobsizes, textEntry, ANY),
    VN_TEXT("interactive", queue, interactive, VN_YAML_TEXT_MAX),
    VN_TEXT("gpu_enforce", queue, gpu_enforce, VN_YAML_TEXT_MAX),
    VN_TEXT("processlimit", queue, processlimit, VN_YAML_TEXT_MAX),
    VN_INT("nice", queue, nice),
    VN_TEXT("memlimit", queue, memlimit, VN_YAML_TEXT_MAX),
    VN_TEXT("filelimit", queue, filelimit, VN_YAML_TEXT_MAX),
    VN_TEXT("corelimit", queue, corelimit, VN_YAML_TEXT_MAX),
    VN_TEXT("swaplimit", queue, swaplimit, VN_YAML_TEXT_MAX),
    VN_LIST("thresholds", OPT, queue, ts, textEntry, ANY),
    VN_TEXT("job_accept_interval", queue, job_accept_interval, VN_YAML_TEXT_MAX),
    VN_TEXT("administrators", queue, admins, VN_YAML_TEXT_MAX),
    VN_TEXT("pre_post_exec_user", queue, pre_post_exec_user, VN_YAML_TEXT_MAX),
    VN_TEXT("stop_cond", queue, stop_cond, VN_YAML_TEXT_MAX),
    VN_TEXT("resume_cond", queue, resume_cond, VN_YAML_TEXT_MAX),
    VN_TEXT("terminate_when", queue, terminate_when, VN_YAML_TEXT_MAX),
    VN_TEXT("ownership_hosts", queue, ownership_hosts, ANY),
    VN_TEXT("dedicated", queue, dedicated, VN_YAML_TEXT_MAX),
    VN_TEXT("cgroup", queue, cgroup, VN_YAML_TEXT_MAX),
    VN_TEXT("vgpu", queue, vgpu, VN_YAML_TEXT_MAX),
    VN_TEXT("ptime_limit", queue, ptime_limit, VN_YAML_TEXT_MAX),
    CYAML_FIELD_END,
};
// Serves the queues list of vn.yaml and that of the side record, so a queue can move between the
// two files without changing form.
const cyaml_schema_value_t queueEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, queue, queueFields),
};

// Members is one required text, not a list, so EmptyListStandIns does nothing for it when it is
// null. Maxslots fills mxj and usermaxslots fills ujob_limit.
const cyaml_schema_field_t ugroupFields[] = {
    VN_TEXT_REQ("name", ugroup, name, VN_YAML_TEXT_MAX),
    VN_TEXT("administrator", ugroup, admin, VN_YAML_TEXT_MAX),
    VN_TEXT_REQ("members", ugroup, members, ANY),
    VN_TEXT("fairshare", ugroup, fairshare, ANY),
    VN_TEXT("maxslots", ugroup, mxj, VN_YAML_TEXT_MAX),
    VN_TEXT("usermaxslots", ugroup, ujob_limit, VN_YAML_TEXT_MAX),
    VN_TEXT("usermaxpend", ugroup, upend_limit, VN_YAML_TEXT_MAX),
    VN_TEXT("maxjobs", ugroup, max_jobs, VN_YAML_TEXT_MAX),
    VN_TEXT("maxgpus", ugroup, max_gpus, VN_YAML_TEXT_MAX),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t ugroupEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, ugroup, ugroupFields),
};

// Here maxslots fills ujob_limit, the member that usermaxslots fills in a user group. The same key
// thus lands in differently named members depending on the record.
const cyaml_schema_field_t userFields[] = {
    VN_TEXT_REQ("name", user, name, VN_YAML_TEXT_MAX),
    VN_TEXT("maxslots", user, ujob_limit, VN_YAML_TEXT_MAX),
    VN_TEXT("maxpend", user, upend_limit, VN_YAML_TEXT_MAX),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t userEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, user, userFields),
};

// Both keys are required, and members is a single text of unbounded length, as in a user group.
const cyaml_schema_field_t hgroupFields[] = {
    VN_TEXT_REQ("name", hgroup, name, VN_YAML_TEXT_MAX),
    VN_TEXT_REQ("members", hgroup, members, ANY),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t hgroupEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, hgroup, hgroupFields),
};

// Apart from the name everything is optional, and even slots and jobs are texts, so the schema
// checks their length but not that they hold a number.
const cyaml_schema_field_t limitFields[] = {
    VN_TEXT_REQ("name", limit, name, VN_YAML_TEXT_MAX),
    VN_TEXT("queues", limit, queues, ANY),
    VN_TEXT("per_queue", limit, per_queue, ANY),
    VN_TEXT("hosts", limit, hosts, ANY),
    VN_TEXT("per_host", limit, per_host, ANY),
    VN_TEXT("projects", limit, projects, ANY),
    VN_TEXT("per_project", limit, per_project, ANY),
    VN_TEXT("apps", limit, apps, ANY),
    VN_TEXT("per_app", limit, per_app, ANY),
    VN_TEXT("users", limit, users, ANY),
    VN_TEXT("per_user", limit, per_user, ANY),
    VN_TEXT("slots", limit, slots, VN_YAML_TEXT_MAX),
    VN_TEXT("jobs", limit, jobs, VN_YAML_TEXT_MAX),
    VN_TEXT("resources", limit, resources, ANY),
    VN_TEXT("admin", limit, admin, ANY),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t limitEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, limit, limitFields),
};

// Here ptime_limit is an integer, while the queue key of the same name is a text. Code that
// handles both cannot share one reader.
const cyaml_schema_field_t appProfileFields[] = {
    VN_TEXT_REQ("name", app_profile, name, VN_YAML_TEXT_MAX),
    VN_INT("job_rate", app_profile, job_rate),
    VN_INT("ptime_limit", app_profile, ptime_limit),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t appProfileEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, app_profile, appProfileFields),
};

// Innermost level of the shared resource record: a host holds GPUs, and a GPU holds these. Both
// texts are required once an entry is present.
const cyaml_schema_field_t migSpecFields[] = {
    VN_TEXT_REQ("mig_spec", migSpec, mig_spec, VN_YAML_TEXT_MAX),
    VN_TEXT_REQ("mig_uuid", migSpec, mig_uuid, VN_YAML_TEXT_MAX),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t migSpecEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, migSpec, migSpecFields),
};

const cyaml_schema_field_t gpuDefFields[] = {
    VN_INT_REQ("id", gpuDef, id),
    VN_TEXT_REQ("model", gpuDef, gModel, VN_YAML_TEXT_MAX),
    VN_TEXT_REQ("uuid", gpuDef, uuid, VN_YAML_TEXT_MAX),
    VN_LIST("migs", OPT, gpuDef, migs, migSpecEntry, ANY),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t gpuDefEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, gpuDef, gpuDefFields),
};

// The gpus list is optional for the same reason as migs. A bound exceeded further down is reported
// with its full path, such as gpuhosts[0].gpus[1].migs[0].mig_uuid.
const cyaml_schema_field_t gpuhostsFields[] = {
    VN_TEXT_REQ("hostname", gpuhosts, hostname, VN_YAML_TEXT_MAX),
    VN_INT_REQ("ncpus", gpuhosts, ncpus),
    VN_INT_REQ("maxmemmb", gpuhosts, maxmemmb),
    VN_LIST("gpus", OPT, gpuhosts, gpus, gpuDefEntry, ANY),
    CYAML_FIELD_END,
};
const cyaml_schema_value_t gpuhostsEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, gpuhosts, gpuhostsFields),
};

// The list is required here but optional in vn.yaml. A side file without the key fails to load,
// and a record with no queues is saved as an empty list under the key instead of leaving it out.
const cyaml_schema_field_t qConfFields[] = {
    VN_LIST("queues", CYAML_FLAG_DEFAULT, qConf, queues, queueEntry, ANY),
    CYAML_FIELD_END,
};
// The key must match the section name that ugrpWriteConf passes, usergroups, as that is the
// section taken out of vn.yaml when this file is written.
const cyaml_schema_field_t ugConfFields[] = {
    VN_LIST("usergroups", CYAML_FLAG_DEFAULT, ugConf, ugroups, ugroupEntry, ANY),
    CYAML_FIELD_END,
};
// Required like the other side file lists, so a null users pointer is written as [].
const cyaml_schema_field_t uConfFields[] = {
    VN_LIST("users", CYAML_FLAG_DEFAULT, uConf, users, userEntry, ANY),
    CYAML_FIELD_END,
};
// Holds the hostgroups key, under which vn.yaml has the same entries inline.
const cyaml_schema_field_t hgConfFields[] = {
    VN_LIST("hostgroups", CYAML_FLAG_DEFAULT, hgConf, hgroups, hgroupEntry, ANY),
    CYAML_FIELD_END,
};
// Holds the limits key, with the entries that vn.yaml can have inline.
const cyaml_schema_field_t limitConfFields[] = {
    VN_LIST("limits", CYAML_FLAG_DEFAULT, limitConf, limits, limitEntry, ANY),
    CYAML_FIELD_END,
};
// Reuses the resource entry of the cluster section, but as a required list, where the cluster's
// own is optional.
const cyaml_schema_field_t ressResourcesFields[] = {
    VN_LIST("resources", CYAML_FLAG_DEFAULT, ressResources, ressRes, resourceEntry, ANY),
    CYAML_FIELD_END,
};
const cyaml_schema_field_t sharedResFields[] = {
    VN_LIST("gpuhosts", OPT, sharedRes, gpuhosts, gpuhostsEntry, ANY),
    CYAML_FIELD_END,
};

}  // namespace

namespace vorn {

// The members must be named in the order in which the library declares them. Ignoring unknown keys
// means that a misspelt optional key loads without failing and leaves its field unset; since the
// record never held it, the next save drops it from the file. A misspelt required key still fails
// as missing. YamlText frees the emitted text through the same mem_fn, so allocation and release
// stay paired.
const cyaml_config_t yamlConfig = {
    .log_fn = sysLogYaml,
    .log_ctx = nullptr,
    .mem_fn = cyaml_mem,
    .mem_ctx = nullptr,
    .log_level = CYAML_LOG_WARNING,
    .flags = CYAML_CFG_IGNORE_UNKNOWN_KEYS,
};

// Default_queue and paramconf are both optional because a schema cannot say "exactly one of the
// two"; writeWholeConf makes that check and refuses to save a record with both or neither. Some
// members are named unlike their keys: memperiod fills clean_period and usage_output_period fills
// usage_period.
const cyaml_schema_field_t paramsFields[] = {
    VN_TEXT("default_queue", params, default_queue, VN_YAML_TEXT_MAX),
    VN_INT("memperiod", params, clean_period),
    VN_INT("usage_output_period", params, usage_period),
    VN_TEXT("cgroup", params, cgroup, VN_YAML_TEXT_MAX),
    VN_TEXT("rootcanrun", params, rootcanrun, VN_YAML_TEXT_MAX),
    VN_TEXT("idle_action_trigger_duration", params, idle_action_trigger_duration, VN_YAML_TEXT_MAX),
    VN_INT("load_interval", params, load_interval),
    VN_TEXT("elastic_job", params, elastic_job, VN_YAML_TEXT_MAX),
    VN_TEXT("gpu_share_spread", params, gpu_share_spread, VN_YAML_TEXT_MAX),
    VN_TEXT("windows_mapping_account", params, windows_mapping_account, VN_YAML_TEXT_MAX),
    VN_INT("sched_interval", params, sched_interval),
    VN_INT("jm_interval", params, jm_interval),
    VN_INT("max_array_size", params, max_array_size),
    VN_TEXT("job_fail_close_host", params, job_fail_close_host, VN_YAML_TEXT_MAX),
    VN_TEXT("preemptable_resources", params, preemptable_resources, ANY),
    VN_TEXT("preemption_suspend", params, preemption_suspend, VN_YAML_TEXT_MAX),
    VN_INT("job_accept_interval", params, job_accept_interval),
    VN_INT("job_terminate_interval", params, job_terminate_interval),
    VN_INT("mailsize_limit", params, mailsize_limit),
    VN_TEXT("mailprog", params, mailprog, VN_YAML_TEXT_MAX),
    VN_TEXT("mailserver", params, mailserver, VN_YAML_TEXT_MAX),
    VN_TEXT("mailto", params, mailto, VN_YAML_TEXT_MAX),
    VN_TEXT("mailonmaster", params, mailonmaster, VN_YAML_TEXT_MAX),
    VN_TEXT("user_view_alljobs", params, user_view_alljobs, VN_YAML_TEXT_MAX),
    VN_INT("max_vnacct_num", params, max_vnacct_num),
    VN_INT("max_vndata_num", params, max_vndata_num),
    VN_INT("max_stream_records", params, max_stream_records),
    VN_INT("max_vndata_job_num", params, max_vndata_job_num),
    VN_INT("egroup_update_interval", params, egroup_update_interval),
    VN_TEXT("dedicated_queue_include_unavail", params, dedicated_queue_include_unavail, VN_YAML_TEXT_MAX),
    VN_TEXT("max_jobid", params, max_jobid, VN_YAML_TEXT_MAX),
    VN_INT("estream_interval", params, estream_interval),
    VN_INT("max_periodic_task_interval", params, max_periodic_task_interval),
    VN_TEXT("estream_dir", params, estream_dir, ANY),
    VN_INT("max_jobclean", params, max_jobclean),
    VN_TEXT("job_spool_dir", params, job_spool_dir, ANY),
    VN_TEXT("paramconf", params, paramconf, ANY),
    CYAML_FIELD_END,
};

// The command keys and members use different words: power_down_cmd fills suspend_cmd, power_up_cmd
// fills resume_cmd and power_restart_cmd fills restart_cmd. Powerconf is the key that the section
// rewrite puts under power when there is no side text to take in.
const cyaml_schema_field_t powerFields[] = {
    VN_INT("idle_time", power, idle_time),
    VN_TEXT("cycle_time", power, cycle_time, VN_YAML_TEXT_MAX),
    VN_TEXT("suspend_rate", power, suspend_rate, VN_YAML_TEXT_MAX),
    VN_TEXT("resume_rate", power, resume_rate, VN_YAML_TEXT_MAX),
    VN_TEXT("pend_time", power, pend_time, VN_YAML_TEXT_MAX),
    VN_TEXT("exclude_hosts", power, exc_hosts, ANY),
    VN_TEXT("power_down_cmd", power, suspend_cmd, ANY),
    VN_TEXT("power_up_cmd", power, resume_cmd, ANY),
    VN_TEXT("power_restart_cmd", power, restart_cmd, ANY),
    VN_TEXT("power_up_filter", power, power_up_filter, ANY),
    VN_TEXT("power_down_filter", power, power_down_filter, ANY),
    VN_INT("power_sched_interval", power, power_sched_interval),
    VN_TEXT("powerconf", power, powerconf, ANY),
    CYAML_FIELD_END,
};

// Used for the scale section of vn.yaml and for the side file. Scaleconf must keep this spelling,
// since the section rewrite writes and looks for that key by name.
const cyaml_schema_field_t scaleFields[] = {
    VN_INT("scale_pend_time", scale, scale_pend_time),
    VN_INT("scale_idle_time", scale, scale_idle_time),
    VN_INT("scale_max_slots", scale, scale_max_slots),
    VN_TEXT("scale_queues", scale, scale_queues, ANY),
    VN_TEXT("scale_up_action", scale, scale_up_action, ANY),
    VN_TEXT("scale_down_action", scale, scale_down_action, ANY),
    VN_INT("scale_up_buffer", scale, scale_up_buffer),
    VN_INT("scale_down_buffer", scale, scale_down_buffer),
    VN_INT("scale_sched_interval", scale, scale_sched_interval),
    VN_TEXT("scaleconf", scale, scaleconf, ANY),
    CYAML_FIELD_END,
};

const cyaml_schema_field_t vornConfFields[] = {
    CYAML_FIELD_MAPPING("cluster", CYAML_FLAG_DEFAULT, vornConf, cluster, clusterFields),
    VN_LIST("queues", OPT, vornConf, queues, queueEntry, ANY),
    VN_TEXT("queueconf", vornConf, queueconf, ANY),
    VN_LIST("usergroups", OPT, vornConf, ugroups, ugroupEntry, ANY),
    VN_TEXT("ugconf", vornConf, ugconf, ANY),
    VN_LIST("users", OPT, vornConf, users, userEntry, ANY),
    VN_TEXT("uconf", vornConf, uconf, ANY),
    VN_LIST("hostgroups", OPT, vornConf, hgroups, hgroupEntry, ANY),
    VN_TEXT("hgconf", vornConf, hgconf, ANY),
    VN_LIST("limits", OPT, vornConf, limits, limitEntry, ANY),
    VN_TEXT("limitconf", vornConf, limitconf, ANY),
    VN_LIST("apps", OPT, vornConf, app_profiles, appProfileEntry, ANY),
    CYAML_FIELD_MAPPING("general", OPT, vornConf, params, paramsFields),
    CYAML_FIELD_MAPPING("power", OPT, vornConf, power, powerFields),
    CYAML_FIELD_MAPPING("scale", OPT, vornConf, scale, scaleFields),
    CYAML_FIELD_END,
};

// The top-level value must be a pointer: the library allocates the record on load and hands it
// back, and it refuses a schema without this flag. This holds for the other exported schemas too.
const cyaml_schema_value_t vornConfSchema = {
    CYAML_VALUE_MAPPING(PTR, vornConf, vornConfFields),
};
// Used by queueWriteConf, which checks and emits the whole record with it before either file is
// replaced, so a refused record leaves both as they were.
const cyaml_schema_value_t qConfSchema = {
    CYAML_VALUE_MAPPING(PTR, qConf, qConfFields),
};
const cyaml_schema_value_t ugConfSchema = {
    CYAML_VALUE_MAPPING(PTR, ugConf, ugConfFields),
};
const cyaml_schema_value_t uConfSchema = {
    CYAML_VALUE_MAPPING(PTR, uConf, uConfFields),
};
const cyaml_schema_value_t hgConfSchema = {
    CYAML_VALUE_MAPPING(PTR, hgConf, hgConfFields),
};
const cyaml_schema_value_t limitConfSchema = {
    CYAML_VALUE_MAPPING(PTR, limitConf, limitConfFields),
};

namespace {
// Declared down here because it needs paramsFields. The section is required and keeps the key it
// has in vn.yaml: cleanVnYaml copies the side file's text over that section as it stands, which
// works only while both files use the same heading.
const cyaml_schema_field_t paramsConfFields[] = {
    CYAML_FIELD_MAPPING("general", CYAML_FLAG_DEFAULT, paramsConf, params, paramsFields),
    CYAML_FIELD_END,
};
// Same heading and fields as in vn.yaml, so the text of the side file can stand in for the section
// there.
const cyaml_schema_field_t powerConfFields[] = {
    CYAML_FIELD_MAPPING("power", CYAML_FLAG_DEFAULT, power_conf, power, powerFields),
    CYAML_FIELD_END,
};
// As with general and power, the heading has to stay equal to the one in vornConfFields.
const cyaml_schema_field_t scaleConfFields[] = {
    CYAML_FIELD_MAPPING("scale", CYAML_FLAG_DEFAULT, scaleConf, scale, scaleFields),
    CYAML_FIELD_END,
};
}  // namespace

const cyaml_schema_value_t paramsConfSchema = {
    CYAML_VALUE_MAPPING(PTR, paramsConf, paramsConfFields),
};
const cyaml_schema_value_t powerConfSchema = {
    CYAML_VALUE_MAPPING(PTR, power_conf, powerConfFields),
};
const cyaml_schema_value_t scaleConfSchema = {
    CYAML_VALUE_MAPPING(PTR, scaleConf, scaleConfFields),
};
// Saved by ressWriteConf without a section name, so writing it never rewrites vn.yaml.
const cyaml_schema_value_t ressResourcesSchema = {
    CYAML_VALUE_MAPPING(PTR, ressResources, ressResourcesFields),
};
// Saved by writeSharedResYaml to a path of the caller's choice, with no history copy of the old
// file.
const cyaml_schema_value_t sharedResSchema = {
    CYAML_VALUE_MAPPING(PTR, sharedRes, sharedResFields),
};

}  // namespace vorn
