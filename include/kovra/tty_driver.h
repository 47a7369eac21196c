/* Terminal drivers: a family of numbered lines behind one major number
 * and one operations table. */
#ifndef KOVRA_TTY_DRIVER_H
#define KOVRA_TTY_DRIVER_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/kref.h>
#include <kovra/kdev_t.h>
#include <kovra/termios.h>

struct tty_struct;
struct tty_driver;
struct tty_port;
struct file;
struct module;
struct cdev;
struct device;
struct attribute_group;
struct file_operations;
struct proc_dir_entry;
struct winsize;
struct termiox;
struct serial_icounter_struct;

/* A driver's operations, in slot order; an absent slot is null and its
 * caller supplies the default. */
struct tty_operations {
	struct tty_struct *(*lookup)(struct tty_driver *driver, struct file *filp, int idx);
	int (*install)(struct tty_driver *driver, struct tty_struct *tty);
	void (*remove)(struct tty_driver *driver, struct tty_struct *tty);
	int (*open)(struct tty_struct *tty, struct file *filp);
	void (*close)(struct tty_struct *tty, struct file *filp);
	void (*shutdown)(struct tty_struct *tty);
	void (*cleanup)(struct tty_struct *tty);
	int (*write)(struct tty_struct *tty, const unsigned char *buf, int count);
	int (*put_char)(struct tty_struct *tty, unsigned char ch);
	void (*flush_chars)(struct tty_struct *tty);
	int (*write_room)(struct tty_struct *tty);
	int (*chars_in_buffer)(struct tty_struct *tty);
	int (*ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	long (*compat_ioctl)(struct tty_struct *tty, unsigned int cmd, unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, struct ktermios *old);
	void (*throttle)(struct tty_struct *tty);
	void (*unthrottle)(struct tty_struct *tty);
	void (*stop)(struct tty_struct *tty);
	void (*start)(struct tty_struct *tty);
	void (*hangup)(struct tty_struct *tty);
	int (*break_ctl)(struct tty_struct *tty, int state);
	void (*flush_buffer)(struct tty_struct *tty);
	void (*set_ldisc)(struct tty_struct *tty);
	void (*wait_until_sent)(struct tty_struct *tty, int timeout);
	void (*send_xchar)(struct tty_struct *tty, char ch);
	int (*tiocmget)(struct tty_struct *tty);
	int (*tiocmset)(struct tty_struct *tty, unsigned int set, unsigned int clear);
	int (*resize)(struct tty_struct *tty, struct winsize *ws);
	int (*set_termiox)(struct tty_struct *tty, struct termiox *tnew);
	int (*get_icount)(struct tty_struct *tty, struct serial_icounter_struct *icount);
	const struct file_operations *proc_fops;
};

struct tty_driver {
	int magic;			/* TTY_DRIVER_MAGIC while alive */
	struct kref kref;
	struct cdev **cdevs;
	struct module *owner;
	const char *driver_name;
	const char *name;		/* prefix of the device names */
	int name_base;
	int major;
	int minor_start;
	unsigned int num;		/* number of lines */
	short type;
	short subtype;
	struct ktermios init_termios;
	unsigned long flags;		/* TTYDRV_* */
	struct proc_dir_entry *proc_entry;
	struct tty_driver *other;	/* pseudo-terminals: the other side */
	struct tty_struct **ttys;
	struct tty_port **ports;
	struct ktermios **termios;	/* saved settings between opens */
	void *driver_state;
	const struct tty_operations *ops;
	struct list_head tty_drivers;
};

#define TTY_DRIVER_MAGIC	0x5402

/* tty_driver.flags */
#define TTYDRV_INSTALLED	0x01
#define TTYDRV_RESET_TERMIOS	0x02
#define TTYDRV_REAL_RAW		0x04
#define TTYDRV_DYNAMIC_DEV	0x08
#define TTYDRV_DEVPTS_MEM	0x10
#define TTYDRV_HARDWARE_BREAK	0x20
#define TTYDRV_DYNAMIC_ALLOC	0x40
#define TTYDRV_UNNUMBERED_NODE	0x80

/* tty_driver.type and subtype */
#define TTY_DRIVER_TYPE_SYSTEM		1
#define TTY_DRIVER_TYPE_CONSOLE		2
#define TTY_DRIVER_TYPE_SERIAL		3
#define TTY_DRIVER_TYPE_PTY		4
#define SYSTEM_TYPE_TTY			1
#define SYSTEM_TYPE_CONSOLE		2
#define SYSTEM_TYPE_SYSCONS		3
#define SERIAL_TYPE_NORMAL		1
#define PTY_TYPE_MASTER			1
#define PTY_TYPE_SLAVE			2

KOVRA_BEGIN_DECLS
extern struct ktermios tty_std_termios;

struct tty_driver *__tty_alloc_driver(unsigned int lines, struct module *owner,
				      unsigned long flags);
void tty_set_operations(struct tty_driver *driver, const struct tty_operations *op);
int tty_register_driver(struct tty_driver *driver);
int tty_unregister_driver(struct tty_driver *driver);
void tty_driver_kref_put(struct tty_driver *driver);
void put_tty_driver(struct tty_driver *driver);
struct device *tty_register_device(struct tty_driver *driver, unsigned index,
				   struct device *dev);
struct device *tty_register_device_attr(struct tty_driver *driver, unsigned index,
					struct device *device, void *drvdata,
					const struct attribute_group **attr_grp);
void tty_unregister_device(struct tty_driver *driver, unsigned index);
KOVRA_END_DECLS

#define tty_alloc_driver(lines, flags) __tty_alloc_driver(lines, nullptr, flags)

static inline struct tty_driver *tty_driver_kref_get(struct tty_driver *d)
{
	kref_get(&d->kref);
	return d;
}

#endif
