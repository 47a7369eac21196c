/* The terminal layer: terminal objects, their open files, the settings
 * services, the file interface and what the rest of the kernel asks of
 * terminals. */
#ifndef KOVRA_TTY_H
#define KOVRA_TTY_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/kref.h>
#include <kovra/mutex.h>
#include <kovra/rwsem.h>
#include <kovra/spinlock.h>
#include <kovra/wait.h>
#include <kovra/workqueue.h>
#include <kovra/termios.h>

/* Writers are woken, and poll reports a terminal writable, once fewer
 * than this many bytes are queued in its driver. */
#define WAKEUP_CHARS 256
#include <kovra/tty_driver.h>
#include <kovra/tty_ldisc.h>
#include <kovra/tty_port.h>
#include <uapi/kovra/termbits.h>
#include <uapi/kovra/ioctls.h>

struct file;
struct inode;
struct pid;
struct device;
struct class_;
struct fasync_struct;
struct task_struct;
struct file_operations;
struct poll_table_struct;

#define TTY_MAGIC		0x5401
#define TTY_MAGIC_FREED		0xDEADDEAD

/* tty_struct.flags (bit numbers) */
#define TTYF_THROTTLED		0
#define TTYF_IO_ERROR		1
#define TTYF_OTHER_CLOSED	2
#define TTYF_EXCLUSIVE		3
#define TTYF_DO_WRITE_WAKEUP	5
#define TTYF_LDISC_OPEN		11
#define TTYF_PTY_LOCK		16
#define TTYF_NO_WRITE_SPLIT	17
#define TTYF_HUPPED		18
#define TTYF_LDISC_HALTED	22

/* tty_struct.flow_change: the safe throttle handshake. */
#define FLOW_CHANGE_NONE	0
#define FLOW_CHANGE_THROTTLE	1
#define FLOW_CHANGE_UNTHROTTLE	2

/* Chunk of the write path; without write splitting, and the least the
 * write buffer is allocated with. */
#define TTY_WRITE_CHUNK		2048
#define TTY_WRITE_CHUNK_NOSPLIT	65536
#define TTY_WRITE_BUF_MIN	1024

/* The room reported for a driver without write_room. */
#define TTY_DEFAULT_WRITE_ROOM	2048

/* Everything a hung-up terminal reports from poll. */
#define TTY_HUNGUP_POLL_MASK	0x15D

/* One open line. */
struct tty_struct {
	int magic;			/* TTY_MAGIC, 0 after cleanup, TTY_MAGIC_FREED */
	struct kref kref;
	struct device *dev;
	struct tty_driver *driver;
	const struct tty_operations *ops;
	int index;

	/* Readers use the discipline (tty_ldisc_ref), a switch, hang-up or
	 * release holds it for writing to change it.  Taken after the
	 * terminal's lock (tty_lock), and a pair's in address order. */
	struct ld_semaphore ldisc_sem;
	struct tty_ldisc *ldisc __guarded_by(ldisc_sem);

	struct mutex atomic_write_lock;
	struct mutex legacy_mutex;
	struct mutex throttle_mutex;
	struct rw_semaphore termios_rwsem;
	struct mutex winsize_mutex;
	spinlock_t ctrl_lock;		/* pgrp, session, ctrl_status, packet */
	spinlock_t flow_lock;		/* stopped, flow_stopped */
	struct ktermios termios, termios_locked;
	struct termiox *termiox;
	char name[64];
	struct pid *pgrp;
	struct pid *session;
	unsigned long flags;		/* TTYF_* bits */
	int count;			/* open files */
	struct winsize winsize;
	unsigned long stopped : 1, flow_stopped : 1;
	int hw_stopped;
	unsigned char ctrl_status;
	unsigned char packet : 1;
	unsigned int receive_room;
	int flow_change;

	struct tty_struct *link;
	struct fasync_struct *fasync;
	int alt_speed;
	wait_queue_head_t write_wait;
	wait_queue_head_t read_wait;
	struct work_struct hangup_work;
	void *disc_data;
	void *driver_data;
	spinlock_t files_lock;
	struct list_head tty_files;

	int closing;
	unsigned char *write_buf;
	int write_cnt;
	struct work_struct SAK_work;
	struct tty_port *port;
};

/* One open file of a terminal (the file's private data). */
struct tty_file_private {
	struct tty_struct *tty;
	struct file *file;
	struct list_head list;
};

KOVRA_BEGIN_DECLS
extern struct mutex tty_mutex;
extern struct list_head tty_drivers;
extern struct class_ *tty_class;
extern const struct file_operations tty_fops;
extern const struct file_operations console_fops;
extern const struct file_operations hung_up_tty_fops;

