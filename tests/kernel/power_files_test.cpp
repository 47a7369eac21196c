/* Self-tests of the power/ files that no device of the image shows: the
 * wake-up statistics of an active source, the QoS files of the user
 * requests, and a device without runtime callbacks.  A fixture device is
 * read and written through the system calls on a mounted sysfs. */
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/pm_qos.h>
#include <kovra/pm_runtime.h>
#include <kovra/pm_wakeup.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include "kt_sysfs_mount.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define KPF_SYS "/kst_pwr_sys"

/* The values the fixture's latency-tolerance hook was given. */
static s32 kpf_tolerance;
static int kpf_tolerance_calls;

static void kpf_set_tolerance(struct device *dev, s32 value)
{
	kpf_tolerance = value;
	kpf_tolerance_calls++;
}

static void kpf_release(struct device *dev)
{
	kfree(dev);
}

/* A registered device named name; capable of waking the system and with a
 * tolerance hook when full, without runtime callbacks otherwise. */
static struct device *kpf_add(const char *name, bool full)
{
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (!dev)
		return nullptr;
	device_initialize(dev);
	dev->release = kpf_release;
	if (full) {
		dev->power.set_latency_tolerance = kpf_set_tolerance;
		device_set_wakeup_capable(dev, true);
	} else {
		pm_runtime_no_callbacks(dev);
	}
	if (dev_set_name(dev, "%s", name) || device_add(dev)) {
		put_device(dev);
		return nullptr;
	}
	return dev;
}

struct kpf_ctx {
	struct kselftest_ctx *ctx;
	const char *dev;	/* the device's directory name */
};

static void kpf_path(char *path, size_t size, const struct kpf_ctx *k, const char *file)
{
	snprintf(path, size, KPF_SYS "/devices/%s/power/%s", k->dev, file);
}

/* The file reads want; a null want: the file does not exist. */
static void kpf_reads(const struct kpf_ctx *k, const char *file, const char *want, int line)
{
	char path[128], buf[64];
	long n;

	kpf_path(path, sizeof(path), k, file);
	n = kt_sysfs_read(path, buf, sizeof(buf));
	if (want)
		kselftest_checkf(k->ctx, n >= 0 && !strcmp(buf, want), __FILE__, line,
				 "%s reads %ld '%s', not '%s'", file, n, n >= 0 ? buf : "", want);
	else
		kselftest_checkf(k->ctx, n == -ENOENT, __FILE__, line, "%s exists (%ld)", file, n);
}

/* Writing text to the file gives want (a byte count or -errno). */
static void kpf_writes(const struct kpf_ctx *k, const char *file, const char *text, long want,
		       int line)
{
	char path[128];
	long n;

	kpf_path(path, sizeof(path), k, file);
	n = kt_sysfs_write(path, text);
	kselftest_checkf(k->ctx, n == want, __FILE__, line, "%s <- '%s': %ld, not %ld", file, text,
			 n, want);
}

#define KPF_READS(file, want) kpf_reads(&k, file, want, __LINE__)
#define KPF_WRITES(file, text, want) kpf_writes(&k, file, text, want, __LINE__)

/* One write and what the file reads afterwards. */
struct kpf_write {
	const char *text;
	long ret;
	const char *after;
};

static void kpf_write_table(const struct kpf_ctx *k, const char *file,
			    const struct kpf_write *rows, size_t n, int line)
{
	for (size_t i = 0; i < n; i++) {
		kpf_writes(k, file, rows[i].text, rows[i].ret, line);
		kpf_reads(k, file, rows[i].after, line);
	}
}

#define KPF_WRITE_TABLE(file, rows) kpf_write_table(&k, file, rows, ARRAY_SIZE(rows), __LINE__)

static void kpf_wakeup(struct kselftest_ctx *__kst_ctx, struct device *dev)
{
	static const char *const stats[] = {
		"wakeup_count", "wakeup_active_count", "wakeup_abort_count",
		"wakeup_expire_count", "wakeup_active", "wakeup_total_time_ms",
		"wakeup_max_time_ms", "wakeup_last_time_ms",
	};
	struct kpf_ctx k = { __kst_ctx, "kst_pwr" };

	/* Capable, but no source yet: the statistics are empty lines. */
	KPF_READS("wakeup", "disabled\n");
	for (const char *f : stats)
		KPF_READS(f, "\n");
	KPF_WRITES("wakeup", "enabled\n", 8);
	KPF_READS("wakeup", "enabled\n");
	KT_EXPECT(device_may_wakeup(dev));
	KPF_READS("wakeup_count", "0\n");

	pm_wakeup_event(dev, 0);
	pm_stay_awake(dev);
	KPF_READS("wakeup_count", "2\n");
	KPF_READS("wakeup_active_count", "2\n");
	KPF_READS("wakeup_active", "1\n");
	KPF_READS("wakeup_expire_count", "0\n");
	KPF_READS("wakeup_abort_count", "0\n");
	pm_relax(dev);
	KPF_READS("wakeup_active", "0\n");

	KPF_WRITES("wakeup", "enable", -EINVAL);
	KPF_WRITES("wakeup", "enabled\nx", 9);
	KPF_WRITES("wakeup", "disabled", 8);
	KPF_READS("wakeup", "disabled\n");
	KPF_READS("wakeup_count", "\n");
	KT_EXPECT(!dev->power.wakeup);

	/* The group follows the capability. */
	device_set_wakeup_capable(dev, false);
	KPF_READS("wakeup", nullptr);
	KPF_READS("wakeup_last_time_ms", nullptr);
	device_set_wakeup_capable(dev, true);
	KPF_READS("wakeup", "disabled\n");
}

