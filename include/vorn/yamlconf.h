/* The cluster's YAML configuration: vn.yaml and its side files as records,
 * the loader that keeps one accepted configuration for the whole process, the
 * writers with their history copies, the section releases and the expansion
 * of host ranges such as node[01-04]. */
#ifndef VORN_YAMLCONF_H
#define VORN_YAMLCONF_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every text is a heap string owned by its record, null when its key is
 * absent; every list is a heap array with its count beside it (null and 0
 * when absent). Members are named after the records they hold, so the record
 * types are written with their struct tags inside other records. */

/* An entry of the cluster's hostmodels. */
typedef struct model {
    char *name;
    float cpuFactor;
    char *arch;
} model;

/* A configured resource. vType holds a valueType number (tag 0, number 1,
 * text 2), oType an orderType number (increase 0, decrease 1); release, assign
 * and slotresource are 1 for yes and 0 for no. Word fields also take any
 * number written in their place, so readers check the range. */
typedef struct resource {
    char *name;
    char *description;
    int vType;
    int oType;
    int release;
    int assign;
    int slotresource;
    char *instances;
    int interval;
} resource;

/* An entry of the cluster's hosts; after loading a host range in name has
 * become one entry per host. */
typedef struct host {
    char *name;
    char *model;
    char *type;
    char *mxj;
    char **tags;
    int tags_count;
    char **ts;
    int ts_count;
    char *attr;
    char *proxy;
    char *umap;
    int map1;
    int ngpus;
    int ncpus;
    int maxmemmb;
    char *gpu_model;
    char *cpubind;
    char *define_ncpus;
} host;

typedef struct cluster {
    char *name;
    char **hostTypes;
    int hostTypes_count;
    struct model *hostModels;
    int hostModels_count;
    struct resource *resources;
    int resources_count;
    char **admins;
    int admins_count;
    struct host *hosts;
    int hosts_count;
    char *clients;
    char *logdir;
    int host_inactivity_limit;
    int master_inactivity_limit;
    char *define_ncpus;
    int load_interval;
    char *localdir;
    char *master_list;
    char *no_resreq_check;
    char *job_rusage_override;
    char *env_prefix;
    char *mem_enforce_minfree;
    char *shared_fs;
    int shared_fs_interval;
    char *sshcontrol;
    char *ports;
    char **dynamic_cidr;
    int dynamic_cidr_count;
    char *allow_docker_run_change_user;
    char *gpu_action_cmd;
    int runaway_job_grace_period;
    char *ozk_compatible;
    int dynamic_host_timeout;
} cluster;

typedef struct queue {
    char *name;
    char *description;
    int priority;
    char *mxj;
    char *fairshare;
    char *hosts;
    char *users;
    char *resreq;
    char *ujob_limit;
    char *hjob_limit;
    char *rerunonhostfail;
    char *rerunonexitcode;
    char *slotreservetime;
    char *job_starter;
    char *job_idle;
    char *exclusive;
    char *preemption;
    char *runlimit;
    char *pre_exec;
    char *post_exec;
    char *stop_action;
    char *resume_action;
    char *kill_action;
    char *run_window;
    char *dispatch_window;
    char **jobsizes;
    int jobsizes_count;
    char *interactive;
    char *gpu_enforce;
    int nice;
    char *memlimit;
    char *processlimit;
    char *filelimit;
    char *corelimit;
    char *swaplimit;
    char **ts;
    int ts_count;
    char *job_accept_interval;
    char *admins;
    char *pre_post_exec_user;
    char *stop_cond;
    char *resume_cond;
    char *terminate_when;
    char *ownership_hosts;
    char *dedicated;
    char *cgroup;
    char *vgpu;
    char *ptime_limit;
} queue;

typedef struct ugroup {
    char *name;
    char *admin;
    char *members;
    char *fairshare;
    char *mxj;
    char *ujob_limit;
    char *upend_limit;
    char *max_jobs;
    char *max_gpus;
} ugroup;

typedef struct user {
    char *name;
    char *ujob_limit;
    char *upend_limit;
} user;

typedef struct hgroup {
    char *name;
    char *members;
} hgroup;

typedef struct limit {
    char *name;
    char *queues;
    char *per_queue;
    char *hosts;
    char *per_host;
    char *projects;
    char *per_project;
    char *users;
    char *per_user;
    char *apps;
    char *per_app;
    char *slots;
    char *jobs;
    char *resources;
    char *admin;
} limit;

typedef struct app_profile {
    char *name;
    int job_rate;
    int ptime_limit;
} app_profile;

