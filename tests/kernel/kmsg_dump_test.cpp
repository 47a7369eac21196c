/* Log dumpers: registration rules, which events reach a dumper with a
 * limit, and the record iterator its callback uses. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/kmsg_dump.h>
#include <kovra/kselftest.h>
#include <kovra/printk.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static struct {
	int calls;
	enum kmsg_dump_reason reason;
	bool active;
	bool line_found;
	bool newest_first;
	bool older_block;
	bool done_after;
} kt_dump;

static void kt_dump_cb(struct kmsg_dumper *d, enum kmsg_dump_reason reason)
{
	char line[256], block[100];
	size_t len;

	kt_dump.calls++;
	kt_dump.reason = reason;
	kt_dump.active = d->active;

	while (kmsg_dump_get_line(d, false, line, sizeof(line) - 1, &len)) {
		line[len] = 0;
		if (strstr(line, "kt-dump-marker-one"))
			kt_dump.line_found = true;
	}

	/* Blocks come newest first: the first holds the last line, the next
	 * one older lines only. */
	kmsg_dump_rewind(d);
	if (kmsg_dump_get_buffer(d, false, block, sizeof(block) - 1, &len)) {
		block[len] = 0;
		kt_dump.newest_first = strstr(block, "kt-dump-marker-two") != nullptr;
	}
	if (kmsg_dump_get_buffer(d, false, block, sizeof(block) - 1, &len)) {
		block[len] = 0;
		kt_dump.older_block = len > 0 && !strstr(block, "kt-dump-marker-two");
	}
	while (kmsg_dump_get_buffer(d, false, block, sizeof(block) - 1, &len))
		;
	kt_dump.done_after = !kmsg_dump_get_buffer(d, false, block, sizeof(block) - 1, &len) &&
			     len == 0;
}

KSELFTEST(kmsg_dump_register_rules)
{
	struct kmsg_dumper none = {}, d = {};

	d.dump = kt_dump_cb;
	KT_EXPECT_EQ(kmsg_dump_register(&none), -EINVAL);
	KT_EXPECT_EQ(kmsg_dump_register(&d), 0);
	KT_EXPECT_EQ(kmsg_dump_register(&d), -EBUSY);
	KT_EXPECT_EQ(kmsg_dump_unregister(&d), 0);
	KT_EXPECT_EQ(kmsg_dump_unregister(&d), -EINVAL);
}

KSELFTEST(kmsg_dump_oops_limit_and_iterator)
{
	struct kmsg_dumper d = {};
	char line[64];
	size_t len = 1;

	d.dump = kt_dump_cb;
	d.max_reason = KMSG_DUMP_OOPS;
	memset(&kt_dump, 0, sizeof(kt_dump));
	KT_EXPECT_EQ(kmsg_dump_register(&d), 0);

	/* The older block must be able to hold the line before the markers:
	 * whatever the previous test printed may be longer than a block. */
	printk(KERN_INFO "kt-dump-filler\n");
	printk(KERN_INFO "kt-dump-marker-one\n");
	printk(KERN_INFO "kt-dump-marker-two\n");
	kmsg_dump(KMSG_DUMP_OOPS);
	KT_EXPECT_EQ(kt_dump.calls, 1);
	KT_EXPECT_EQ((int)kt_dump.reason, (int)KMSG_DUMP_OOPS);
	KT_EXPECT(kt_dump.active);
	KT_EXPECT(kt_dump.line_found);
	KT_EXPECT(kt_dump.newest_first);
	KT_EXPECT(kt_dump.older_block);
	KT_EXPECT(kt_dump.done_after);

	kmsg_dump(KMSG_DUMP_PANIC);
	KT_EXPECT_EQ(kt_dump.calls, 2);
	kmsg_dump(KMSG_DUMP_RESTART);
	kmsg_dump(KMSG_DUMP_EMERG);
	KT_EXPECT_EQ(kt_dump.calls, 2);

	/* Outside a dump the iterator gives nothing. */
	KT_EXPECT(!d.active);
	KT_EXPECT(!kmsg_dump_get_line(&d, false, line, sizeof(line), &len));
	KT_EXPECT_EQ(len, (size_t)0);
	KT_EXPECT_EQ(kmsg_dump_unregister(&d), 0);
}

KOVRA_END_DECLS
