/* Secure computing: modes, operations and filter results. */
#ifndef UAPI_KOVRA_SECCOMP_H
#define UAPI_KOVRA_SECCOMP_H

/* Modes (prctl PR_SET_SECCOMP, PR_GET_SECCOMP). */
#define SECCOMP_MODE_DISABLED	0
#define SECCOMP_MODE_STRICT	1
#define SECCOMP_MODE_FILTER	2

/* Operations of the seccomp system call and their flags. */
#define SECCOMP_SET_MODE_STRICT	0
#define SECCOMP_SET_MODE_FILTER	1
#define SECCOMP_FILTER_FLAG_TSYNC	1

/* A filter's result: the action in the high half, data in the low. */
#define SECCOMP_RET_KILL	0x00000000U
#define SECCOMP_RET_TRAP	0x00030000U
#define SECCOMP_RET_ERRNO	0x00050000U
#define SECCOMP_RET_TRACE	0x7ff00000U
#define SECCOMP_RET_ALLOW	0x7fff0000U
#define SECCOMP_RET_ACTION	0x7fff0000U
#define SECCOMP_RET_DATA	0x0000ffffU

#endif