/* The general section. */
typedef struct params {
    int sched_interval;
    int jm_interval;
    int clean_period;
    int usage_period;
    char *default_queue;
    char *cgroup;
    char *rootcanrun;
    char *idle_action_trigger_duration;
    char *elastic_job;
    int load_interval;
    char *gpu_share_spread;
    char *windows_mapping_account;
    int max_array_size;
    char *job_fail_close_host;
    char *preemptable_resources;
    char *preemption_suspend;
    int job_accept_interval;
    int job_terminate_interval;
    char *mailprog;
    char *mailserver;
    int mailsize_limit;
    char *mailto;
    char *mailonmaster;
    char *user_view_alljobs;
    int max_vnacct_num;
    int max_vndata_num;
    int max_stream_records;
    int max_vndata_job_num;
    int egroup_update_interval;
    char *dedicated_queue_include_unavail;
    char *max_jobid;
    int estream_interval;
    int max_periodic_task_interval;
    char *estream_dir;
    int max_jobclean;
    char *job_spool_dir;
    char *paramconf;
} params;

typedef struct power {
    int idle_time;
    char *cycle_time;
    char *pend_time;
    char *suspend_rate;
    char *resume_rate;
    char *exc_hosts;
    char *suspend_cmd;
    char *resume_cmd;
    char *restart_cmd;
    char *power_down_filter;
    char *power_up_filter;
    int power_sched_interval;
    char *powerconf;
} power;

typedef struct scale {
    int scale_pend_time;
    int scale_idle_time;
    int scale_max_slots;
    char *scale_up_action;
    char *scale_down_action;
    char *scale_queues;
    int scale_up_buffer;
    int scale_down_buffer;
    int scale_sched_interval;
    char *scaleconf;
} scale;

/* The whole configuration: vn.yaml with its side files merged in. */
typedef struct vornConf {
    struct cluster cluster;
    struct queue *queues;
    int queues_count;
    char *queueconf;
    struct ugroup *ugroups;
    int ugroups_count;
    char *ugconf;
    struct user *users;
    int users_count;
    char *uconf;
    struct hgroup *hgroups;
    int hgroups_count;
    char *hgconf;
    struct limit *limits;
    int limits_count;
    char *limitconf;
    struct app_profile *app_profiles;
    int app_profiles_count;
    struct params params;
    struct power power;
    struct scale scale;
} vornConf;

/* Side-file records: queue.yaml, ug.yaml, u.yaml, hg.yaml, limit.yaml,
 * params.yaml, power.yaml, scale.yaml and ressres.yaml. */
typedef struct qConf {
    int queues_count;
    struct queue *queues;
} qConf;

typedef struct ugConf {
    int ugroups_count;
    struct ugroup *ugroups;
} ugConf;

typedef struct uConf {
    int users_count;
    struct user *users;
} uConf;

typedef struct hgConf {
    int hgroups_count;
    struct hgroup *hgroups;
} hgConf;

typedef struct limitConf {
    int limits_count;
    struct limit *limits;
} limitConf;

typedef struct paramsConf {
    struct params params;
} paramsConf;

typedef struct power_conf {
    struct power power;
} power_conf;

typedef struct scaleConf {
    struct scale scale;
} scaleConf;

typedef struct ressResources {
    int ressRes_count;
    struct resource *ressRes;
} ressResources;

/* The shared-resource file: a GPU host inventory. */
typedef struct migSpec {
    char *mig_spec;
    char *mig_uuid;
} migSpec;

typedef struct gpuDef {
    int id;
    char *gModel;
    char *uuid;
    int migs_count;
    struct migSpec *migs;
} gpuDef;

typedef struct gpuhosts {
    char *hostname;
    int ncpus;
    int maxmemmb;
    int gpus_count;
    struct gpuDef *gpus;
} gpuhosts;

typedef struct sharedRes {
    int gpuhosts_count;
    struct gpuhosts *gpuhosts;
} sharedRes;

/* The configuration of directory confPath (vn.yaml and its side files), or
 * null when it cannot be loaded or is refused; every refusal is logged. With
 * reuse not 0 the configuration already loaded is returned whatever directory
 * is named; with reuse 0 it is released and loaded afresh. When ckEr is not
 * null it receives -2 after a warning and -1 after an error of the YAML
 * library during this call. The result belongs to the library: never free it
 * except through freeVnConf. */
vornConf *vn_conf(const char *confPath, int reuse, int *ckEr);

/* Releases a configuration and, when it is the one kept by vn_conf, forgets
 * it. Returns the YAML library's result, 0 on success. */
int freeVnConf(vornConf *conf);

/* Section releases: free every text and list of the section, leave its
 * pointers null and counts 0. Each returns conf. */
