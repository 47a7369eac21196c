/* Finding files in a "newc" cpio archive held in memory. */
#ifndef KOVRA_CPIO_H
#define KOVRA_CPIO_H

#include <kovra/types.h>

#define MAX_CPIO_FILE_NAME 18

struct cpio_data {
	void *data;
	size_t size;
	char name[MAX_CPIO_FILE_NAME];
};

KOVRA_BEGIN_DECLS
/* The next regular file whose name begins with path: its contents and the
 * rest of its name; data is null when none is left.  *nextoff receives the
 * offset of the entry after the match. */
struct cpio_data find_cpio_data(const char *path, void *data, size_t len, long *nextoff);
KOVRA_END_DECLS

#endif