/* Objects, drivers and boot. */
struct tty_struct *alloc_tty_struct(struct tty_driver *driver, int idx);
int tty_standard_install(struct tty_driver *driver, struct tty_struct *tty);
void tty_init_termios(struct tty_struct *tty);
void tty_kref_put(struct tty_struct *tty);
const char *tty_name(const struct tty_struct *tty);
const char *tty_driver_name(const struct tty_struct *tty);
dev_t tty_devnum(struct tty_struct *tty);
int tty_put_char(struct tty_struct *tty, unsigned char ch);
int tty_paranoia_check(struct tty_struct *tty, struct inode *inode, const char *routine);
ssize_t tty_line_name(struct tty_driver *driver, int index, char *p);
void tty_default_fops(struct file_operations *fops);
void tty_lock(struct tty_struct *tty) __acquires(tty->legacy_mutex);
int tty_lock_interruptible(struct tty_struct *tty) __cond_acquires(0, tty->legacy_mutex);
void tty_unlock(struct tty_struct *tty) __releases(tty->legacy_mutex);
void tty_lock_slave(struct tty_struct *tty);
void tty_unlock_slave(struct tty_struct *tty);
void tty_set_lock_subclass(struct tty_struct *tty);
int tty_init(void);
void console_sysfs_notify(void);

/* Open, release, hang-up and SAK. */
int tty_open(struct inode *inode, struct file *filp);
int tty_release(struct inode *inode, struct file *filp);
struct tty_struct *tty_init_dev(struct tty_driver *driver, int idx);
int tty_reopen(struct tty_struct *tty);
void release_tty(struct tty_struct *tty, int idx);
int check_tty_count(struct tty_struct *tty, const char *routine);
int tty_alloc_file(struct file *file);
void tty_add_file(struct tty_struct *tty, struct file *file);
void tty_free_file(struct file *file);
void tty_hangup(struct tty_struct *tty);
void tty_vhangup(struct tty_struct *tty);
void tty_vhangup_self(void);
void __tty_hangup(struct tty_struct *tty, int exit_session);
int tty_hung_up_p(struct file *filp);
void do_SAK(struct tty_struct *tty);
void __do_SAK(struct tty_struct *tty);
int __tty_fasync(int fd, struct file *filp, int on);
int tty_fasync(int fd, struct file *filp, int on);

/* Controlling terminal and job control. */
void __proc_set_tty(struct tty_struct *tty);
void proc_clear_tty(struct task_struct *p);
void session_clear_tty(struct pid *session);
struct tty_struct *get_current_tty(void);
struct pid *tty_get_pgrp(struct tty_struct *tty);
void disassociate_ctty(int on_exit);
void no_tty(void);
int tty_check_change(struct tty_struct *tty);
int __tty_check_change(struct tty_struct *tty, int sig);
/* The open's automatic acquisition: a session leader without a
 * controlling terminal that opens a free terminal for reading gets it. */
void tty_open_proc_set_tty(struct tty_struct *tty);
/* The hang-up's signals to the session; returns the number of
 * controlling-terminal links cleared (each held a terminal reference). */
int tty_signal_session_leader(struct tty_struct *tty, int exit_session);
/* TIOCSCTTY, TIOCNOTTY, TIOCGPGRP, TIOCSPGRP and TIOCGSID;
 * ENOIOCTLCMD for every other command. */
long tty_jobctrl_ioctl(struct tty_struct *tty, struct tty_struct *real_tty,
		       struct file *file, unsigned int cmd, unsigned long arg);

/* Input auditing: a byte inserted with TIOCSTI. */
void tty_audit_tiocsti(struct tty_struct *tty, char ch);
/* ... and what a reader took, and the end of a line it read. */
void tty_audit_add_data(struct tty_struct *tty, const void *data, size_t size);
void tty_audit_push(void);

/* File operations and services. */
struct tty_struct *file_tty(struct file *file);
ssize_t tty_read(struct file *file, char __user *buf, size_t count, loff_t *ppos);
ssize_t tty_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos);
ssize_t redirected_tty_write(struct file *file, const char __user *buf, size_t count,
			     loff_t *ppos);
