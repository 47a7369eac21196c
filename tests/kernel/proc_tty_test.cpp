/* /proc/tty/drivers for drivers no real one resembles: a range that runs
 * past the end of its major number, a driver without a name, a single
 * minor and a kind the listing has no word for.  The records only join
 * the driver list for the read; nothing is registered. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/binfmts.h>
#include <kovra/err.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/mount.h>
#include <kovra/pid_namespace.h>
#include <kovra/string.h>
#include <kovra/tty.h>
#include <uapi/kovra/openflags.h>
#include "sched_tasks.h"

namespace {

char kst_tty_text[8192];

ssize_t kst_read_drivers(void)
{
	struct vfsmount *mnt = init_pid_ns.proc_mnt;
	struct file *f = file_open_root(mnt->mnt_root, mnt, "tty/drivers", O_RDONLY, 0);
	ssize_t n;

	if (IS_ERR(f))
		return PTR_ERR(f);
	n = kernel_read(f, 0, kst_tty_text, sizeof(kst_tty_text) - 1);
	fput(f);
	kst_tty_text[n > 0 ? n : 0] = 0;
	return n;
}

} // namespace

KST_IN_TASK(proc_tty_drivers_split_ranges_and_unnamed_drivers)
{
	static struct tty_driver crossing, single;

	crossing.name = "kstx";
	crossing.major = 250;
	crossing.minor_start = MINORMASK - 1;
	crossing.num = 4;
	crossing.type = TTY_DRIVER_TYPE_SERIAL;
	crossing.subtype = SERIAL_TYPE_NORMAL;

	single.driver_name = "kst_one";
	single.name = "kstone";
	single.major = 252;
	single.minor_start = 7;
	single.num = 1;
	single.type = 9;
	single.subtype = 2;

	mutex_lock(&tty_mutex);
	list_add_tail(&crossing.tty_drivers, &tty_drivers);
	list_add_tail(&single.tty_drivers, &tty_drivers);
	mutex_unlock(&tty_mutex);

	KT_EXPECT(kst_read_drivers() > 0);

	mutex_lock(&tty_mutex);
	list_del(&crossing.tty_drivers);
	list_del(&single.tty_drivers);
	mutex_unlock(&tty_mutex);

	KT_EXPECT(strstr(kst_tty_text,
			 "\nunknown              /dev/kstx     250 1048574-1048575 serial\n"
			 "unknown              /dev/kstx     251 0-1 serial\n"));
	KT_EXPECT(strstr(kst_tty_text, "\nkst_one              /dev/kstone   252       7 type:9.2\n"));
	/* The fixed lines come once, before the first driver. */
	static const char first[] = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n";
	KT_EXPECT(!strncmp(kst_tty_text, first, sizeof(first) - 1));
	KT_EXPECT(strstr(kst_tty_text + 1, "system:/dev/tty") ==
		  kst_tty_text + sizeof(first) - 1 - strlen("system:/dev/tty\n"));
}
