/* What the debugfs option parser's host stand-ins promise. */
#ifndef KOVRA_HOST_DEBUGFS_OPTIONS_ENV_H
#define KOVRA_HOST_DEBUGFS_OPTIONS_ENV_H

/* The one id without a mapping in the caller's namespace. */
#define DEBUGFS_HOST_UNMAPPED_ID 4000000u

#endif
