/* The forwarding file while RTNL is held elsewhere: the write is undone,
 * the file position put back and the call set up to start again, which
 * user space never sees; with RTNL free the same write goes through and
 * "all" pulls accept_redirects along. */
#include <kovra/kselftest.h>
#include "kt_in_task.h"
#include <kovra/inetdevice.h>
#include <kovra/net_namespace.h>
#include <kovra/rtnetlink.h>
#include <kovra/sysctl.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>

/* One write of text to the entry through the user page. */
static int forward_write(struct ctl_table *t, const char *text, loff_t *pos)
{
	size_t len = strlen(text);

	if (copy_to_user(KT_UDATA, text, len))
		return -1000;
	return t->proc_handler(t, 1, KT_UDATA, &len, pos);
}

KT_TASK_TEST(devinet_forward_restarts_while_rtnl_is_busy)
{
	struct ctl_table *t = init_net.ipv4.forw_hdr ? init_net.ipv4.forw_hdr->ctl_table_arg : nullptr;
	int *all_fwd = &IPV4_DEVCONF_ALL(&init_net, FORWARDING);
	loff_t pos = 0;
	int ret;

	if (!KT_EXPECT(t && !strcmp(t->procname, "ip_forward")) || !KT_EXPECT_EQ(*all_fwd, 0))
		return;

	rtnl_lock();
	ret = forward_write(t, "1\n", &pos);
	rtnl_unlock();
	KT_EXPECT_EQ(ret, -ERESTARTNOINTR);
	KT_EXPECT_EQ(*all_fwd, 0);
	KT_EXPECT_EQ(pos, 0);
	KT_EXPECT(signal_pending(current));
	clear_tsk_thread_flag(current, TIF_SIGPENDING);

	ret = forward_write(t, "1\n", &pos);
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_EQ(*all_fwd, 1);
	KT_EXPECT_EQ(IPV4_DEVCONF_DFLT(&init_net, FORWARDING), 1);
	KT_EXPECT_EQ(IPV4_DEVCONF_ALL(&init_net, ACCEPT_REDIRECTS), 0);

	pos = 0;
	ret = forward_write(t, "0\n", &pos);
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_EQ(*all_fwd, 0);
	KT_EXPECT_EQ(IPV4_DEVCONF_DFLT(&init_net, FORWARDING), 0);
	KT_EXPECT_EQ(IPV4_DEVCONF_ALL(&init_net, ACCEPT_REDIRECTS), 1);
}
