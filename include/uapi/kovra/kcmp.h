/* What kcmp(2) compares between two tasks. */
#ifndef UAPI_KOVRA_KCMP_H
#define UAPI_KOVRA_KCMP_H

enum kcmp_type {
	KCMP_FILE,
	KCMP_VM,
	KCMP_FILES,
	KCMP_FS,
	KCMP_SIGHAND,
	KCMP_IO,
	KCMP_SYSVSEM,
	KCMP_TYPES,
};

#endif
