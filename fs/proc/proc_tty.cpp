/* /proc/tty: "drivers" lists every registered terminal driver with its
 * device numbers and kind, "ldiscs" the line disciplines, and the
 * directory "driver" holds a file for each driver that has its own. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kdev_t.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/tty.h>
#include "internal.h"

namespace {

/* tty/driver: only root may enter it. */
struct proc_dir_entry *proc_tty_driver;

void show_tty_range(struct seq_file *m, struct tty_driver *p, dev_t from, int num)
{
	seq_printf(m, "%-20s ", p->driver_name ? p->driver_name : "unknown");
	seq_printf(m, "/dev/%-8s ", p->name);
	if (p->num > 1)
		seq_printf(m, "%3d %d-%d ", MAJOR(from), MINOR(from), MINOR(from) + num - 1);
	else
		seq_printf(m, "%3d %7d ", MAJOR(from), MINOR(from));

	switch (p->type) {
	case TTY_DRIVER_TYPE_SYSTEM:
		seq_puts(m, "system");
		if (p->subtype == SYSTEM_TYPE_TTY)
			seq_puts(m, ":/dev/tty");
		else if (p->subtype == SYSTEM_TYPE_SYSCONS)
			seq_puts(m, ":console");
		else if (p->subtype == SYSTEM_TYPE_CONSOLE)
			seq_puts(m, ":vtmaster");
		break;
	case TTY_DRIVER_TYPE_CONSOLE:
		seq_puts(m, "console");
		break;
	case TTY_DRIVER_TYPE_SERIAL:
		seq_puts(m, "serial");
		break;
	case TTY_DRIVER_TYPE_PTY:
		if (p->subtype == PTY_TYPE_MASTER)
			seq_puts(m, "pty:master");
		else if (p->subtype == PTY_TYPE_SLAVE)
			seq_puts(m, "pty:slave");
		else
			seq_puts(m, "pty");
		break;
	default:
		seq_printf(m, "type:%d.%d", p->type, p->subtype);
	}
	seq_putc(m, '\n');
}

void show_system_line(struct seq_file *m, const char *path, const char *name, int major,
		      int minor, const char *kind)
{
	seq_printf(m, "%-20s /dev/%-8s ", path, name);
	seq_printf(m, "%3d %7d ", major, minor);
	seq_puts(m, kind);
}

int show_tty_driver(struct seq_file *m, void *v)
{
	struct tty_driver *p = list_entry(v, struct tty_driver, tty_drivers);
	dev_t from = MKDEV(p->major, p->minor_start);
	dev_t to = from + p->num;

	if (&p->tty_drivers == tty_drivers.next) {
		/* The devices of the terminal layer itself come first. */
		show_system_line(m, "/dev/tty", "tty", 5, 0, "system:/dev/tty\n");
		show_system_line(m, "/dev/console", "console", 5, 1, "system:console\n");
		show_system_line(m, "/dev/ptmx", "ptmx", 5, 2, "system\n");
		show_system_line(m, "/dev/vc/0", "vc/0", 4, 0, "system:vtmaster\n");
	}

	/* A range that runs past the end of a major shows one line per major. */
	while (MAJOR(from) < MAJOR(to)) {
		dev_t next = MKDEV(MAJOR(from) + 1, 0);

		show_tty_range(m, p, from, (int)(next - from));
		from = next;
	}
	if (from != to)
		show_tty_range(m, p, from, (int)(to - from));
	return 0;
}

/* The whole listing of one read runs under tty_mutex. */
void *t_start(struct seq_file *m, loff_t *pos)
	__acquires(tty_mutex)
{
	mutex_lock(&tty_mutex);
	return seq_list_start(&tty_drivers, *pos);
}

void *t_next(struct seq_file *m, void *v, loff_t *pos)
{
	return seq_list_next(v, &tty_drivers, pos);
}

void t_stop(struct seq_file *m, void *v)
	__releases(tty_mutex)
{
	mutex_unlock(&tty_mutex);
}

const struct seq_operations tty_drivers_op = {
	.start = t_start,
	.stop = t_stop,
	.next = t_next,
	.show = show_tty_driver,
};

int tty_drivers_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &tty_drivers_op);
}

const struct file_operations proc_tty_drivers_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tty_drivers_open,
	.release = seq_release,
};

} // namespace

KOVRA_BEGIN_DECLS

void proc_tty_register_driver(struct tty_driver *driver)
{
	struct proc_dir_entry *ent;

	if (!driver->driver_name || driver->proc_entry || !driver->ops->proc_fops)
		return;

	ent = proc_create_data(driver->driver_name, 0, proc_tty_driver, driver->ops->proc_fops,
			       driver);
	driver->proc_entry = ent;
}

void proc_tty_unregister_driver(struct tty_driver *driver)
{
	struct proc_dir_entry *ent = driver->proc_entry;

	if (!ent)
		return;
	remove_proc_entry(driver->driver_name, proc_tty_driver);
	driver->proc_entry = nullptr;
}

void __init proc_tty_init(void)
{
	if (!proc_mkdir("tty", nullptr))
		return;
	proc_mkdir("tty/ldisc", nullptr);	/* kept for old programs; always empty */
	/* Driver files may hold what only root should see: the directory
	 * is closed to everyone else. */
	proc_tty_driver = proc_mkdir_mode("tty/driver", 0500, nullptr);
	proc_create("tty/ldiscs", 0, nullptr, &tty_ldiscs_proc_fops);
	proc_create("tty/drivers", 0, nullptr, &proc_tty_drivers_operations);
}

KOVRA_END_DECLS
