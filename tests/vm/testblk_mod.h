/* Loading and removing the testblk RAM disk module with its knobs. */
#ifndef KOVRA_VM_TESTBLK_MOD_H
#define KOVRA_VM_TESTBLK_MOD_H

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define MODPATH "/lib/modules/testblk.ko"

/* 0, or -errno when the module does not load with args. */
static long load(const char *args)
{
	int fd = open(MODPATH, O_RDONLY);
	long r;

	if (fd < 0)
		return -errno;
	r = syscall(SYS_finit_module, fd, args, 0) ? -errno : 0;
	close(fd);
	return r;
}

static long unload(void)
{
	return syscall(SYS_delete_module, "testblk", O_NONBLOCK) ? -errno : 0;
}

#endif
