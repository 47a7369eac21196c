/* The groups of the blkio hierarchy as /proc/cgroups counts them, and a
 * wait for a removed one to be freed: a legacy hierarchy unmounted while
 * a removed group is still being torn down stays for the rest of the boot
 * (and keeps io from the default hierarchy), so programs wait for the
 * count before they unmount. */
#ifndef KOVRA_VM_BLKIO_GROUPS_H
#define KOVRA_VM_BLKIO_GROUPS_H

#include <stdio.h>
#include <string.h>
#include "read_text.h"
#include "wait_for.h"

static inline int blkio_groups(void)
{
	char buf[2048], name[32], *l, *save;
	int hier, num, en;

	if (read_text("/proc/cgroups", buf, sizeof(buf)) <= 0)
		return -1;
	for (l = strtok_r(buf, "\n", &save); l; l = strtok_r(NULL, "\n", &save))
		if (sscanf(l, "%31s %d %d %d", name, &hier, &num, &en) == 4 && !strcmp(name, "blkio"))
			return num;
	return -1;
}

/* Whether the count reached n within the wait's bound (guest clock). */
static inline int wait_blkio_groups(int n)
{
	return WAIT_FOR(blkio_groups() == n);
}

#endif
