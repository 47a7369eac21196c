/* Self-tests of dynamic POSIX clocks and of the alarm clocks.  A fake
 * driver clock is registered as a character device on a fresh ramfs; its
 * node is opened and the descriptor used as a clock id through the clock
 * calls, before and after the driver goes away. */
#include <kovra/kselftest.h>
#include <kovra/alarmtimer.h>
#include <kovra/cdev.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kdev_t.h>
#include <kovra/kernel.h>
#include <kovra/ktime.h>
#include <kovra/namei.h>
#include <kovra/posix-clock.h>
#include <kovra/posix-timers.h>
#include <kovra/read_write.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/task_work.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/poll.h>
#include <asm/processor.h>
#include <asm/apic.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"

KOVRA_BEGIN_DECLS

namespace {

struct fake_clock {
	struct posix_clock clk;
	struct timespec now;
	int sets;
	int released;
};

fake_clock kst_fake;

int fake_gettime(struct posix_clock *pc, struct timespec *ts)
{
	*ts = container_of(pc, struct fake_clock, clk)->now;
	return 0;
}

int fake_settime(struct posix_clock *pc, const struct timespec *ts)
{
	struct fake_clock *f = container_of(pc, struct fake_clock, clk);

	f->now = *ts;
	f->sets++;
	return 0;
}

void fake_release(struct posix_clock *pc)
{
	container_of(pc, struct fake_clock, clk)->released++;
}

int kst_open(const char *name, int flags)
{
	return (int)SyS_open(kt_user(name), flags, 0);
}

} // namespace

/* A read-only descriptor reads the clock but may not set it; a writable
 * one sets it; an ordinary file is no clock; once the driver unregisters,
 * the calls fail with ENODEV and poll reports POLLERR, and the driver's
 * record is released when the last file closes. */
KST_IN_TASK(posix_clock_dynamic_clock_files)
{
	struct vfx_ramfs env;
	struct timespec ts;
	dev_t devt;
	int ro, rw, plain;

	if (!KT_EXPECT(vfx_ramfs_enter(&env)))
		return;
	if (!KT_EXPECT_EQ(alloc_chrdev_region(&devt, 0, 1, "kst_ptp"), 0))
		goto out;

	memset(&kst_fake, 0, sizeof(kst_fake));
	kst_fake.now.tv_sec = 77;
	kst_fake.now.tv_nsec = 5;
	kst_fake.clk.ops.clock_gettime = fake_gettime;
	kst_fake.clk.ops.clock_settime = fake_settime;
	kst_fake.clk.release = fake_release;
	if (!KT_EXPECT_EQ(posix_clock_register(&kst_fake.clk, devt), 0))
		goto out_region;
	KT_EXPECT_EQ(sys_mknodat(AT_FDCWD, kt_user("ptp"), S_IFCHR | 0600, new_encode_dev(devt)), 0);
	KT_EXPECT_EQ(sys_mknodat(AT_FDCWD, kt_user("plain"), S_IFREG | 0600, 0), 0);

	ro = kst_open("ptp", O_RDONLY);
	rw = kst_open("ptp", O_RDWR);
	plain = kst_open("plain", O_RDWR);
	if (!KT_EXPECT(ro >= 0 && rw >= 0 && plain >= 0))
		goto out_clock;

	{
		struct timespec set = { 1000, 42 };
		struct timespec __user *uts = (struct timespec __user *)&ts;
		const struct timespec __user *uset = (const struct timespec __user *)&set;

		KT_EXPECT_EQ(sys_clock_gettime(fd_to_clockid(ro), uts), 0);
		KT_EXPECT(ts.tv_sec == 77 && ts.tv_nsec == 5);
		KT_EXPECT_EQ(sys_clock_settime(fd_to_clockid(ro), uset), -EACCES);
		KT_EXPECT_EQ(kst_fake.sets, 0);
		KT_EXPECT_EQ(sys_clock_settime(fd_to_clockid(rw), uset), 0);
		KT_EXPECT_EQ(kst_fake.sets, 1);
		KT_EXPECT_EQ(sys_clock_gettime(fd_to_clockid(ro), uts), 0);
		KT_EXPECT(ts.tv_sec == 1000 && ts.tv_nsec == 42);
		/* The driver has no resolution, adjustment or sleep. */
		KT_EXPECT_EQ(sys_clock_getres(fd_to_clockid(ro), uts), -EOPNOTSUPP);
		KT_EXPECT_EQ(sys_clock_nanosleep(fd_to_clockid(ro), 0, uset, nullptr), -EOPNOTSUPP);
		/* Not a clock file, and no file at all. */
		KT_EXPECT_EQ(sys_clock_gettime(fd_to_clockid(plain), uts), -EINVAL);
		KT_EXPECT_EQ(sys_clock_gettime(fd_to_clockid(900), uts), -EINVAL);
		/* No read operation in the driver. */
		char c;
		KT_EXPECT_EQ(sys_read((unsigned int)ro, (char __user *)&c, 1), -EINVAL);
	}

	posix_clock_unregister(&kst_fake.clk);
	KT_EXPECT_EQ(kst_fake.released, 0);
	{
		struct timespec __user *uts = (struct timespec __user *)&ts;
		struct file *f = fget((unsigned int)ro);
		char c;

		KT_EXPECT_EQ(sys_clock_gettime(fd_to_clockid(ro), uts), -ENODEV);
		KT_EXPECT_EQ(sys_read((unsigned int)ro, (char __user *)&c, 1), -ENODEV);
		if (KT_EXPECT(f != nullptr)) {
			KT_EXPECT_EQ(f->f_op->poll(f, nullptr), (unsigned int)POLLERR);
			fput(f);
		}
		/* A new open of the node finds no device. */
		KT_EXPECT(kst_open("ptp", O_RDONLY) < 0);
	}
	/* The last reference to a file goes at the task's next return to
	 * user mode, or from a work item: run both here. */
	KT_EXPECT_EQ(SyS_close((unsigned int)ro), 0);
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(kst_fake.released, 0);
	KT_EXPECT_EQ(SyS_close((unsigned int)rw), 0);
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(kst_fake.released, 1);
	SyS_close((unsigned int)plain);
	unregister_chrdev_region(devt, 1);
	vfx_ramfs_leave(&env);
	return;

out_clock:
	posix_clock_unregister(&kst_fake.clk);
out_region:
	unregister_chrdev_region(devt, 1);
out:
	vfx_ramfs_leave(&env);
}

