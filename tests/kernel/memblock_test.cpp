/* Self-tests of the boot-time memory map on the image: the image, the
 * boot data, the command-line copies, the initial RAM disk and the BIOS
 * region are reserved, and keep their contents while every free page is
 * handed out; the dump describes
 * the live sets; the legacy ROMs are published. */
#include <kovra/kernel.h>
#include <kovra/console.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/ioport.h>
#include <kovra/nmi.h>
#include <kovra/kselftest.h>
#include <kovra/vmstat.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <asm/bootparam.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include "../../kernel/printk/internal.h"
#include <asm/x86_init_defaults.h>

KOVRA_BEGIN_DECLS

/* Whether [base, end) is covered by reserved regions without a hole. */
static bool kst_fully_reserved(phys_addr_t base, phys_addr_t end)
{
	phys_addr_t start, last;
	u64 i;

	for_each_reserved_mem_region(i, &start, &last) {
		if (base >= end)
			break;
		if (start <= base && last >= base)
			base = last + 1;
	}
	return base >= end;
}

/* Whether any free range overlaps [base, end). */
static bool kst_free_overlaps(phys_addr_t base, phys_addr_t end)
{
	phys_addr_t start, stop;
	u64 i;

	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &stop, nullptr)
		if (start < end && base < stop)
			return true;
	return false;
}

static u64 kst_ramdisk_image(void)
{
	return boot_params.hdr.ramdisk_image | ((u64)boot_params.ext_ramdisk_image << 32);
}

static u64 kst_ramdisk_size(void)
{
	return boot_params.hdr.ramdisk_size | ((u64)boot_params.ext_ramdisk_size << 32);
}

/* The physical range the initial RAM disk occupies now. */
static void kst_initrd_range(phys_addr_t *base, phys_addr_t *end)
{
	*base = relocated_ramdisk ? relocated_ramdisk : kst_ramdisk_image();
	*end = PAGE_ALIGN(*base + kst_ramdisk_size());
}

/* The RAM disk where start-up left it: the unpacker forgets initrd_start
 * once done, and test boots keep the image ("retain_initrd"). */
static const char *kst_rd(void)
{
	phys_addr_t base, end;

	if (!boot_params.hdr.type_of_loader || !kst_ramdisk_size())
		return nullptr;
	kst_initrd_range(&base, &end);
	return (const char *)__va(base);
}

