/* sysfs attribute records: a named file with its permission bits. */
#ifndef KOVRA_SYSFS_H
#define KOVRA_SYSFS_H

#include <kovra/types.h>

struct attribute {
	const char *name;
	umode_t mode;
};

#define S_IRUSR 00400
#define S_IWUSR 00200
#define S_IRUGO 00444

#endif
