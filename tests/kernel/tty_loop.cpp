/* The loop-back terminal driver of the self-tests (see tty_loop.h). */
#include "tty_loop.h"
#include <kovra/kselftest.h>
#include "vfs_fixture.h"
#include <kovra/tty.h>
#include <kovra/tty_driver.h>
#include <kovra/tty_flip.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/namei.h>
#include <kovra/delay.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <uapi/kovra/fcntl.h>

struct tty_loop_line tty_loop_lines[TTY_LOOP_LINES];

namespace {

struct tty_driver *loop_driver;
int loop_installs, loop_cleanups;

int loop_install(struct tty_driver *driver, struct tty_struct *tty)
{
	/* One terminal per install, however many files open it. */
	loop_installs++;
	return tty_port_install(&tty_loop_lines[tty->index].port, driver, tty);
}

int loop_open(struct tty_struct *tty, struct file *filp)
{
	return 0;
}

void loop_cleanup(struct tty_struct *tty)
{
	loop_cleanups++;
}

int loop_write(struct tty_struct *tty, const unsigned char *buf, int count)
{
	struct tty_loop_line *l = &tty_loop_lines[tty->index];
	int n = count < l->room ? count : l->room;

	if (n > TTY_LOOP_OUT - l->out_len)
		n = TTY_LOOP_OUT - l->out_len;
	memcpy(l->out + l->out_len, buf, (size_t)n);
	l->out_len += n;
	if (l->nchunks < TTY_LOOP_CHUNKS)
		l->chunks[l->nchunks++] = n;
	return n;
}

int loop_write_room(struct tty_struct *tty)
{
	struct tty_loop_line *l = &tty_loop_lines[tty->index];
	int left = TTY_LOOP_OUT - l->out_len;

	return l->room < left ? l->room : left;
}

const struct tty_operations loop_ops = {
	.install = loop_install,
	.open = loop_open,
	.cleanup = loop_cleanup,
	.write = loop_write,
	.write_room = loop_write_room,
};

} // namespace

bool tty_loop_setup(void)
{
	memset(tty_loop_lines, 0, sizeof(tty_loop_lines));
	loop_installs = loop_cleanups = 0;
	loop_driver = tty_alloc_driver(TTY_LOOP_LINES, 0);
	if (IS_ERR(loop_driver))
		return false;
	loop_driver->driver_name = "kst_loop";
	loop_driver->name = "ttyKL";
	loop_driver->type = TTY_DRIVER_TYPE_SERIAL;
	loop_driver->subtype = SERIAL_TYPE_NORMAL;
	loop_driver->init_termios = tty_std_termios;
	loop_driver->init_termios.c_cflag |= CLOCAL;
	tty_set_operations(loop_driver, &loop_ops);
	for (int i = 0; i < TTY_LOOP_LINES; i++) {
		tty_port_init(&tty_loop_lines[i].port);
		tty_loop_lines[i].room = TTY_LOOP_OUT;
		tty_port_link_device(&tty_loop_lines[i].port, loop_driver, (unsigned)i);
	}
	if (tty_register_driver(loop_driver)) {
		put_tty_driver(loop_driver);
		return false;
	}
	return true;
}

void tty_loop_teardown(void)
{
	/* A terminal's release runs from a work item. */
	for (int i = 0; i < 500 && loop_cleanups < loop_installs; i++)
		msleep(4);
	tty_unregister_driver(loop_driver);
	put_tty_driver(loop_driver);
	for (int i = 0; i < TTY_LOOP_LINES; i++)
		tty_port_destroy(&tty_loop_lines[i].port);
}

bool tty_loop_node(const char *name, int line)
{
	dev_t dev = MKDEV(loop_driver->major, loop_driver->minor_start + line);

	return sys_mknodat(AT_FDCWD, kt_user(name), S_IFCHR | 0600, new_encode_dev(dev)) == 0;
}

void tty_loop_input(int line, const void *buf, size_t n)
{
	struct tty_port *port = &tty_loop_lines[line].port;

	tty_insert_flip_string(port, (const unsigned char *)buf, n);
	tty_flip_buffer_push(port);
}

void tty_loop_settle(int line)
{
	tty_buffer_flush_work(&tty_loop_lines[line].port);
}

void tty_loop_clear_output(int line)
{
	tty_loop_lines[line].out_len = 0;
	tty_loop_lines[line].nchunks = 0;
}
