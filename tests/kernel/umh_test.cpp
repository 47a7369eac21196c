/* User-mode helpers and module requests: the paths that need no program in
 * the initial file system, and the timed reset of a PM QoS request. */
#include <kovra/kselftest.h>
#include <kovra/umh.h>
#include <kovra/kmod.h>
#include <kovra/pm_qos.h>
#include <kovra/delay.h>
#include <kovra/gfp.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static int umh_cleanups;

static void umh_test_cleanup(struct subprocess_info *info)
{
	umh_cleanups++;
}

KST_IN_TASK(umh_requests)
{
	char saved[sizeof(modprobe_path)];
	char *argv[] = { (char *)"/no/such/helper", nullptr };
	char *envp[] = { nullptr };
	struct subprocess_info *info;

	/* 55 characters fit the name buffer, 56 do not. */
	KT_EXPECT_EQ(__request_module(true, "%s",
				      "0123456789012345678901234567890123456789012345678901234"),
		     -ENOENT);
	KT_EXPECT_EQ(__request_module(true, "%s",
				      "01234567890123456789012345678901234567890123456789012345"),
		     -ENAMETOOLONG);

	/* An empty loader path switches requests off without an error. */
	memcpy(saved, modprobe_path, sizeof(saved));
	modprobe_path[0] = 0;
	KT_EXPECT_EQ(request_module("fs-%s", "nosuchfs"), 0);
	memcpy(modprobe_path, saved, sizeof(saved));

	/* A missing program: the exec error, whether waiting for the exec or
	 * for the exit. */
	KT_EXPECT_EQ(call_usermodehelper(argv[0], argv, envp, UMH_WAIT_EXEC), -ENOENT);
	KT_EXPECT_EQ(call_usermodehelper(argv[0], argv, envp, UMH_WAIT_PROC | UMH_KILLABLE),
		     -ENOENT);
	KT_EXPECT_EQ(call_usermodehelper(argv[0], argv, envp, UMH_NO_WAIT), 0);

	/* A null path and disabled helpers consume the record. */
	umh_cleanups = 0;
	info = call_usermodehelper_setup(nullptr, argv, envp, GFP_KERNEL, nullptr,
					 umh_test_cleanup, nullptr);
	KT_EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_EXEC), -EINVAL);
	KT_EXPECT_EQ(__usermodehelper_disable(UMH_ENABLED), -EINVAL);
	KT_EXPECT_EQ(__usermodehelper_disable(UMH_DISABLED), 0);
	KT_EXPECT_EQ(usermodehelper_read_trylock(), -EAGAIN);
	KT_EXPECT_EQ(usermodehelper_read_lock_wait(1), 0);
	info = call_usermodehelper_setup(argv[0], argv, envp, GFP_KERNEL, nullptr,
					 umh_test_cleanup, nullptr);
	KT_EXPECT_EQ(call_usermodehelper_exec(info, UMH_WAIT_PROC), -EBUSY);
	KT_EXPECT_EQ(umh_cleanups, 2);
	usermodehelper_enable();
	KT_EXPECT_EQ(usermodehelper_read_lock_wait(-1), -EINVAL);
	KT_EXPECT_EQ(usermodehelper_read_lock_wait(10), 10);
	usermodehelper_read_unlock();
	KT_EXPECT_EQ(usermodehelper_read_trylock(), 0);
	usermodehelper_read_unlock();
}

KST_IN_TASK(pm_qos_timed_request)
{
	struct pm_qos_request req = {};

	pm_qos_add_request(&req, PM_QOS_NETWORK_LATENCY, PM_QOS_DEFAULT_VALUE);
	pm_qos_update_request_timeout(&req, 25, 1000);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_LATENCY), 25);
	/* The timeout's work item may run late on a loaded host: wait for
	 * it (half a minute only so that a fault fails instead of hanging). */
	for (int i = 0; i < 3000 && pm_qos_request(PM_QOS_NETWORK_LATENCY) == 25; i++)
		msleep(10);
	KT_EXPECT_EQ(pm_qos_request(PM_QOS_NETWORK_LATENCY), PM_QOS_NETWORK_LAT_DEFAULT_VALUE);
	pm_qos_remove_request(&req);
	KT_EXPECT(!pm_qos_request_active(&req));
}

KOVRA_END_DECLS
