/* Dynamic POSIX clocks: a driver's clock offered as a character device,
 * whose open files name the clock to the clock and timer calls. */
#ifndef KOVRA_POSIX_CLOCK_H
#define KOVRA_POSIX_CLOCK_H

#include <kovra/types.h>
#include <kovra/cdev.h>
#include <kovra/kref.h>
#include <kovra/rwsem.h>
#include <kovra/hrtimer.h>

struct file;
struct module;
struct timex;
struct timespec;
struct itimerspec;
struct k_itimer;
struct k_clock;
struct vm_area_struct;
struct poll_table_struct;
struct posix_clock;

/* The driver's operations; a null slot is unsupported. */
struct posix_clock_operations {
	struct module *owner;
	int (*clock_adjtime)(struct posix_clock *pc, struct timex *tx);
	int (*clock_gettime)(struct posix_clock *pc, struct timespec *ts);
	int (*clock_getres)(struct posix_clock *pc, struct timespec *ts);
	int (*clock_settime)(struct posix_clock *pc, const struct timespec *ts);
	int (*timer_create)(struct posix_clock *pc, struct k_itimer *kit);
	int (*timer_delete)(struct posix_clock *pc, struct k_itimer *kit);
	void (*timer_gettime)(struct posix_clock *pc, struct k_itimer *kit, struct itimerspec *tsp);
	int (*timer_settime)(struct posix_clock *pc, struct k_itimer *kit, int flags,
			     struct itimerspec *tsp, struct itimerspec *old);
	int (*fasync)(struct posix_clock *pc, int fd, struct file *file, int on);
	long (*ioctl)(struct posix_clock *pc, unsigned int cmd, unsigned long arg);
	int (*mmap)(struct posix_clock *pc, struct vm_area_struct *vma);
	int (*open)(struct posix_clock *pc, unsigned int f_mode);	/* FMODE_* */
	unsigned int (*poll)(struct posix_clock *pc, struct file *file,
			     struct poll_table_struct *wait);
	int (*release)(struct posix_clock *pc);
	ssize_t (*read)(struct posix_clock *pc, unsigned int flags, char __user *buf, size_t cnt);
};

/* Embedded by the driver in its own record, which must stay allocated
 * until release is called. */
struct posix_clock {
	struct posix_clock_operations ops;
	struct cdev cdev;
	struct kref kref;
	struct rw_semaphore rwsem;
	bool zombie;
	void (*release)(struct posix_clock *clk);
};

KOVRA_BEGIN_DECLS
/* The k_clock every CLOCKFD id reaches. */
extern struct k_clock clock_posix_dynamic;

[[nodiscard]] int posix_clock_register(struct posix_clock *clk, dev_t devid);
/* From here on every operation on the clock fails with -ENODEV; clk->release
 * runs when the last open file is closed. */
void posix_clock_unregister(struct posix_clock *clk);
KOVRA_END_DECLS

/* The clock id an open clock file stands for, and back. */
static inline clockid_t fd_to_clockid(int fd)
{
	return (clockid_t)((~(unsigned int)fd << 3) | 3);
}

static inline int clockid_to_fd(clockid_t clk)
{
	return ~(clk >> 3);
}

#endif
