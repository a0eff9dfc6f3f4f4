// The KEY = value sections of the batch configuration files, read from a
// conditional configuration.
#include "conf/confstore.h"

#include "conf/sectionread.h"
#include "vorn/batch_error.h"

extern "C" int readHvalues_conf(struct keymap *keyList, char *line, struct lsConf *conf, const char *fname,
                                int *lineNum, int exact, const char *section)
{
    vorn::conf::ConfLines lines(conf);
    int ignored = 0;
    int rc = vorn::conf::readHvaluesOf(keyList, line, lines, fname, lineNum, exact, section,
                                       vorn::conf::HvaluesFor::Batch, &ignored);
    if (ignored > 0)
        vnserrno = SE_CONF_WARNING;
    return rc;
}
