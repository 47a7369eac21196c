/* In-memory file systems: the parts that are not built yet.
 *
 * Per-process files of /proc not built yet: each row of the process
 * directories is listed and opens, and reads as an empty file; its
 * directories are empty, and writes are refused.
 */
#include <kovra/proc_ns.h>
#include <kovra/proc_fs.h>
#include <kovra/file.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/proc_fs.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/kobject.h>
#include <kovra/kernfs.h>
#include <kovra/proc_ns.h>

struct consw {
	const char *name;
};


#include "../fs/proc/internal.h"
#include <kovra/readdir.h>
#include <kovra/seq_file.h>
#include <kovra/delayed_call.h>

KOVRA_BEGIN_DECLS

static ssize_t unbuilt_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	return 0;
}

static ssize_t unbuilt_write(struct file *file, const char __user *buf, size_t size,
			     loff_t *ppos)
{
	return -EACCES;
}

#define UNBUILT_FILE { .read = unbuilt_read, .write = unbuilt_write }


/* Security attributes. */
const struct file_operations proc_pid_attr_operations = UNBUILT_FILE;



KOVRA_END_DECLS
