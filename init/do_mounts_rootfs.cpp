/* The root-mount options of the command line and "rootfs", the single
 * in-memory instance that the initial mount tree is built on. */
#include <kovra/root_dev.h>
#include <kovra/bitops.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/ramfs.h>
#include <kovra/shmem_fs.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <asm/setup_arch.h>

KOVRA_BEGIN_DECLS

/* Read-only and silent until "rw" says otherwise. */
int root_mountflags = MSF_RDONLY | MSF_SILENT;
char __initdata saved_root_name[64];
char *root_fs_names __initdata;
char *root_mount_data __initdata;
int root_delay __initdata;
int mount_initrd __initdata = 1;
int rd_doload __initdata;

static bool is_tmpfs;

static int __init root_dev_setup(char *line)
{
	strscpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}
__setup("root=", root_dev_setup);

static int __init fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}
__setup("rootfstype=", fs_names_setup);

static int __init root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}
__setup("rootflags=", root_data_setup);

static int __init root_delay_setup(char *str)
{
	root_delay = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("rootdelay=", root_delay_setup);

/* The options without a value refuse one, so that "root=" and "rootfstype="
 * are not taken for "ro" or "rootwait". */
static int __init rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = 1;
	return 1;
}
__setup("rootwait", rootwait_setup);

static int __init readonly(char *str)
{
	if (*str)
		return 0;
	root_mountflags |= MSF_RDONLY;
	return 1;
}
__setup("ro", readonly);

static int __init readwrite(char *str)
{
	if (*str)
		return 0;
	root_mountflags &= ~MSF_RDONLY;
	return 1;
}
__setup("rw", readwrite);

static int __init no_initrd(char *str)
{
	mount_initrd = 0;
	return 1;
}
__setup("noinitrd", no_initrd);

static int __init load_ramdisk(char *str)
{
	rd_doload = (int)simple_strtol(str, nullptr, 0) & 3;
	return 1;
}
__setup("load_ramdisk=", load_ramdisk);

/* There is one rootfs: a second mount is refused. */
static struct dentry *rootfs_mount(struct file_system_type *fs_type, int flags,
				   const char *dev_name, void *data)
{
	static unsigned long once;
	int (*fill)(struct super_block *, void *, int) = ramfs_fill_super;

	if (test_and_set_bit(0, &once))
		return (struct dentry *)ERR_PTR(-ENODEV);

	if (is_tmpfs)
		fill = shmem_fill_super;
	return mount_nodev(fs_type, flags, data, fill);
}

struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.mount = rootfs_mount,
	.kill_sb = kill_litter_super,
};

int __init init_rootfs(void)
{
	int err = register_filesystem(&rootfs_fs_type);

	if (err)
		return err;

	/* Without a root device the initial RAM file system is the root for
	 * good: back it with the shared-memory file system unless asked not
	 * to. */
	if (!saved_root_name[0] && (!root_fs_names || strstr(root_fs_names, "tmpfs"))) {
		err = shmem_init();
		is_tmpfs = true;
	} else {
		err = init_ramfs_fs();
	}

	if (err)
		unregister_filesystem(&rootfs_fs_type);
	return err;
}

KOVRA_END_DECLS
