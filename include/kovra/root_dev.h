/* The root device: names of the command line ("root=", "resume=")
 * translated into device numbers, and the options of the root mount. */
#ifndef KOVRA_ROOT_DEV_H
#define KOVRA_ROOT_DEV_H

#include <kovra/types.h>
#include <kovra/kdev_t.h>

struct device;
struct file_system_type;

#define Root_NFS	MKDEV(0, 255)
#define Root_RAM0	MKDEV(1, 0)

/* A partition UUID prefix to look for, as given after "PARTUUID=". */
struct uuidcmp {
	const char *uuid;
	int len;
};

KOVRA_BEGIN_DECLS
/* "rootwait": wait until the root device exists. */
extern int root_wait;
/* The device number a name stands for, or 0. */
dev_t name_to_dev_t(const char *name);
/* True when the partition's UUID starts with the uuidcmp record's text. */
int match_dev_by_uuid(struct device *dev, const void *data);

/* The options of the root mount: "root=", "rootfstype=", "rootflags=",
 * "rootdelay=", "noinitrd" and "load_ramdisk=". */
extern char saved_root_name[64];
extern char *root_fs_names;
extern char *root_mount_data;
extern int root_delay;
extern int mount_initrd;
extern int rd_doload;

/* Read-only and silent unless "rw" was given. */
extern int root_mountflags;
/* Mounts the device node name on /root with the first type that takes it
 * and makes /root the working directory; panics when none does. */
void mount_block_root(char *name, int flags);
/* Makes /dev/root for ROOT_DEV and mounts it. */
void mount_root(void);
/* False: the boot loader's image is never a RAM disk here. */
bool initrd_load(void);

/* "rootfs": one in-memory instance, the root of the initial mount tree. */
extern struct file_system_type rootfs_fs_type;
/* Registers "rootfs" and the file system behind it: 0 or the error. */
int init_rootfs(void);
/* kernel.real-root-dev: the device an initial RAM disk's /linuxrc may name
 * as the real root. */
extern int real_root_dev;
KOVRA_END_DECLS

#endif