static unsigned long kst_hex(const char *p, int n)
{
	unsigned long v = 0;

	for (int i = 0; i < n; i++) {
		char c = p[i];
		v = v * 16 + (c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
	}
	return v;
}

/* The test boot's RAM disk: a newc archive holding "memblock-pattern",
 * whose byte i is (i * 131 + (i >> 8) + 7) mod 256.  Returns the number of
 * pattern bytes that match, or -1 when the archive is not that one. */
static long kst_initrd_pattern(void)
{
	const char *p = kst_rd();
	unsigned long rd_size = kst_ramdisk_size();
	unsigned long size, namesize, off;
	long good = 0;

	if (!p || rd_size < 128 || memcmp(p, "070701", 6))
		return -1;
	size = kst_hex(p + 54, 8);
	namesize = kst_hex(p + 94, 8);
	if (namesize != sizeof("memblock-pattern") || memcmp(p + 110, "memblock-pattern", namesize))
		return -1;
	off = ALIGN(110 + namesize, 4);
	if (off + size > rd_size)
		return -1;
	for (unsigned long i = 0; i < size; i++)
		good += (u8)p[off + i] == (u8)(i * 131 + (i >> 8) + 7);
	return good == (long)size ? good : 0;
}

static u32 kst_sum(const void *p, size_t n)
{
	const u8 *b = (const u8 *)p;
	u32 h = 2166136261u;

	for (size_t i = 0; i < n; i++)
		h = (h ^ b[i]) * 16777619u;
	return h;
}

KSELFTEST(memblock_reserves_image_boot_data_and_initrd)
{
	phys_addr_t ibase, iend;

	KT_EXPECT(kst_fully_reserved(__pa_symbol(_text), __pa_symbol(__bss_stop)));
	/* The brk area past the uninitialised data is reserved as far as used. */
	KT_EXPECT(!kst_free_overlaps(__pa_symbol(_text), __pa_symbol(__bss_stop)));
	KT_EXPECT(kst_fully_reserved(__pa(saved_command_line),
				     __pa(saved_command_line) + strlen(saved_command_line) + 1));
	/* Page 0 and the low range kept from the allocators. */
	KT_EXPECT(kst_fully_reserved(0, 0x10000));

	KT_EXPECT(boot_params.hdr.type_of_loader != 0);
	KT_EXPECT(kst_ramdisk_size() != 0);
	kst_initrd_range(&ibase, &iend);
	KT_EXPECT(kst_fully_reserved(ibase, iend));
	KT_EXPECT(!kst_free_overlaps(ibase, iend));
	/* Unpacked and retained: the unpacker forgot it, the memory stays. */
	KT_EXPECT_EQ(initrd_start, 0ul);
	KT_EXPECT(kst_initrd_pattern() > 0);

	/* The set-up data list, when the loader gave one. */
	for (u64 pa = boot_params.hdr.setup_data; pa;) {
		struct setup_data *d = (struct setup_data *)__va(pa);
		KT_EXPECT(kst_fully_reserved(pa, pa + sizeof(*d) + d->len));
		pa = d->next;
	}
}

/* A resource by name, at any depth: the firmware map's entries enclose
 * what lies in them. */
static const struct resource *kst_find_resource(const struct resource *parent, const char *name)
{
	for (const struct resource *r = parent->child; r; r = r->sibling) {
		if (!strcmp(r->name, name))
			return r;
		const struct resource *found = kst_find_resource(r, name);
		if (found)
			return found;
	}
	return nullptr;
}

/* SeaBIOS: 639 KiB of conventional memory and the EBDA at 0x9fc00, so
 * the BIOS region starts at the plausible end, 0x9f000; the system ROM
 * and (with a graphics card) the video ROM are published. */
KSELFTEST(memblock_bios_region_and_roms)
{
	const struct resource *sys = kst_find_resource(&iomem_resource, "System ROM");
	const struct resource *video = kst_find_resource(&iomem_resource, "Video ROM");

	KT_EXPECT(kst_fully_reserved(0x9f000, 0x100000));
	KT_EXPECT(!kst_free_overlaps(0x9f000, 0x100000));

	KT_EXPECT(sys != nullptr);
	if (sys) {
		KT_EXPECT_EQ(sys->start, 0xf0000);
		KT_EXPECT_EQ(sys->end, 0xfffff);
		KT_EXPECT_EQ(sys->flags, RESF_BUSY | RESF_READONLY | RESF_MEM);
	}
	KT_EXPECT_EQ(video != nullptr, romsignature((const unsigned char *)__va(0xc0000)));
	if (video) {
		KT_EXPECT_EQ(video->start, 0xc0000);
		KT_EXPECT(video->end > video->start && video->end < 0xe0000);
	}
}

/* Every free page, handed out in blocks as large as fit, each checked
 * against the boot data's own addresses: since the hand-over, the page
 * allocator owns the boot allocator's free memory and nothing else.  The
 * blocks are chained through their own first words.  (Overwriting every
 * page proved no more than the addresses do, and under emulation the
 * first touch of each page of a 4 GiB guest took most of the boot.) */
/* Movable: every zone, and no page block claimed for kernel use. */
#define KST_GFP_ALL (GFP_NOWAIT | __GFP_HIGHMEM | __GFP_MOVABLE | __GFP_NOWARN)

KSELFTEST(memblock_boot_data_survive_handing_out_all_memory)
{
	u32 bp_sum = kst_sum(&boot_params, sizeof(boot_params));
	u32 cl_sum = kst_sum(boot_command_line, COMMAND_LINE_SIZE);
	const char *rd = kst_rd();
	u32 rd_sum = kst_sum(rd, kst_ramdisk_size());
	const struct {
		phys_addr_t start, end;
	} boot_data[] = {
		{ __pa_symbol(&boot_params), __pa_symbol(&boot_params) + sizeof(boot_params) },
		{ __pa_symbol(boot_command_line), __pa_symbol(boot_command_line) + COMMAND_LINE_SIZE },
		{ __pa(rd), __pa(rd + kst_ramdisk_size()) },
	};
	unsigned long total = 0, overlaps = 0;
	unsigned long *chain = nullptr;
	/* What the allocator holds now: how much of it comes from the boot
	 * allocator depends on the image's size and the guest's memory. */
	unsigned long free_before = global_page_state(NR_FREE_PAGES);

	for (int order = MAX_ORDER - 1; order >= 0; order--) {
		struct page *page;

		while ((page = alloc_pages(KST_GFP_ALL, order))) {
			unsigned long *va = (unsigned long *)page_address(page);
			phys_addr_t start = __pa(va), end = start + (PAGE_SIZE << order);

			/* Seconds without scheduling in a large guest under
			 * emulation: no lockup. */
			touch_softlockup_watchdog();

			for (const auto &d : boot_data)
				if (d.start < d.end && start < d.end && d.start < end)
					overlaps++;
			va[0] = (unsigned long)chain;
			va[1] = order;
			chain = va;
			total += 1UL << order;
		}
	}
	/* All of it but the reserves below the minimum mark, which these
	 * allocations may not touch. */
	kselftest_checkf(__kst_ctx, total >= free_before - free_before / 8, __FILE__, __LINE__,
			 "handed out %lu pages of %lu free", total, free_before);
	KT_EXPECT_EQ(overlaps, 0);

	KT_EXPECT_EQ(kst_sum(&boot_params, sizeof(boot_params)), bp_sum);
	KT_EXPECT_EQ(kst_sum(boot_command_line, COMMAND_LINE_SIZE), cl_sum);
	KT_EXPECT_EQ(kst_sum(rd, kst_ramdisk_size()), rd_sum);
	KT_EXPECT(kst_initrd_pattern() > 0);
	KT_EXPECT_STREQ(saved_command_line, boot_command_line);
	KT_EXPECT_EQ(boot_params.hdr.boot_flag, 0xaa55);
	KT_EXPECT_EQ(boot_params.hdr.header, 0x53726448);

	while (chain) {
		unsigned long *next = (unsigned long *)chain[0];

		touch_softlockup_watchdog();
		free_pages((unsigned long)chain, (unsigned int)chain[1]);
		chain = next;
	}
}

static char kst_mb_captured[16384];
static size_t kst_mb_len;

static void kst_mb_write(struct console *con, const char *text, unsigned int len)
{
	size_t room = sizeof(kst_mb_captured) - 1 - kst_mb_len;

	if (len > room)
		len = (unsigned int)room;
	memcpy(kst_mb_captured + kst_mb_len, text, len);
	kst_mb_len += len;
	kst_mb_captured[kst_mb_len] = '\0';
}

static struct console kst_mb_console = {
	.name = "kstmb",
	.write = kst_mb_write,
	.index = -1,
};

/* The "memblock=debug" test boot prints the dump at start-up; here the
 * dump of the live sets is checked line by line. */
KSELFTEST(memblock_dump_lists_every_region)
{
	int selected = selected_console, preferred = preferred_console;
	int saved_level = console_loglevel, saved_debug = memblock_debug;
	char line[160];

	KT_EXPECT(strstr(boot_command_line, "memblock=debug") == nullptr || memblock_debug);

	selected_console = preferred_console = -1;
	register_console(&kst_mb_console);
	selected_console = selected;
	preferred_console = preferred;
	console_loglevel = 7;
	kst_mb_len = 0;
	kst_mb_captured[0] = '\0';

	memblock_debug = 0;
	memblock_dump_all();
	KT_EXPECT_EQ(kst_mb_len, 0);
	memblock_debug = 1;
	memblock_dump_all();
	memblock_debug = saved_debug;
	console_loglevel = saved_level;
	unregister_console(&kst_mb_console);

	KT_EXPECT(strstr(kst_mb_captured, "] MEMBLOCK configuration:\n") != nullptr);
	snprintf(line, sizeof(line), "]  memory size = %#llx reserved size = %#llx\n",
		 (unsigned long long)memblock_phys_mem_size(),
		 (unsigned long long)memblock_reserved_size());
	KT_EXPECT(strstr(kst_mb_captured, line) != nullptr);
	snprintf(line, sizeof(line), "]  memory.cnt  = 0x%lx\n", memblock.memory.cnt);
	KT_EXPECT(strstr(kst_mb_captured, line) != nullptr);
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const struct memblock_region *r = &memblock.memory.regions[i];

		snprintf(line, sizeof(line), "]  memory[%#x]\t[%#016llx-%#016llx], %#llx bytes",
			 (unsigned int)i, (unsigned long long)r->base,
			 (unsigned long long)(r->base + r->size - 1), (unsigned long long)r->size);
		if (!KT_EXPECT(strstr(kst_mb_captured, line) != nullptr))
			break;
	}
	snprintf(line, sizeof(line), "]  reserved.cnt  = 0x%lx\n", memblock.reserved.cnt);
	KT_EXPECT(strstr(kst_mb_captured, line) != nullptr);
}

KOVRA_END_DECLS
