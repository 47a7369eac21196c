/* Finding and mounting the root device when the initial RAM file system
 * brought no init program: wait for the device, try the file-system types
 * on it, and make it the root of process 1. */
#include <kovra/root_dev.h>
#include <kovra/async.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/kdev_t.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/start.h>
#include <kovra/attr_calls.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/timer.h>
#include <kovra/uaccess.h>
#include <asm/processor.h>
#include <asm/setup_arch.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

static char *root_device_name __initdata;

/* The file-system types to try, each NUL-terminated, an empty one last:
 * "rootfstype=" split at its commas, else every registered type that
 * needs a device. */
static void __init get_fs_names(char *page)
{
	char *s = page;

	if (root_fs_names) {
		strscpy(page, root_fs_names, PAGE_SIZE - 1);
		page[PAGE_SIZE - 2] = '\0';
		while (*s++) {
			if (s[-1] == ',')
				s[-1] = '\0';
		}
		*s = '\0';
	} else {
		int len = get_filesystem_list(page);
		char *p, *next;

		page[len] = '\0';
		for (p = page - 1; p; p = next) {
			next = strchr(++p, '\n');
			/* "nodev" types have no tab first. */
			if (*p++ != '\t')
				continue;
			while ((*s++ = *p++) != '\n')
				;
			s[-1] = '\0';
		}
		*s = '\0';
	}
}

static int __init do_mount_root(char *name, char *fs, int flags, void *data)
{
	struct super_block *s;
	int err = (int)sys_mount((__force char __user *)name, (__force char __user *)"/root",
				 (__force char __user *)fs, flags,
				 (__force void __user *)data);

	if (err)
		return err;

	sys_chdir((__force const char __user *)"/root");
	s = current->fs->pwd.dentry->d_sb;
	ROOT_DEV = s->s_dev;
	printk(KERN_INFO "VFS: Mounted root (%s filesystem)%s on device %u:%u.\n",
	       s->s_type->name, sb_rdonly(s) ? " readonly" : "", MAJOR(ROOT_DEV),
	       MINOR(ROOT_DEV));
	return 0;
}

void __init mount_block_root(char *name, int flags)
{
	char *fs_names = (char *)__get_free_page(GFP_KERNEL);
	mm_segment_t old_fs = get_fs();
	char *p;
	char b[BDEVNAME_SIZE];

	/* The calls below take kernel strings. */
	set_fs(KERNEL_DS);
	get_fs_names(fs_names);
retry:
	for (p = fs_names; *p; p += strlen(p) + 1) {
		int err = do_mount_root(name, p, flags, root_mount_data);

		switch (err) {
		case 0:
			goto out;
		case -EACCES:
		case -EINVAL:
			continue;
		}
		/* The device is there but cannot be read: no other type will
		 * do better. */
		__bdevname((dev_t)ROOT_DEV, b);
		printk("VFS: Cannot open root device \"%s\" or %s: error %d\n",
		       root_device_name, b, err);
		printk("Please append a correct \"root=\" boot option; here are the available partitions:\n");
		printk_all_partitions();
		panic("VFS: Unable to mount root fs on %s", b);
	}
	if (!(flags & MSF_RDONLY)) {
		flags |= MSF_RDONLY;
		goto retry;
	}

	printk("List of all partitions:\n");
	printk_all_partitions();
	printk("No filesystem could mount root, tried: ");
	for (p = fs_names; *p; p += strlen(p) + 1)
		printk(KERN_CONT " %s", p);
	printk(KERN_CONT "\n");
	__bdevname((dev_t)ROOT_DEV, b);
	panic("VFS: Unable to mount root fs on %s", b);
out:
	set_fs(old_fs);
	free_page((unsigned long)fs_names);
}

void __init mount_root(void)
{
	int err;

	sys_unlink((__force const char __user *)"/dev/root");
	err = (int)sys_mknod((__force const char __user *)"/dev/root", S_IFBLK | 0600,
			     new_encode_dev((dev_t)ROOT_DEV));
	if (err < 0)
		pr_emerg("Failed to create /dev/root: %d\n", err);
	mount_block_root((char *)"/dev/root", root_mountflags);
}

/* The boot loader's image was unpacked as the initial RAM file system;
 * it is never loaded as a RAM disk. */
bool __init initrd_load(void)
{
	if (mount_initrd)
		(void)sys_mknod((__force const char __user *)"/dev/ram", S_IFBLK | 0600,
				new_encode_dev(Root_RAM0));
	sys_unlink((__force const char __user *)"/initrd.image");
	return false;
}

void __init prepare_namespace(void)
{
	mm_segment_t old_fs = get_fs();

	if (root_delay) {
		printk(KERN_INFO "Waiting %d sec before mounting root device...\n", root_delay);
		msleep(root_delay * 1000);
	}

	/* Devices found by asynchronous probing would be missed otherwise. */
	wait_for_device_probe();

	set_fs(KERNEL_DS);
	if (saved_root_name[0]) {
		root_device_name = saved_root_name;
		if (!strncmp(root_device_name, "mtd", 3) || !strncmp(root_device_name, "ubi", 3)) {
			mount_block_root(root_device_name, root_mountflags);
			goto out;
		}
		ROOT_DEV = name_to_dev_t(root_device_name);
		if (strncmp(root_device_name, "/dev/", 5) == 0)
			root_device_name += 5;
	}

	if (initrd_load())
		goto out;

	if (ROOT_DEV == 0 && root_wait) {
		printk(KERN_INFO "Waiting for root device %s...\n", saved_root_name);
		while (driver_probe_done() != 0 || (ROOT_DEV = name_to_dev_t(saved_root_name)) == 0)
			msleep(100);
		async_synchronize_full();
	}

	mount_root();
out:
	devtmpfs_mount("dev");
	sys_mount((__force char __user *)".", (__force char __user *)"/", nullptr, MSF_MOVE, nullptr);
	sys_chroot((__force const char __user *)".");
	set_fs(old_fs);
}

KOVRA_END_DECLS
