/* The memory blocks under /sys/devices/system/memory, for the programs
 * that read and change them. */
#ifndef KOVRA_VM_MEMORY_BLOCKS_H
#define KOVRA_VM_MEMORY_BLOCKS_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MEMORY_BLOCKS_DIR "/sys/devices/system/memory/"

/* The path of file name of block id (a buffer the next call reuses). */
static inline const char *block_file(int id, const char *name)
{
	static char path[128];

	snprintf(path, sizeof(path), MEMORY_BLOCKS_DIR "memory%d/%s", id, name);
	return path;
}

static inline int memory_blocks_cmp(const void *a, const void *b)
{
	return *(const int *)a - *(const int *)b;
}

/* The numbers of the memoryN directories in ascending order, at most max
 * of them: their count. */
static inline int find_memory_blocks(int *blocks, int max)
{
	DIR *d = opendir(MEMORY_BLOCKS_DIR);
	struct dirent *e;
	int n = 0;

	while (d && (e = readdir(d)))
		if (!strncmp(e->d_name, "memory", 6) && e->d_name[6] >= '0' && e->d_name[6] <= '9' &&
		    n < max)
			blocks[n++] = atoi(e->d_name + 6);
	if (d)
		closedir(d);
	qsort(blocks, n, sizeof(blocks[0]), memory_blocks_cmp);
	return n;
}

#endif
