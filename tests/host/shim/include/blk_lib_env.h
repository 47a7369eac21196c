/* The bad-block and command-filter stand-ins' setting. */
#ifndef KOVRA_TESTS_HOST_BLK_LIB_ENV_H
#define KOVRA_TESTS_HOST_BLK_LIB_ENV_H

/* Whether capable(CAP_SYS_RAWIO) grants. */
extern bool blk_lib_host_rawio;

#endif
