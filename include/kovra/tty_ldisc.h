/* Line disciplines: the registry of discipline types, the instance each
 * terminal carries, and the semaphore that lets readers use a terminal's
 * discipline while a switch or tear-down waits for exclusive use. */
#ifndef KOVRA_TTY_LDISC_H
#define KOVRA_TTY_LDISC_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/spinlock_types.h>

struct tty_struct;
struct file;
struct module;
struct ktermios;
struct poll_table_struct;
struct lock_class_key;
struct seq_operations;
struct file_operations;

/* A reader/writer semaphore with time-outs and writer preference.  The
 * low 32 bits of count are the active holders; every waiter and every
 * active writer adds LDSEM_WAIT_BIAS. */
struct __capability("ld_semaphore") ld_semaphore {
	atomic_long_t count;
	raw_spinlock_t wait_lock;
	unsigned int wait_readers;
	struct list_head read_wait;
	struct list_head write_wait;
};

#define LDSEM_UNLOCKED		0L
#define LDSEM_ACTIVE_BIAS	1L
#define LDSEM_WAIT_BIAS		(-0x100000000L)
#define LDSEM_ACTIVE_MASK	0xffffffffL
#define LDSEM_READ_BIAS		LDSEM_ACTIVE_BIAS
#define LDSEM_WRITE_BIAS	(LDSEM_WAIT_BIAS + LDSEM_ACTIVE_BIAS)

/* One operations record per discipline type; every slot may be null. */
struct tty_ldisc_ops {
	int magic;
	const char *name;
	int num;
	int flags;
	int (*open)(struct tty_struct *tty);
	void (*close)(struct tty_struct *tty);
	void (*flush_buffer)(struct tty_struct *tty);
	ssize_t (*read)(struct tty_struct *tty, struct file *file, unsigned char __user *buf,
			size_t nr);
	ssize_t (*write)(struct tty_struct *tty, struct file *file, const unsigned char *buf,
			 size_t nr);
	int (*ioctl)(struct tty_struct *tty, struct file *file, unsigned int cmd,
		     unsigned long arg);
	long (*compat_ioctl)(struct tty_struct *tty, struct file *file, unsigned int cmd,
			     unsigned long arg);
	void (*set_termios)(struct tty_struct *tty, struct ktermios *old);
	unsigned int (*poll)(struct tty_struct *tty, struct file *file,
			     struct poll_table_struct *wait);
	int (*hangup)(struct tty_struct *tty);
	void (*receive_buf)(struct tty_struct *tty, const unsigned char *cp, char *fp,
			    int count);
	void (*write_wakeup)(struct tty_struct *tty);
	void (*dcd_change)(struct tty_struct *tty, unsigned int status);
	int (*receive_buf2)(struct tty_struct *tty, const unsigned char *cp, char *fp,
			    int count);
	struct module *owner;
	int refcount;			/* instances in use; under tty_ldiscs_lock */
};

#define TTY_LDISC_MAGIC 0x5403

/* The discipline instance of one terminal. */
struct tty_ldisc {
	struct tty_ldisc_ops *ops;
	struct tty_struct *tty;
};

/* Time limit of a discipline switch: 5 seconds. */
#define TTY_LDISC_SWITCH_TIMEOUT_MS 5000

KOVRA_BEGIN_DECLS
/* Registry. */
int tty_register_ldisc(int disc, struct tty_ldisc_ops *new_ldisc);
int tty_unregister_ldisc(int disc);
struct tty_ldisc *tty_ldisc_get(struct tty_struct *tty, int disc);
void tty_ldisc_put(struct tty_ldisc *ld);

/* The lines of /proc/tty/ldiscs: "name number" per registered slot. */
extern const struct seq_operations tty_ldiscs_seq_ops;
/* /proc/tty/ldiscs itself. */
extern const struct file_operations tty_ldiscs_proc_fops;

/* Reader side. */
struct tty_ldisc *tty_ldisc_ref_wait(struct tty_struct *tty);
struct tty_ldisc *tty_ldisc_ref(struct tty_struct *tty);
void tty_ldisc_deref(struct tty_ldisc *ld);

/* Writer side: in tty.h, where the terminal's semaphore can be named. */

/* Life cycle on a terminal. */
void tty_ldisc_init(struct tty_struct *tty);
int tty_ldisc_setup(struct tty_struct *tty, struct tty_struct *o_tty);
int tty_set_ldisc(struct tty_struct *tty, int disc);
int tty_ldisc_reinit(struct tty_struct *tty, int disc);
void tty_ldisc_hangup(struct tty_struct *tty, bool reinit);
void tty_ldisc_release(struct tty_struct *tty);
void tty_ldisc_deinit(struct tty_struct *tty);
void tty_ldisc_flush(struct tty_struct *tty);

/* The semaphore. */
void __init_ldsem(struct ld_semaphore *sem, const char *name, struct lock_class_key *key);
/* The down calls return 1 with the semaphore held, 0 when the time ran
 * out (or, for the trylocks, when it is busy). */
int ldsem_down_read(struct ld_semaphore *sem, long timeout) __cond_acquires_shared(1, sem);
int ldsem_down_read_trylock(struct ld_semaphore *sem) __cond_acquires_shared(1, sem);
int ldsem_down_write(struct ld_semaphore *sem, long timeout) __cond_acquires(1, sem);
int ldsem_down_write_trylock(struct ld_semaphore *sem) __cond_acquires(1, sem);
void ldsem_up_read(struct ld_semaphore *sem) __releases_shared(sem);
void ldsem_up_write(struct ld_semaphore *sem) __releases(sem);
KOVRA_END_DECLS

#define init_ldsem(sem) __init_ldsem(sem, #sem, nullptr)

#endif
