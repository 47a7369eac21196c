/* Self-tests of disk events on a removable testblk disk: one check that
 * sees two events sends one uevent carrying both, an event already pending
 * is not announced again and is consumed by a clear, and nested blocking
 * keeps polling stopped until the last unblock. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/delay.h>
#include <kovra/disk_events.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/genhd.h>
#include <kovra/net.h>
#include <kovra/net_namespace.h>
#include <kovra/slab.h>
#include <kovra/socket.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <uapi/kovra/netlink.h>
#include "kt_in_task.h"
#include "../modules/testblk.h"

namespace {

struct testblk *kt_events_disk(void)
{
	struct testblk_config cfg = {};

	cfg.capacity = 2048;
	cfg.logical_block_size = 512;
	cfg.minors = 1;
	cfg.fail_sector = -1;
	cfg.removable = true;
	return testblk_create(&cfg);
}

/* A listener of the uevent group, as udev would be. */
struct socket *kt_uevent_listener(void)
{
	struct sockaddr_nl addr = {};
	struct socket *sock;

	if (sock_create_kern(&init_net, AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT, &sock))
		return nullptr;
	addr.nl_family = AF_NETLINK;
	addr.nl_groups = 1;
	if (kernel_bind(sock, (struct sockaddr *)&addr, sizeof(addr))) {
		sock_release(sock);
		return nullptr;
	}
	return sock;
}

/* Counts the queued "change" events of the named disk; the last one's
 * text (variables separated by NULs) lands in the first half of buf, the
 * second half takes each message as it comes. */
int kt_disk_changes(struct socket *sock, const char *name, char *buf, size_t len)
{
	char *in = buf + len / 2;
	char path[48];
	int n = 0;

	snprintf(path, sizeof(path), "/%s", name);
	for (;;) {
		struct msghdr msg = {};
		struct kvec vec = { in, len / 2 - 1 };
		int got = kernel_recvmsg(sock, &msg, &vec, 1, len / 2 - 1, MSG_DONTWAIT);

		if (got <= 0)
			return n;
		in[got] = 0;
		if (!strncmp(in, "change@", 7) && strstr(in, path)) {
			memset(buf, 0, len / 2);
			memcpy(buf, in, (size_t)got);
			n++;
		}
	}
}

bool kt_has_var(const char *buf, size_t len, const char *var)
{
	for (size_t off = 0; off < len / 2 && buf[off]; off += strlen(buf + off) + 1) {
		if (!strcmp(buf + off, var))
			return true;
	}
	return false;
}

} // namespace

KT_TASK_TEST(blk_events_one_uevent_per_check)
{
	const size_t len = 2048;
	struct testblk *tb = kt_events_disk();
	struct gendisk *disk;
	struct socket *sock;
	char *buf;

	if (!KT_EXPECT(!IS_ERR(tb)))
		return;
	disk = tb->disk;
	buf = (char *)kzalloc(len, GFP_KERNEL);
	sock = kt_uevent_listener();
	if (!KT_EXPECT(disk->ev && buf && sock))
		goto out;
	/* Let the check of the registration finish first. */
	disk_block_events(disk);
	disk_unblock_events(disk);
	kt_disk_changes(sock, disk->disk_name, buf, len);

	__atomic_store_n(&tb->media, DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST,
			 __ATOMIC_RELAXED);
	/* A clear of nothing still runs a check. */
	KT_EXPECT_EQ(disk_clear_events(disk, 0), 0);
	memset(buf, 0, len);
	KT_EXPECT_EQ(kt_disk_changes(sock, disk->disk_name, buf, len), 1);
	KT_EXPECT(kt_has_var(buf, len, "DISK_MEDIA_CHANGE=1"));
	KT_EXPECT(kt_has_var(buf, len, "DISK_EJECT_REQUEST=1"));

	/* Still latched in the drive, but pending: no second announcement;
	 * the clear takes both and the drive is told to drop them. */
	KT_EXPECT_EQ(disk_clear_events(disk, DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST),
		     DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST);
	KT_EXPECT_EQ(kt_disk_changes(sock, disk->disk_name, buf, len), 0);
	KT_EXPECT_EQ(__atomic_load_n(&tb->media, __ATOMIC_RELAXED), 0);
	KT_EXPECT_EQ(disk_clear_events(disk, DISK_EVENT_MEDIA_CHANGE), 0);

	/* An event the disk does not list is kept but never announced. */
	disk->events = DISK_EVENT_MEDIA_CHANGE;
	__atomic_store_n(&tb->media, DISK_EVENT_EJECT_REQUEST, __ATOMIC_RELAXED);
	KT_EXPECT_EQ(disk_clear_events(disk, DISK_EVENT_EJECT_REQUEST), DISK_EVENT_EJECT_REQUEST);
	KT_EXPECT_EQ(kt_disk_changes(sock, disk->disk_name, buf, len), 0);
out:
	if (sock)
		sock_release(sock);
	kfree(buf);
	testblk_destroy(tb);
}

KT_TASK_TEST(blk_events_nested_block_stops_polling)
{
	struct testblk *tb = kt_events_disk();
	struct gendisk *disk;
	unsigned long n;
	int waited;

	if (!KT_EXPECT(!IS_ERR(tb)))
		return;
	disk = tb->disk;
	if (!KT_EXPECT(disk->ev))
		goto out;
	KT_EXPECT_EQ(disk->ev->block, 0);

	disk_block_events(disk);
	disk->ev->poll_msecs = 10;
	disk_block_events(disk);
	disk_unblock_events(disk);
	KT_EXPECT_EQ(disk->ev->block, 1);
	n = __atomic_load_n(&tb->nr_check_events, __ATOMIC_RELAXED);
	msleep(200);
	KT_EXPECT_EQ(__atomic_load_n(&tb->nr_check_events, __ATOMIC_RELAXED), n);

	/* The last unblock starts polling again: wait for two more checks. */
	disk_unblock_events(disk);
	for (waited = 0; waited < 30000; waited += 10) {
		if (__atomic_load_n(&tb->nr_check_events, __ATOMIC_RELAXED) >= n + 2)
			break;
		msleep(10);
	}
	KT_EXPECT(__atomic_load_n(&tb->nr_check_events, __ATOMIC_RELAXED) >= n + 2);

	/* An unblock too many only warns. */
	disk_block_events(disk);
	disk_unblock_events(disk);
	KT_EXPECT_WARNING("block/genhd-events");
	disk_unblock_events(disk);
	KT_EXPECT_EQ(disk->ev->block, 0);
out:
	testblk_destroy(tb);
}
