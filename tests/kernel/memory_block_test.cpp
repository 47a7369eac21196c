/* Memory block devices from inside: looking blocks up by section (with and
 * without a hint), the state change refusing a wrong starting state, the
 * refusals for null blocks and absent sections, and the isolation chain. */
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/memory.h>
#include <kovra/mmzone.h>
#include <kovra/node.h>
#include <kovra/notifier.h>
#include <kovra/string.h>
#include "sched_tasks.h"

KOVRA_BEGIN_DECLS

static unsigned long mbt_sections_per_block(void)
{
	return memory_block_size_bytes() >> SECTION_SIZE_BITS;
}

KST_IN_TASK(memory_block_found_by_section)
{
	struct memory_block *mem = find_memory_block(__nr_to_section(0));
	unsigned long spb = mbt_sections_per_block();

	KT_EXPECT(mem);
	if (!mem)
		return;
	KT_EXPECT_EQ(mem->start_section_nr, 0);
	KT_EXPECT_EQ(mem->end_section_nr, spb - 1);
	KT_EXPECT_EQ(mem->dev.id, 0);
	KT_EXPECT_STREQ(kobject_name(&mem->dev.kobj), "memory0");
	KT_EXPECT_EQ(mem->state, MEM_ONLINE);
	KT_EXPECT(!is_memblock_offlined(mem));
	KT_EXPECT(mem->section_count >= 1 && (unsigned long)mem->section_count <= spb);
	KT_EXPECT(!mem->dev.offline);

	/* The next block from the hint, whose reference the look-up takes. */
	unsigned long next = next_present_section_nr(spb);

	if (next >= NR_MEM_SECTIONS) {
		put_device(&mem->dev);
		return;
	}
	get_device(&mem->dev);
	struct memory_block *other = find_memory_block_hinted(__nr_to_section(next), mem);

	KT_EXPECT(other && other != mem);
	if (other) {
		KT_EXPECT_EQ(other->start_section_nr, next - next % spb);
		KT_EXPECT_EQ(other->dev.id, next / spb);
		put_device(&other->dev);
	}
	/* A hint that is the block itself finds it again. */
	get_device(&mem->dev);
	other = find_memory_block_hinted(__nr_to_section(0), mem);
	KT_EXPECT(other == mem);
	if (other)
		put_device(&other->dev);
	put_device(&mem->dev);
}

KST_IN_TASK(memory_block_change_state_wrong_start)
{
	struct memory_block *mem = find_memory_block(__nr_to_section(0));

	KT_EXPECT(mem);
	if (!mem)
		return;
	KT_EXPECT_EQ(memory_block_change_state(mem, MEM_ONLINE, MEM_OFFLINE), -EINVAL);
	KT_EXPECT_EQ(mem->state, MEM_ONLINE);
	put_device(&mem->dev);
}

KST_IN_TASK(memory_block_refusals)
{
	unsigned long nr;

	KT_EXPECT_EQ(register_mem_sect_under_node(nullptr, 0), -EFAULT);
	KT_EXPECT_EQ(unregister_mem_sect_under_nodes(nullptr, 0), -EFAULT);
	KT_EXPECT_EQ(unregister_memory_section(nullptr), -EINVAL);

	/* An absent section whose record exists: not removable, and in no
	 * block when its whole block is absent. */
	for (nr = 0; nr < SECTIONS_PER_ROOT && present_section_nr(nr); nr++)
		;
	if (nr == SECTIONS_PER_ROOT || !__nr_to_section(nr)) {
		KT_SKIP("no absent section in the first root");
		return;
	}
	KT_EXPECT_EQ(unregister_memory_section(__nr_to_section(nr)), -EINVAL);
	unsigned long spb = mbt_sections_per_block();
	unsigned long base = nr - nr % spb;

	if (next_present_section_nr(base) >= base + spb)
		KT_EXPECT(!find_memory_block(__nr_to_section(nr)));
}

static int mbt_isolate_cb(struct notifier_block *nb, unsigned long action, void *arg)
{
	struct memory_isolate_notify *mn = (struct memory_isolate_notify *)arg;

	if (action == MEM_ISOLATE_COUNT)
		mn->pages_found += 7;
	return NOTIFY_OK;
}

KST_IN_TASK(memory_block_isolate_chain_counts)
{
	struct notifier_block nb = {};
	struct memory_isolate_notify arg = {};

	nb.notifier_call = mbt_isolate_cb;
	KT_EXPECT_EQ(register_memory_isolate_notifier(&nb), 0);
	arg.start_pfn = 0x1000;
	arg.nr_pages = 512;
	KT_EXPECT_EQ(memory_isolate_notify(MEM_ISOLATE_COUNT, &arg), NOTIFY_OK);
	KT_EXPECT_EQ(arg.pages_found, 7);
	unregister_memory_isolate_notifier(&nb);
	KT_EXPECT_EQ(memory_isolate_notify(MEM_ISOLATE_COUNT, &arg), NOTIFY_DONE);
	KT_EXPECT_EQ(arg.pages_found, 7);
}

KOVRA_END_DECLS