vornConf *freeQueueConf(vornConf *conf);
vornConf *freeUgConf(vornConf *conf);
vornConf *freeuConf(vornConf *conf);
vornConf *freeHgConf(vornConf *conf);
vornConf *free_limitConf(vornConf *conf);
vornConf *freeParamsConf(vornConf *conf);
vornConf *freePowerConf(vornConf *conf);
vornConf *freeScaleConf(vornConf *conf);

/* Side-file readers: the record of the side file in directory confPath, or
 * null when the file does not exist or fails to load (logged). The caller
 * owns the record. queueReadConf also expands the host ranges of each queue's
 * hosts and ownership_hosts, hgrpReadConf those of each group's members. */
qConf *queueReadConf(const char *confPath);
ugConf *ugrpReadConf(const char *confPath);
uConf *uReadConf(const char *confPath);
hgConf *hgrpReadConf(const char *confPath);
limitConf *limitReadConf(const char *confPath);
paramsConf *paramsReadConf(const char *confPath);
power_conf *powerReadConf(const char *confPath);
scaleConf *scaleReadConf(const char *confPath);
ressResources *ressReadConf(const char *confPath);

/* Releases a side record by schema number; only 1 (a paramsConf) is known. */
void freeYamlConf(void *conf, int confId);

/* The shared-resource file `file`, or null when it does not exist or fails to
 * load. The record belongs to the library until the next read releases it. */
sharedRes *readSharedResYaml(const char *file);

/* Releases a shared-resource record (null: nothing); when it is the record
 * kept by readSharedResYaml, the reader forgets it. 0, or -1 when the release
 * failed (logged). */
int freeSharedResConf(sharedRes *resConf);

/* A new text of the blank-separated host list str with every host range
 * expanded, names joined by single blanks; str is freed. Null stays null. A
 * result that would pass 262143 characters is refused: str is freed, the
 * refusal logged and null returned. */
char *expandHostListReplace(char *str);

/* Expands one word: prefix[first-last]suffix, first and last decimal
 * numbers of the same width with first <= last, gives one name per number,
 * zero-padded to that width; any other word, or one over 1023 characters,
 * stands for itself. Returns the number of names and points *outname at a
 * new array of new texts that the caller frees; -1 (nothing allocated) when
 * memory runs out or the names joined would pass 262143 characters. */
int expandHostList(const char *word, char ***outname);

/* Expands host ranges in the names of cluster's hosts, each new entry a full
 * copy of the entry it came from. 0, or -1 when an expansion was refused or
 * memory ran out (logged; the hosts expanded so far stay). */
int expandHostStruct(struct cluster *cluster);

/* Copies of a text and of a list of count texts; null stays null, a null or
 * empty list gives null. */
char *dup_name(const char *name);
char **dup_namelist(char *const *names, int count);

/* Writing. Every writer puts the new text in a temporary file of its own
 * beside its target (".<name>.XXXXXX", created exclusively) and renames it
 * into place only once it is complete and synced, so a reader never sees a
 * partial file and a failed write leaves the old file as it was; the
 * directory is synced after the rename (and after a history copy is linked),
 * so that a crash after the save keeps the new file (a failed directory sync
 * is logged); failures are logged and
 * nothing is returned. Written files get YAML_FILE_MODE. A target that is a
 * symbolic link (or a chain of them) stays a link: the file it names is
 * written, beside itself, and history copies still go to the history
 * directory of confPath. Saves are serialised per directory by an exclusive
 * flock on YAML_SAVE_LOCK_FILE there (created when missing), held from
 * reading the old file to its last history copy, so saves from several
 * processes or threads lose no version; a save that cannot take the lock
 * writes nothing. A float is written with the fewest digits that read back
 * as the same float. */

/* Bounds of the loader, which every save keeps as well: a record past one is
 * not saved (the old file and the history stay as they were, and the record
 * and the bound are logged at LOG_ERR), and neither is a text past the
 * loader's bound on a file, VN_CONF_FILE_MAX (vorn/bounds.h). vn.yaml's
 * general section must hold exactly one of default_queue and paramconf.
 * Bytes of most texts: names, hosts' and queues' settings. */
#define VN_YAML_TEXT_MAX 1024
/* Bytes of a queue's description, a resource's name and description. */
#define VN_YAML_DESCRIPTION_MAX 256
/* Entries of the cluster's hosttypes, and of its hostmodels. */
#define VN_YAML_HOST_KINDS_MAX 128

/* Mode of every written file. */
#define YAML_FILE_MODE 0644
/* The lock file of the saves of a directory, in that directory. */
#define YAML_SAVE_LOCK_FILE ".vnconf.lock"
/* Mode of the history directory "<confPath>/history" when the history copy
 * makes it, and when the section rewrite makes it. */
