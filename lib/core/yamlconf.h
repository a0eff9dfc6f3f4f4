/* Library-internal side of the YAML configuration: the one YAML library
 * setting shared by every load, save and release, the schemas of the records,
 * the reader and writer of one side file and the clock of the history copies. */
#ifndef VORN_CORE_YAMLCONF_H
#define VORN_CORE_YAMLCONF_H

#include <cstdarg>

#include <sys/time.h>

#include <cyaml/cyaml.h>

#include <string>

#include "vorn/yamlconf.h"

extern "C" {

/* Log callback of the YAML library: the message goes to the library's logger
 * prefixed "YAML: "; a warning stores -2 and an error -1 through the error
 * flag of the current vn_conf call, when that call was given one. */
void sysLogYaml(cyaml_log_t level, void *ctx, const char *format, va_list args);

/* Loads the side file confPath/filename with schema into *conf. 0 when it
 * loaded; 1 when it does not exist; -1 when it exists but failed to load
 * (logged; an empty document counts as failed). *conf is null unless 0. */
int readConfFile(const char *confPath, const char *filename, void **conf,
                 const cyaml_schema_value_t *schema);

/* Saves conf with schema as confPath/filename, keeping the old file as a
 * history copy (confSaveHistory). A null conf or confPath writes nothing; a
 * failure is logged and leaves the old file in place. */
void writeConfFile(const char *confPath, const char *filename, void *conf,
                   const cyaml_schema_value_t *schema);
}

namespace vorn {

/* Messages to the library's logger, the YAML library's own allocator,
 * warnings and errors only, keys outside a schema ignored. */
extern const cyaml_config_t yamlConfig;

/* Loads the YAML file at path with schema into *out (null for an empty
 * document). The file is read under the library's file bounds (a FIFO, a
 * device, a file above VN_CONF_FILE_MAX give CYAML_ERR_FILE_OPEN, like one
 * that does not open) and a document nested deeper than VN_YAML_MAX_DEPTH or
 * whose aliases stand for more nodes than it has bytes is a bad file
 * (CYAML_ERR_LIBYAML_PARSER, logged). Otherwise the YAML library's result. */
cyaml_err_t loadYamlFile(const std::string &path, const cyaml_schema_value_t *schema, cyaml_data_t **out);

/* Top-level schemas, one per file kind. */
extern const cyaml_schema_value_t vornConfSchema;
extern const cyaml_schema_value_t qConfSchema;
extern const cyaml_schema_value_t ugConfSchema;
extern const cyaml_schema_value_t uConfSchema;
extern const cyaml_schema_value_t hgConfSchema;
extern const cyaml_schema_value_t limitConfSchema;
extern const cyaml_schema_value_t paramsConfSchema;
extern const cyaml_schema_value_t powerConfSchema;
extern const cyaml_schema_value_t scaleConfSchema;
extern const cyaml_schema_value_t ressResourcesSchema;
extern const cyaml_schema_value_t sharedResSchema;

/* Mapping fields of the records, for releasing parts of a record. */
extern const cyaml_schema_field_t vornConfFields[];
extern const cyaml_schema_field_t paramsFields[];
extern const cyaml_schema_field_t powerFields[];
extern const cyaml_schema_field_t scaleFields[];

/* Frees every text and list that fields describe in the record at base,
 * leaving the pointers null and the counts 0 (the YAML library frees a list
 * pointer even when its count is 0, so nothing freed may stay reachable). */
void yamlReleaseFields(const cyaml_schema_field_t *fields, void *base);

/* Releases the field of fields whose key is key (a list with its count, a
 * text, or an inline record's content) in the record at base. */
void yamlReleaseField(const cyaml_schema_field_t *fields, const char *key, void *base);

/* The time of day that names history copies. Default gettimeofday(). */
extern void (*yamlHistoryClock)(struct timeval *now);

/* Called, when set, by every save once its temporary file (tempPath) is
 * complete and synced and before the old file's copy is taken and the new
 * one renamed into place: the point at which a killed save leaves its
 * temporary file behind. Null by default; tests set it. */
extern void (*yamlBeforeRename)(const char *tempPath);

}  // namespace vorn

#endif