/* Without a wake-capable RTC the alarm clocks refuse everything: the
 * reads with EINVAL, timers and sleeps with the kernel-internal 524. */
KST_IN_TASK(alarm_clocks_without_rtc)
{
	struct vfx_ramfs env;
	struct timespec ts = { 0, 1000 };
	timer_t id;

	if (!KT_EXPECT(vfx_ramfs_enter(&env)))
		return;
	KT_EXPECT(alarmtimer_get_rtcdev() == nullptr);
	static const clockid_t alarm_clocks[] = { CLOCK_REALTIME_ALARM, CLOCK_BOOTTIME_ALARM };

	for (clockid_t clk : alarm_clocks) {
		KT_EXPECT_EQ(sys_clock_getres(clk, (struct timespec __user *)&ts), -EINVAL);
		KT_EXPECT_EQ(sys_clock_gettime(clk, (struct timespec __user *)&ts), -EINVAL);
		KT_EXPECT_EQ(sys_timer_create(clk, nullptr, (timer_t __user *)&id), -ENOTSUPP);
		ts.tv_sec = 0;
		ts.tv_nsec = 1000;
		KT_EXPECT_EQ(sys_clock_nanosleep(clk, 0, (const struct timespec __user *)&ts, nullptr),
			     -ENOTSUPP);
	}
	KT_EXPECT_EQ(ENOTSUPP, 524);
	/* Suspend is never held up by alarms that cannot be programmed. */
	KT_EXPECT_EQ(alarmtimer_suspend(nullptr), 0);
	KT_EXPECT_EQ(alarmtimer_resume(nullptr), 0);
	vfx_ramfs_leave(&env);
}

namespace {

int kst_alarm_fired;

enum alarmtimer_restart kst_alarm_fn(struct alarm *a, ktime_t now)
{
	__atomic_fetch_add(&kst_alarm_fired, 1, __ATOMIC_SEQ_CST);
	return ALARMTIMER_NORESTART;
}

} // namespace

/* The kernel's alarm API fires a relative alarm on its base clock, and
 * forwarding counts whole intervals past now. */
KST_IN_TASK(alarm_kernel_api)
{
	static const struct {
		ktime_t expires, now, interval;
		u64 overruns;
		ktime_t new_expires;
	} fwd[] = {
		{ 100, 50, 10, 0, 100 },	/* not yet due */
		{ 100, 100, 10, 1, 110 },	/* due exactly: one interval */
		{ 100, 105, 10, 1, 110 },	/* less than an interval late */
		{ 100, 130, 10, 4, 140 },	/* a whole number late: one more */
		{ 100, 135, 10, 4, 140 },
	};
	struct alarm a;

	for (const auto &f : fwd) {
		alarm_init(&a, ALARM_BOOTTIME, nullptr);
		a.node.expires = f.expires;
		KT_EXPECT_EQ(alarm_forward(&a, f.now, f.interval), f.overruns);
		KT_EXPECT_EQ(a.node.expires, f.new_expires);
	}

	kst_alarm_fired = 0;
	alarm_init(&a, ALARM_REALTIME, kst_alarm_fn);
	alarm_start_relative(&a, 2000000);
	KT_EXPECT(alarm_expires_remaining(&a) <= 2000000);
	for (long i = 0; i < 2000000000L && !__atomic_load_n(&kst_alarm_fired, __ATOMIC_SEQ_CST); i++)
		cpu_relax();
	KT_EXPECT_EQ(kst_alarm_fired, 1);
	KT_EXPECT_EQ(a.state, ALARMTIMER_STATE_INACTIVE);

	/* A cancelled alarm never fires. */
	alarm_start_relative(&a, 1000000000);
	KT_EXPECT_EQ(alarm_cancel(&a), 1);
	KT_EXPECT_EQ(alarm_try_to_cancel(&a), 0);
	KT_EXPECT_EQ(kst_alarm_fired, 1);
}

KOVRA_END_DECLS