unsigned int tty_poll(struct file *filp, struct poll_table_struct *wait);
long tty_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
long tty_compat_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int tty_write_lock(struct tty_struct *tty, int ndelay) __cond_acquires(0, tty->atomic_write_lock);
void tty_write_unlock(struct tty_struct *tty) __releases(tty->atomic_write_lock);
void stop_tty(struct tty_struct *tty);
void __stop_tty(struct tty_struct *tty);
void start_tty(struct tty_struct *tty);
void __start_tty(struct tty_struct *tty);
void tty_wakeup(struct tty_struct *tty);
int tty_send_xchar(struct tty_struct *tty, char ch);
void tty_write_message(struct tty_struct *tty, char *msg);
int send_break(struct tty_struct *tty, unsigned int duration);
int tty_do_resize(struct tty_struct *tty, struct winsize *ws);

/* Settings, speeds, flow control and mode ioctls. */
void tty_encode_baud_rate(struct tty_struct *tty, speed_t ibaud, speed_t obaud);
speed_t tty_get_baud_rate(struct tty_struct *tty);
int tty_chars_in_buffer(struct tty_struct *tty);
int tty_write_room(struct tty_struct *tty);
void tty_driver_flush_buffer(struct tty_struct *tty);
int tty_set_termios(struct tty_struct *tty, struct ktermios *kt);
void tty_wait_until_sent(struct tty_struct *tty, long timeout);
void tty_throttle(struct tty_struct *tty);
void tty_unthrottle(struct tty_struct *tty);
int tty_throttle_safe(struct tty_struct *tty);
int tty_unthrottle_safe(struct tty_struct *tty);
int tty_change_softcar(struct tty_struct *tty, int arg);
int tty_perform_flush(struct tty_struct *tty, unsigned long arg);
/* The same from inside a discipline's ioctl, whose reference is held. */
int __tty_perform_flush(struct tty_struct *tty, unsigned long arg);
int tty_mode_ioctl(struct tty_struct *tty, struct file *file, unsigned int cmd,
		   unsigned long arg);
int n_tty_ioctl_helper(struct tty_struct *tty, struct file *file, unsigned int cmd,
		       unsigned long arg);
long n_tty_compat_ioctl_helper(struct tty_struct *tty, struct file *file, unsigned int cmd,
			       unsigned long arg);

/* The writer side of a terminal's discipline semaphore: tty_ldisc_lock
 * returns 0 with it held or -EBUSY when the time ran out;
 * tty_ldisc_lock_wait has no time limit and always takes it (the wait is
 * uninterruptible). */
int tty_ldisc_lock(struct tty_struct *tty, unsigned long timeout)
	__cond_acquires(0, tty->ldisc_sem);
void tty_ldisc_lock_wait(struct tty_struct *tty) __acquires(tty->ldisc_sem);
void tty_ldisc_unlock(struct tty_struct *tty) __releases(tty->ldisc_sem);

/* The built-in discipline. */
/* N_TTY's output processing of one byte (bytes written, or -1 without
 * room), and a copy of its operations for disciplines that reuse them. */
int do_output_char(unsigned char c, struct tty_struct *tty, int space);
void n_tty_inherit_ops(struct tty_ldisc_ops *ops);
void n_tty_init(void);
KOVRA_END_DECLS

static inline struct tty_struct *tty_kref_get(struct tty_struct *tty)
{
	if (tty)
		kref_get(&tty->kref);
	return tty;
}

static inline bool tty_io_error(struct tty_struct *tty)
{
	return test_bit(TTYF_IO_ERROR, &tty->flags);
}

static inline bool tty_throttled(struct tty_struct *tty)
{
	return test_bit(TTYF_THROTTLED, &tty->flags);
}

/* Settings shorthands, as drivers and disciplines test them. */
#define C_BAUD(tty)	((tty)->termios.c_cflag & CBAUD)
#define C_CLOCAL(tty)	((tty)->termios.c_cflag & CLOCAL)
#define C_HUPCL(tty)	((tty)->termios.c_cflag & HUPCL)
#define C_CRTSCTS(tty)	((tty)->termios.c_cflag & CRTSCTS)
#define C_CREAD(tty)	((tty)->termios.c_cflag & CREAD)
#define I_IXON(tty)	((tty)->termios.c_iflag & IXON)
#define I_IXOFF(tty)	((tty)->termios.c_iflag & IXOFF)
#define L_ICANON(tty)	((tty)->termios.c_lflag & ICANON)
#define L_ECHO(tty)	((tty)->termios.c_lflag & ECHO)
#define L_ISIG(tty)	((tty)->termios.c_lflag & ISIG)
#define L_TOSTOP(tty)	((tty)->termios.c_lflag & TOSTOP)
#define O_OPOST(tty)	((tty)->termios.c_oflag & OPOST)
#define START_CHAR(tty)	((tty)->termios.c_cc[VSTART])
#define STOP_CHAR(tty)	((tty)->termios.c_cc[VSTOP])

#endif
