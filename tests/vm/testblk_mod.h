/* Loading and removing the testblk RAM disk module with its knobs, and
 * loading the testbfs file system that the programs mount on it. */
#ifndef KOVRA_VM_TESTBLK_MOD_H
#define KOVRA_VM_TESTBLK_MOD_H

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#define MODPATH "/lib/modules/testblk.ko"
#define FSMOD "/lib/modules/testbfs.ko"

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

/* 0, or -errno when testbfs does not load. */
static inline long fs_load(void)
{
	int fd = open(FSMOD, O_RDONLY);
	long r;

	if (fd < 0)
		return -errno;
	r = syscall(SYS_finit_module, fd, "", 0) ? -errno : 0;
	close(fd);
	return r;
}

#endif
