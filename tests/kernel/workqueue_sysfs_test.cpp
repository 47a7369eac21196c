/* Self-tests of workqueues on the "workqueue" bus: the files of a bound
 * and of an unbound workqueue read and written through sysfs (max_active,
 * nice, cpumask, numa and pool_ids), the values they refuse, the bus's
 * own cpumask of unbound work, and the device leaving with its
 * workqueue. */
#include <kovra/kernel.h>
#include <kovra/workqueue.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/kselftest.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include "kt_sysfs_mount.h"
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

#define KWS_SYS "/kt_wq_sys"
#define KWS_DEV KWS_SYS "/bus/workqueue/devices/"

namespace {

/* Reads dev's file; true when it reads want (null: when it is absent). */
bool kws_reads(struct kselftest_ctx *__kst_ctx, const char *dev, const char *file,
	       const char *want)
{
	char path[128], buf[256];
	long n;

	snprintf(path, sizeof(path), KWS_DEV "%s/%s", dev, file);
	n = kt_sysfs_read(path, buf, sizeof(buf));
	if (!want)
		return KT_EXPECT_EQ(n, (long)-ENOENT);
	return KT_EXPECT(n >= 0) && KT_EXPECT_STREQ(buf, want);
}

long kws_write(const char *dev, const char *file, const char *text)
{
	char path[128];

	snprintf(path, sizeof(path), KWS_DEV "%s/%s", dev, file);
	return kt_sysfs_write(path, text);
}

} // namespace

KST_IN_TASK(workqueue_sysfs_files_of_bound_and_unbound_workqueues)
{
	struct workqueue_struct *bound = alloc_workqueue("kws_bound", WQ_SYSFS, 0);
	struct workqueue_struct *unbound = alloc_workqueue("kws_unbound", WQ_SYSFS | WQ_UNBOUND, 0);
	struct workqueue_struct *twin = alloc_workqueue("kws_twin", WQ_SYSFS | WQ_UNBOUND, 0);
	char all[160], one[160], ids[64], ids2[64];
	struct kt_sysfs_mount m;

	if (!KT_EXPECT(bound && unbound && twin) || !kt_sysfs_mount_enter(__kst_ctx, &m, KWS_SYS))
		goto out;

	/* Every CPU id is a bit of the hexadecimal mask. */
	snprintf(all, sizeof(all), "%*pb\n", nr_cpu_ids, cpumask_bits(cpu_possible_mask));
	snprintf(one, sizeof(one), "%*pb\n", nr_cpu_ids, cpumask_bits(cpumask_of(0)));

	kws_reads(__kst_ctx, "kws_bound", "per_cpu", "1\n");
	kws_reads(__kst_ctx, "kws_bound", "max_active", "256\n");
	kws_reads(__kst_ctx, "kws_bound", "nice", nullptr);
	kws_reads(__kst_ctx, "kws_bound", "cpumask", nullptr);
	KT_EXPECT_EQ(kws_write("kws_bound", "max_active", "16\n"), 3L);
	kws_reads(__kst_ctx, "kws_bound", "max_active", "16\n");
	KT_EXPECT_EQ(kws_write("kws_bound", "max_active", "0"), (long)-EINVAL);
	KT_EXPECT_EQ(kws_write("kws_bound", "max_active", "x"), (long)-EINVAL);
	kws_reads(__kst_ctx, "kws_bound", "max_active", "16\n");

	kws_reads(__kst_ctx, "kws_unbound", "per_cpu", "0\n");
	kws_reads(__kst_ctx, "kws_unbound", "nice", "0\n");
	kws_reads(__kst_ctx, "kws_unbound", "numa", "1\n");
	kws_reads(__kst_ctx, "kws_unbound", "cpumask", all);

	/* Equal attributes share one pool; a change gets another. */
	if (KT_EXPECT(kt_sysfs_read(KWS_DEV "kws_unbound/pool_ids", ids, sizeof(ids)) > 0) &&
	    KT_EXPECT(kt_sysfs_read(KWS_DEV "kws_twin/pool_ids", ids2, sizeof(ids2)) > 0)) {
		KT_EXPECT(!strncmp(ids, "0:", 2));
		KT_EXPECT_STREQ(ids, ids2);
	}
	KT_EXPECT_EQ(kws_write("kws_unbound", "nice", "-5"), 2L);
	kws_reads(__kst_ctx, "kws_unbound", "nice", "-5\n");
	if (KT_EXPECT(kt_sysfs_read(KWS_DEV "kws_unbound/pool_ids", ids, sizeof(ids)) > 0))
		KT_EXPECT(strcmp(ids, ids2) != 0);
	KT_EXPECT_EQ(kws_write("kws_unbound", "nice", "20"), (long)-EINVAL);
	KT_EXPECT_EQ(kws_write("kws_unbound", "nice", "-21"), (long)-EINVAL);
	kws_reads(__kst_ctx, "kws_unbound", "nice", "-5\n");

	KT_EXPECT_EQ(kws_write("kws_unbound", "cpumask", "1\n"), 2L);
	kws_reads(__kst_ctx, "kws_unbound", "cpumask", one);
	KT_EXPECT_EQ(kws_write("kws_unbound", "cpumask", "zz"), (long)-EINVAL);
	kws_reads(__kst_ctx, "kws_unbound", "cpumask", one);

	KT_EXPECT_EQ(kws_write("kws_unbound", "numa", "0"), 1L);
	kws_reads(__kst_ctx, "kws_unbound", "numa", "0\n");
	KT_EXPECT_EQ(kws_write("kws_unbound", "numa", "7"), 1L);
	kws_reads(__kst_ctx, "kws_unbound", "numa", "1\n");
	KT_EXPECT_EQ(kws_write("kws_unbound", "numa", "on"), (long)-EINVAL);

	/* The mask of all unbound work: only impossible CPUs are refused
	 * and change nothing. */
	KT_EXPECT_EQ(kt_sysfs_read(KWS_SYS "/devices/virtual/workqueue/cpumask", ids, sizeof(ids)),
		     (long)strlen(all));
	KT_EXPECT_STREQ(ids, all);
	snprintf(ids2, sizeof(ids2), "%x,00000000,00000000,00000000,00000000,00000000,00000000,"
		 "00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000,00000000\n",
		 0x80000000u);
	KT_EXPECT_EQ(kt_sysfs_write(KWS_SYS "/devices/virtual/workqueue/cpumask", ids2),
		     (long)-EINVAL);
	KT_EXPECT_EQ(kt_sysfs_write(KWS_SYS "/devices/virtual/workqueue/cpumask", "1"), 1L);
	kt_sysfs_read(KWS_SYS "/devices/virtual/workqueue/cpumask", ids, sizeof(ids));
	KT_EXPECT_STREQ(ids, one);
	KT_EXPECT_EQ(kt_sysfs_write(KWS_SYS "/devices/virtual/workqueue/cpumask", all),
		     (long)strlen(all));
	kt_sysfs_read(KWS_SYS "/devices/virtual/workqueue/cpumask", ids, sizeof(ids));
	KT_EXPECT_STREQ(ids, all);

	/* A destroyed workqueue leaves the bus. */
	destroy_workqueue(twin);
	twin = nullptr;
	kws_reads(__kst_ctx, "kws_twin", "per_cpu", nullptr);
	kt_sysfs_mount_leave(__kst_ctx, &m);
out:
	if (twin)
		destroy_workqueue(twin);
	if (unbound)
		destroy_workqueue(unbound);
	if (bound)
		destroy_workqueue(bound);
}

KOVRA_END_DECLS