static void kpf_qos(struct kselftest_ctx *__kst_ctx, struct device *dev)
{
	static const struct kpf_write tolerance[] = {
		{ "any", 3, "any\n" },
		{ "0x20", 4, "32\n" },
		{ "maybe", -EINVAL, "32\n" },
		{ "auto\n\n", -EINVAL, "32\n" },
		{ "auto\n", 5, "auto\n" },
		/* Without a user request a negative value has nothing to
		 * remove. */
		{ "-5", -EINVAL, "auto\n" },
		{ "10", 2, "10\n" },
		{ "-1", 2, "auto\n" },
		{ "any\n", 4, "any\n" },
		{ "auto", 4, "auto\n" },
	};
	static const struct kpf_write latency[] = {
		{ "0x10", 4, "16\n" },
		{ "-1", -EINVAL, "16\n" },
		{ "n/a", -EINVAL, "16\n" },
		{ "0", 1, "0\n" },
		{ "010", 3, "8\n" },
		{ "2147483648", -EINVAL, "8\n" },
	};
	static const struct kpf_write no_power_off[] = {
		{ "2", -EINVAL, "1\n" },
		{ "0", 1, "0\n" },
		{ "0x1\n", 4, "1\n" },
	};
	struct kpf_ctx k = { __kst_ctx, "kst_pwr" };

	/* The hook's group comes with the device. */
	KPF_READS("pm_qos_latency_tolerance_us", "auto\n");
	kpf_tolerance_calls = 0;
	KPF_WRITE_TABLE("pm_qos_latency_tolerance_us", tolerance);
	KT_EXPECT_EQ(kpf_tolerance_calls, 7);
	/* The last change removed the request: no constraint. */
	KT_EXPECT_EQ(kpf_tolerance, -1);

	KPF_READS("pm_qos_resume_latency_us", nullptr);
	KT_EXPECT_EQ(dev_pm_qos_expose_latency_limit(dev, 100), 0);
	KPF_READS("pm_qos_resume_latency_us", "100\n");
	KT_EXPECT_EQ(dev_pm_qos_read_value(dev), 100);
	KPF_WRITE_TABLE("pm_qos_resume_latency_us", latency);
	KT_EXPECT_EQ(dev_pm_qos_read_value(dev), 8);
	KT_EXPECT_EQ(dev_pm_qos_expose_latency_limit(dev, 5), -EEXIST);
	KT_EXPECT_EQ(dev_pm_qos_read_value(dev), 8);
	dev_pm_qos_hide_latency_limit(dev);
	KPF_READS("pm_qos_resume_latency_us", nullptr);
	KT_EXPECT_EQ(dev_pm_qos_read_value(dev), 0);

	KPF_READS("pm_qos_no_power_off", nullptr);
	KT_EXPECT_EQ(dev_pm_qos_expose_flags(dev, PM_QOS_DEV_NO_POWER_OFF), 0);
	KPF_READS("pm_qos_no_power_off", "1\n");
	KPF_READS("pm_qos_remote_wakeup", "0\n");
	KPF_WRITE_TABLE("pm_qos_no_power_off", no_power_off);
	KPF_WRITES("pm_qos_remote_wakeup", "1", 1);
	KT_EXPECT_EQ(dev_pm_qos_flags(dev, PM_QOS_DEV_NO_POWER_OFF | PM_QOS_DEV_REMOTE_WAKEUP),
		     PM_QOS_FLAGS_ALL);
	dev_pm_qos_hide_flags(dev);
	KPF_READS("pm_qos_remote_wakeup", nullptr);
	KT_EXPECT_EQ(dev_pm_qos_flags(dev, PM_QOS_DEV_NO_POWER_OFF), PM_QOS_FLAGS_UNDEFINED);

	dev_pm_qos_hide_latency_tolerance(dev);
	KPF_READS("pm_qos_latency_tolerance_us", nullptr);
	KT_EXPECT_EQ(dev_pm_qos_expose_latency_tolerance(dev), 0);
	KPF_READS("pm_qos_latency_tolerance_us", "auto\n");
}

KST_IN_TASK(power_files_of_wakeup_qos_and_callbackless_devices)
{
	struct device *full = kpf_add("kst_pwr", true);
	struct device *bare = kpf_add("kst_pwr_bare", false);
	struct kt_sysfs_mount m;

	if (KT_EXPECT(full && bare) && kt_sysfs_mount_enter(__kst_ctx, &m, KPF_SYS)) {
		struct kpf_ctx k = { __kst_ctx, "kst_pwr_bare" };

		/* No runtime callbacks: no control, but the status. */
		KPF_READS("control", nullptr);
		KPF_READS("autosuspend_delay_ms", nullptr);
		KPF_READS("runtime_status", "unsupported\n");
		KPF_READS("wakeup", nullptr);
		KPF_READS("pm_qos_latency_tolerance_us", nullptr);

		kpf_wakeup(__kst_ctx, full);
		kpf_qos(__kst_ctx, full);

		/* Dropping the callbacks later takes the runtime files away. */
		k.dev = "kst_pwr";
		KPF_READS("control", "auto\n");
		pm_runtime_no_callbacks(full);
		KPF_READS("control", nullptr);
		KPF_READS("runtime_active_time", nullptr);
		KPF_READS("runtime_status", "unsupported\n");
		kt_sysfs_mount_leave(__kst_ctx, &m);
	}
	if (full)
		device_unregister(full);
	if (bare)
		device_unregister(bare);
}

KOVRA_END_DECLS
