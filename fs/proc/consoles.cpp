/* /proc/consoles: one line per registered console, in list order. */
#include <kovra/kernel.h>
#include <kovra/console.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/kdev_t.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/tty_driver.h>

KOVRA_BEGIN_DECLS

static int show_console_dev(struct seq_file *m, void *v)
{
	static const struct {
		short flag;
		char name;
	} con_flags[] = {
		{ CONSOLE_ENABLED, 'E' },
		{ CONSOLE_PRIMARY, 'C' },
		{ CONSOLE_BOOT, 'B' },
		{ CONSOLE_REPLAY, 'p' },
		{ CONSOLE_BRAILLE, 'b' },
		{ CONSOLE_ANY_CPU, 'a' },
	};
	char flags[ARRAY_SIZE(con_flags) + 1];
	struct console *con = (struct console *)v;
	unsigned int a;
	dev_t dev = 0;

	if (con->device) {
		int index;
		const struct tty_driver *driver = con->device(con, &index);

		if (driver)
			dev = MKDEV(driver->major, driver->minor_start) + (dev_t)index;
	}

	for (a = 0; a < ARRAY_SIZE(con_flags); a++)
		flags[a] = (con->flags & con_flags[a].flag) ? con_flags[a].name : ' ';
	flags[a] = 0;

	seq_setwidth(m, 20);
	seq_printf(m, "%s%d", con->name, con->index);
	seq_pad(m, 0);
	seq_printf(m, "%c%c%c (%s)", con->read ? 'R' : '-', con->write ? 'W' : '-',
		   con->unblank ? 'U' : '-', flags);
	if (dev)
		seq_printf(m, " %4d:%d", MAJOR(dev), MINOR(dev));
	seq_putc(m, '\n');
	return 0;
}

static void *c_start(struct seq_file *m, loff_t *pos)
{
	struct console *con;
	loff_t off = 0;

	console_lock();
	for_each_console(con)
		if (off++ == *pos)
			break;
	return con;
}

static void *c_next(struct seq_file *m, void *v, loff_t *pos)
{
	++*pos;
	return ((struct console *)v)->next;
}

static void c_stop(struct seq_file *m, void *v)
{
	console_unlock();
}

static const struct seq_operations consoles_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_console_dev,
};

static int consoles_open(struct inode *inode, struct file *file)
{
	return seq_open(file, &consoles_op);
}

static const struct file_operations proc_consoles_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = consoles_open,
	.release = seq_release,
};

static int __init proc_consoles_init(void)
{
	proc_create("consoles", 0, nullptr, &proc_consoles_operations);
	return 0;
}
fs_initcall(proc_consoles_init);

KOVRA_END_DECLS