#define YAML_HISTORY_DIR_MODE 0750
#define YAML_REWRITE_HISTORY_DIR_MODE 0755
/* History copies of a file older than this many seconds (31 days, by the
 * date in their names) are pruned when the file is next saved. */
#define YAML_HISTORY_MAX_AGE 2678400

/* Saves conf as vn.yaml of confPath, keeping the old vn.yaml as a history
 * copy. A list whose side-file key is set (queueconf, ugconf, uconf, hgconf,
 * limitconf) is left out: the side file holds it, and its writer below saves
 * it. A null conf is logged as a warning; a null confPath writes nothing.
 *
 * Every save here (these and the writers below) writes the whole new file
 * beside the old one as ".<name>.XXXXXX", syncs it, and only then keeps the
 * history copy and renames it over the old file, under the directory's save
 * lock (YAML_SAVE_LOCK_FILE). A save whose bytes do not all reach the disk (a
 * full disk, a file size limit, an I/O error) fails: the old file stays as it
 * was, no history copy is added and the failure is logged at LOG_ERR with its
 * reason ("vornWriteConf: conf writing error No space left on device"). A
 * save also removes the temporary files of its name that earlier saves left
 * when they died before their rename. A record that the loader would refuse
 * (see VN_YAML_TEXT_MAX) is not saved. A section moved into its side file
 * keeps in vn.yaml every anchor that an alias outside the section uses, or
 * the save fails. */
void vornWriteConf(const char *confPath, vornConf *conf);

/* The same, to the file confFile, without a history copy. */
void vornWriteConfEx(const char *confFile, vornConf *conf);

/* Side writers: save the record as the side file of confPath with a history
 * copy, then move the section out of vn.yaml as cleanVnYaml does (the text
 * it takes is the side file's before this write; the new side file stays).
 * Both new files are written and synced before either replaces its old
 * file, so a write that fails changes neither; vn.yaml is left alone when
 * the side file could not be written. A null record or directory writes
 * nothing. ressWriteConf writes ressres.yaml only. */
void queueWriteConf(const char *confPath, qConf *qConf);
void ugrpWriteConf(const char *confPath, ugConf *ugConf);
void uWriteConf(const char *confPath, uConf *uConf);
void hgrpWriteConf(const char *confPath, hgConf *hgConf);
void limitWriteConf(const char *confPath, limitConf *limitConf);
void paramsWriteConf(const char *confPath, paramsConf *paramsConf);
void powerWriteConf(const char *confPath, power_conf *power_conf);
void scaleWriteConf(const char *confPath, scaleConf *scaleConf);
void ressWriteConf(const char *confPath, ressResources *ressResources);

/* Saves resConf to file, then releases it (freeSharedResConf) whether or not
 * the save succeeded. A null record does nothing. */
void writeSharedResYaml(const char *file, sharedRes *resConf);

/* Moves confPath/confFile, when it exists, into confPath/history as
 * "<confFile>.<%Y%m%d.%H%M%S>.<milliseconds>" in local time (".1", ".2", ...
 * appended while that name is taken), after removing the copies of confFile
 * dated more than YAML_HISTORY_MAX_AGE ago. A link in confFile's place stays:
 * the file it names is what is kept and removed. Either argument null:
 * nothing. */
void confSaveHistory(const char *confPath, const char *confFile);

/* Moves a section of confPath/vn.yaml out to its side file: "queues",
 * "usergroups", "users", "hostgroups" and "limits" are replaced by their
 * side-file key ("queueconf: queue.yaml" ...); "general", "power" and "scale"
 * by the current text of params.yaml, power.yaml or scale.yaml, which is then
 * removed (without one, by the header and the key naming it, such as
 * "  paramconf: params.yaml"). power and scale are always rewritten, the side
 * text appended when vn.yaml has no such section; the others only when
 * vn.yaml holds the section inline. The old vn.yaml is kept as
 * "history/vn.yaml.<%Y%m%d-%H%M%S>" ("-1", "-2" ... while taken); such copies
 * are never pruned. A move that would take out of vn.yaml an anchor that an
 * alias left in it uses is refused with a log line, and neither file
 * changes. */
void cleanVnYaml(const char *section, const char *confPath);

/* Appends confPath/<filename>.yaml to fout and removes the file once fout is
 * flushed (and synced, when it is a regular file). 0, or -1 when the file
 * cannot be opened or fout fails to take it whole, the flush included (then
 * the file is kept and the failure logged: "copySectionFromFile: conf
 * writing error <reason>, <path> kept"). */
int copySectionFromFile(const char *confPath, const char *filename, FILE *fout);

#ifdef __cplusplus
}
#endif

#endif
