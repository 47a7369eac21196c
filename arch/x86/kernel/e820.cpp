/* The firmware memory map: the table of physical ranges and their types
 * that the boot loader collected from the firmware.  It is normalised,
 * edited by start-up code and by the "mem" and "memmap" options, and read
 * for the page-frame limits and the PCI window.
 *
 * Nothing here touches hardware: handing the map to memblock, the
 * resource tree, the firmware map and hibernation is in e820_glue.cpp. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cmdline.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sort.h>
#include <kovra/string.h>
#include <asm/e820.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/x86_init.h>

/* Holes at and above 4 GiB are never offered to 32-bit PCI devices. */
#define MAX_GAP_END 0x100000000ULL
/* The fallback map: conventional memory below the EBDA, then extended
 * memory from 1 MiB. */
#define LOWMEMSIZE 0x9f000ULL
#define HIGH_MEMORY 0x100000ULL

KOVRA_BEGIN_DECLS

static struct e820map initial_e820 __initdata;
static struct e820map initial_e820_saved __initdata;

struct e820map *e820 __refdata = &initial_e820;
struct e820map *e820_saved __refdata = &initial_e820_saved;

/* Start of the window for PCI devices; the odd value marks "not set". */
unsigned long pci_mem_start = 0xaeedbabe;
/* End of RAM before "memmap=exactmap" threw the firmware map away. */
unsigned long saved_max_pfn;

/* "mem" or "memmap" changed the map. */
static int userdef __initdata;

/* The map as it stood before the first "mem" or "memmap" edit, so that an
 * edit that leaves start-up without memory can be taken back; kept until
 * e820_check_user_map has judged the edits. */
static struct e820map e820_before_user __initdata;
static bool user_edits_pending __initdata;

/* The RAM ranges "memmap=size@start" added, checked against the machine
 * once the options are read. */
static struct e820entry user_ram[E820_X_MAX] __initdata;
static u32 user_ram_nr __initdata;

/* Less than this much RAM above the first MiB and outside the image does
 * not carry start-up (page structures, page tables, per-CPU areas and the
 * early allocations of every subsystem). */
#define E820_USER_MIN_RAM (12ULL << 20)

/* ------------------------------------------------------------ queries */

/* Is any part of [start, end) covered by an entry of `type` (0: any)?
 * Used by drivers after start-up too. */
int e820_any_mapped(u64 start, u64 end, unsigned int type)
{
	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *ei = &e820->map[i];

		if (type && ei->type != type)
			continue;
		if (ei->addr >= end || ei->addr + ei->size <= start)
			continue;
		return 1;
	}
	return 0;
}

/* Is all of [start, end) covered by entries of `type` (0: any)?  Relies on
 * the map being sorted. */
int __init e820_all_mapped(u64 start, u64 end, unsigned int type)
{
	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *ei = &e820->map[i];

		if (type && ei->type != type)
			continue;
		if (ei->addr >= end || ei->addr + ei->size <= start)
			continue;
		/* Covered up to the end of this entry. */
		if (ei->addr <= start)
			start = ei->addr + ei->size;
		if (start >= end)
			return 1;
	}
	return 0;
}

/* ------------------------------------------------------------ editing */

/* Appends an entry; the map is unsorted until the next sanitise. */
void __init __e820_add_region(struct e820map *e820x, u64 start, u64 size, int type)
{
	u32 x = e820x->nr_map;

	if (x >= ARRAY_SIZE(e820x->map)) {
		printk(KERN_ERR "e820: too many entries; ignoring [mem %#010llx-%#010llx]\n",
		       (unsigned long long)start, (unsigned long long)(start + size - 1));
		return;
	}
	e820x->map[x].addr = start;
	e820x->map[x].size = size;
	e820x->map[x].type = type;
	e820x->nr_map++;
}

void __init e820_add_region(u64 start, u64 size, int type)
{
	__e820_add_region(e820, start, size, type);
}

void __init e820_print_type(u32 type)
{
	switch (type) {
	case E820_RAM:
	case E820_RESERVED_KERN:
		printk(KERN_CONT "usable");
		break;
	case E820_RESERVED:
		printk(KERN_CONT "reserved");
		break;
	case E820_ACPI:
		printk(KERN_CONT "ACPI data");
		break;
	case E820_NVS:
		printk(KERN_CONT "ACPI NVS");
		break;
	case E820_UNUSABLE:
		printk(KERN_CONT "unusable");
		break;
	case E820_PMEM:
	case E820_PRAM:
		printk(KERN_CONT "persistent (type %u)", type);
		break;
	default:
		printk(KERN_CONT "type %u", type);
		break;
	}
}

void __init e820_print_map(const char *who)
{
	for (u32 i = 0; i < e820->nr_map; i++) {
		printk(KERN_INFO "%s: [mem %#018Lx-%#018Lx] ", who,
		       (unsigned long long)e820->map[i].addr,
		       (unsigned long long)(e820->map[i].addr + e820->map[i].size - 1));
		e820_print_type(e820->map[i].type);
		printk(KERN_CONT "\n");
	}
}

/*
 * Normalising a map: every entry contributes a change point at its start
 * and one at its end.  Walking the sorted points while keeping the list of
 * entries that cover the current address gives, between two points, the
 * effective type: the highest type number among the covering entries, so
 * that any reserved kind wins over RAM.  A new output entry starts where
 * the effective type changes.
 */
struct change_member {
	struct e820entry *pbios;	/* the entry this point belongs to */
	unsigned long long addr;	/* its start or its end */
};

static struct change_member change_point_list[2 * E820_X_MAX] __initdata;
static struct change_member *change_point[2 * E820_X_MAX] __initdata;
static struct e820entry *overlap_list[E820_X_MAX] __initdata;
static struct e820entry new_bios[E820_X_MAX] __initdata;

static bool __init cp_is_end(const struct change_member *cp)
{
	return cp->addr != cp->pbios->addr;
}

/* By address; at equal addresses a start comes before an end, so that
 * touching entries of one type merge. */
static int __init cpcompare(const void *a, const void *b)
{
	const struct change_member *ap = *(struct change_member *const *)a;
	const struct change_member *bp = *(struct change_member *const *)b;

	if (ap->addr != bp->addr)
		return ap->addr > bp->addr ? 1 : -1;
	return (int)cp_is_end(ap) - (int)cp_is_end(bp);
}

int __init sanitize_e820_map(struct e820entry *biosmap, int max_nr_map, u32 *pnr_map)
{
	unsigned long current_type, last_type;
	unsigned long long last_addr;
	u32 old_nr, new_nr, chg_nr, chgidx, overlap_entries, new_bios_entry;

	/* The work tables hold E820_X_MAX entries. */
	BUG_ON(max_nr_map <= 0 || max_nr_map > E820_X_MAX);

	if (*pnr_map < 2)
		return -1;

	old_nr = *pnr_map;
	BUG_ON(old_nr > (u32)max_nr_map);

	for (u32 i = 0; i < old_nr; i++)
		if (biosmap[i].addr + biosmap[i].size < biosmap[i].addr)
			return -1;

	for (u32 i = 0; i < 2 * old_nr; i++)
		change_point[i] = &change_point_list[i];

	chgidx = 0;
	for (u32 i = 0; i < old_nr; i++) {
		if (biosmap[i].size == 0)
			continue;
		change_point[chgidx]->addr = biosmap[i].addr;
		change_point[chgidx++]->pbios = &biosmap[i];
		change_point[chgidx]->addr = biosmap[i].addr + biosmap[i].size;
		change_point[chgidx++]->pbios = &biosmap[i];
	}
	chg_nr = chgidx;

	sort(change_point, chg_nr, sizeof(*change_point), cpcompare, nullptr);

	overlap_entries = 0;
	new_bios_entry = 0;
	last_type = 0;
	last_addr = 0;

	for (chgidx = 0; chgidx < chg_nr; chgidx++) {
		struct change_member *cp = change_point[chgidx];

		if (!cp_is_end(cp)) {
			overlap_list[overlap_entries++] = cp->pbios;
		} else {
			/* Each entry is open once: replace it by the last. */
			for (u32 i = 0; i < overlap_entries; i++) {
				if (overlap_list[i] == cp->pbios) {
					overlap_list[i] = overlap_list[overlap_entries - 1];
					break;
				}
			}
			overlap_entries--;
		}

		current_type = 0;
		for (u32 i = 0; i < overlap_entries; i++)
			if (overlap_list[i]->type > current_type)
				current_type = overlap_list[i]->type;

		/* Legacy persistent-memory ranges each stay on their own. */
		if (current_type != last_type || current_type == E820_PRAM) {
			if (last_type != 0) {
				new_bios[new_bios_entry].size = cp->addr - last_addr;
				if (new_bios[new_bios_entry].size != 0)
					if (++new_bios_entry >= (u32)max_nr_map)
						break;
			}
			if (current_type != 0) {
				new_bios[new_bios_entry].addr = cp->addr;
				new_bios[new_bios_entry].type = current_type;
				last_addr = cp->addr;
			}
			last_type = current_type;
		}
	}

	new_nr = new_bios_entry;
	memcpy(biosmap, new_bios, new_nr * sizeof(struct e820entry));
	*pnr_map = new_nr;
	return 0;
}

/* Sanitises a whole map in place. */
static int __init sanitize_map(struct e820map *e820x)
{
	u32 nr = e820x->nr_map;
	int ret = sanitize_e820_map(e820x->map, ARRAY_SIZE(e820x->map), &nr);

	e820x->nr_map = nr;
	return ret;
}

/* Clips size so that start + size does not wrap. */
static u64 __init clip_size(u64 start, u64 size)
{
	if (size > ULLONG_MAX - start)
		size = ULLONG_MAX - start;
	return size;
}

u64 __init __e820_update_range(struct e820map *e820x, u64 start, u64 size,
			       unsigned int old_type, unsigned int new_type)
{
	u64 end;
	u64 real_updated_size = 0;

	BUG_ON(old_type == new_type);

	size = clip_size(start, size);
	end = start + size;
	printk(KERN_DEBUG "e820: update [mem %#010Lx-%#010Lx] ",
	       (unsigned long long)start, (unsigned long long)(end - 1));
	e820_print_type(old_type);
	printk(KERN_CONT " ==> ");
	e820_print_type(new_type);
	printk(KERN_CONT "\n");

	/* Entries appended below are of new_type, or lie outside the range:
	 * visiting them again changes nothing. */
	for (u32 i = 0; i < e820x->nr_map; i++) {
		struct e820entry *ei = &e820x->map[i];
		u64 final_start, final_end, ei_end;

		if (ei->type != old_type)
			continue;

		ei_end = ei->addr + ei->size;
		/* The whole entry lies in the range. */
		if (ei->addr >= start && ei_end <= end) {
			ei->type = new_type;
			real_updated_size += ei->size;
			continue;
		}

		/* The range lies inside the entry: three pieces. */
		if (ei->addr < start && ei_end > end) {
			__e820_add_region(e820x, start, size, new_type);
			__e820_add_region(e820x, end, ei_end - end, ei->type);
			ei->size = start - ei->addr;
			real_updated_size += size;
			continue;
		}

		/* Partial overlap at the head or the tail of the entry. */
		final_start = max(start, (u64)ei->addr);
		final_end = min(end, ei_end);
		if (final_start >= final_end)
			continue;

		__e820_add_region(e820x, final_start, final_end - final_start, new_type);
		real_updated_size += final_end - final_start;

		ei->size -= final_end - final_start;
		if (ei->addr < final_start)
			continue;
		ei->addr = final_end;
	}
	return real_updated_size;
}

u64 __init e820_update_range(u64 start, u64 size, unsigned int old_type, unsigned int new_type)
{
	return __e820_update_range(e820, start, size, old_type, new_type);
}

/* Removes [start, start + size) from all entries, or from those of
 * old_type when checktype is set; returns the bytes removed. */
u64 __init e820_remove_range(u64 start, u64 size, unsigned int old_type, int checktype)
{
	u64 end;
	u64 real_removed_size = 0;

	size = clip_size(start, size);
	end = start + size;
	printk(KERN_DEBUG "e820: remove [mem %#010Lx-%#010Lx] ",
	       (unsigned long long)start, (unsigned long long)(end - 1));
	if (checktype)
		e820_print_type(old_type);
	printk(KERN_CONT "\n");

	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *ei = &e820->map[i];
		u64 final_start, final_end, ei_end;

		if (checktype && ei->type != old_type)
			continue;

		ei_end = ei->addr + ei->size;
		/* The whole entry goes; the next sanitise drops it. */
		if (ei->addr >= start && ei_end <= end) {
			real_removed_size += ei->size;
			memset(ei, 0, sizeof(*ei));
			continue;
		}

		/* A hole in the middle: the tail becomes a new entry. */
		if (ei->addr < start && ei_end > end) {
			e820_add_region(end, ei_end - end, ei->type);
			ei->size = start - ei->addr;
			real_removed_size += size;
			continue;
		}

		final_start = max(start, (u64)ei->addr);
		final_end = min(end, ei_end);
		if (final_start >= final_end)
			continue;
		real_removed_size += final_end - final_start;

		ei->size -= final_end - final_start;
		if (ei->addr < final_start)
			continue;
		ei->addr = final_end;
	}
	return real_removed_size;
}

void __init update_e820(void)
{
	if (sanitize_map(e820))
		return;
	printk(KERN_INFO "e820: modified physical RAM map:\n");
	e820_print_map("modified");
}

/* ------------------------------------------------------- PCI window */

/* Searches, below end_addr (or 4 GiB), for the largest hole between
 * entries ending at or after start_addr that is at least *gapsize; of
 * equal holes the lowest wins. */
int __init e820_search_gap(unsigned long *gapstart, unsigned long *gapsize,
			   unsigned long start_addr, unsigned long long end_addr)
{
	unsigned long long last;
	int found = 0;

	last = (end_addr && end_addr < MAX_GAP_END) ? end_addr : MAX_GAP_END;

	for (int i = (int)e820->nr_map - 1; i >= 0; i--) {
		unsigned long long start = e820->map[i].addr;
		unsigned long long end = start + e820->map[i].size;

		if (end < start_addr)
			continue;

		/* The hole between this entry and the next higher one. */
		if (last > end) {
			unsigned long gap = last - end;

			if (gap >= *gapsize) {
				*gapsize = gap;
				*gapstart = end;
				found = 1;
			}
		}
		if (start < last)
			last = start;
	}
	return found;
}

void __init e820_setup_gap(void)
{
	unsigned long gapstart, gapsize;
	int found;

	/* Holes under 4 MiB never count. */
	gapstart = 0x10000000;
	gapsize = 0x400000;
	found = e820_search_gap(&gapstart, &gapsize, 0, MAX_GAP_END);

	if (!found) {
		gapstart = (max_pfn << PAGE_SHIFT) + 1024 * 1024;
		printk(KERN_ERR "e820: cannot find a gap in the 32bit address range\n"
		       "e820: PCI devices with unassigned 32bit BARs may break!\n");
	}

	pci_mem_start = gapstart;
	printk(KERN_INFO "e820: [mem %#010lx-%#010lx] available for PCI devices\n",
	       gapstart, gapstart + gapsize - 1);
}

/* ------------------------------------------------------ the firmware map */

/* Appends entries taken from the firmware; fails (with the entries so far
 * kept) on one whose end wraps. */
static int __init __append_e820_map(struct e820entry *biosmap, int nr_map)
{
	while (nr_map) {
		u64 start = biosmap->addr;
		u64 size = biosmap->size;
		u64 end = start + size - 1;
		u32 type = biosmap->type;

		if (start > end && likely(size))
			return -1;

		e820_add_region(start, size, type);
		biosmap++;
		nr_map--;
	}
	return 0;
}

/* A map of one entry (or none) is not worth believing. */
static int __init append_e820_map(struct e820entry *biosmap, int nr_map)
{
	if (nr_map < 2)
		return -1;
	return __append_e820_map(biosmap, nr_map);
}

const char *__init default_machine_specific_memory_setup(void)
{
	const char *who = "BIOS-e820";
	u32 new_nr = boot_params.e820_entries;

	sanitize_e820_map(boot_params.e820_map, ARRAY_SIZE(boot_params.e820_map), &new_nr);
	boot_params.e820_entries = (u8)new_nr;

	if (append_e820_map(boot_params.e820_map, boot_params.e820_entries) < 0) {
		u64 mem_size;

		/* The legacy size fields: take the larger. */
		if (boot_params.alt_mem_k < boot_params.screen_info.ext_mem_k) {
			mem_size = boot_params.screen_info.ext_mem_k;
			who = "BIOS-88";
		} else {
			mem_size = boot_params.alt_mem_k;
			who = "BIOS-e801";
		}

		e820->nr_map = 0;
		e820_add_region(0, LOWMEMSIZE, E820_RAM);
		e820_add_region(HIGH_MEMORY, mem_size << 10, E820_RAM);
	}
	return who;
}

void __init setup_memory_map(void)
{
	const char *who = x86_init.resources.memory_setup();

	memcpy(e820_saved, e820, sizeof(struct e820map));
	printk(KERN_INFO "e820: BIOS-provided physical RAM map:\n");
	e820_print_map(who);
}

/* A setup-data entry of type SETUP_E820_EXT: entries beyond the 128 that
 * fit in the boot parameter block.  data_len is the size of the whole
 * entry, header included; nothing beyond it is read. */
void __init parse_e820_ext(u64 phys_addr, u32 data_len)
{
	struct setup_data *sdata;
	u32 payload;

	if (data_len < sizeof(*sdata))
		return;
	sdata = (struct setup_data *)early_memremap(phys_addr, data_len);
	if (!sdata)
		return;
	payload = min(sdata->len, (u32)(data_len - sizeof(*sdata)));
	__append_e820_map((struct e820entry *)sdata->data, payload / sizeof(struct e820entry));
	sanitize_map(e820);
	early_memunmap(sdata, data_len);
	printk(KERN_INFO "e820: extended physical RAM map:\n");
	e820_print_map("extended");
}

/* ------------------------------------------------------------ options */

/* The first edit keeps the map it started from. */
static void __init user_edit(void)
{
	if (!user_edits_pending)
		memcpy(&e820_before_user, e820, sizeof(e820_before_user));
	user_edits_pending = true;
	userdef = 1;
}

int __init parse_memopt(char *p)
{
	u64 mem_size;
	char *end;

	if (!p)
		return -EINVAL;

	if (!strcmp(p, "nopentium")) {
		printk(KERN_WARNING "mem=nopentium ignored! (only supported on x86_32)\n");
		return -EINVAL;
	}

	/* "mem=" with something unreadable must not remove all memory. */
	mem_size = memparse(p, &end);
	if (end == p || mem_size == 0)
		return -EINVAL;

	user_edit();
	e820_remove_range(mem_size, ULLONG_MAX - mem_size, E820_RAM, 1);
	return 0;
}
early_param("mem", parse_memopt);

static int __init refuse_user_region(u64 start, u64 size)
{
	printk(KERN_ERR "e820: too many entries; ignoring [mem %#010llx-%#010llx]\n",
	       (unsigned long long)start, (unsigned long long)(start + size - 1));
	return -ENOSPC;
}

/*
 * Adds a range the user named.  The firmware's ranges are in the map
 * first; when the user's ranges would leave the normalised map without
 * room (each range inside RAM splits it in three), the user's range is the
 * one refused, never the firmware RAM or the image that the normaliser
 * would otherwise cut off the end.
 */
static int __init user_add_region(u64 start, u64 size, int type)
{
	static struct e820map trial __initdata;

	if (e820->nr_map < E820_X_MAX) {
		memcpy(&trial, e820, sizeof(trial));
		__e820_add_region(&trial, start, size, type);
		if (trial.nr_map < 2 || (sanitize_map(&trial) == 0 && trial.nr_map < E820_X_MAX)) {
			user_edit();
			memcpy(e820, &trial, sizeof(trial));
			return 0;
		}
	}
	return refuse_user_region(start, size);
}

/* One element of "memmap": 0 when it was applied, else an error and the
 * map is as before. */
static int __init parse_memmap_one(char *p)
{
	char *oldp;
	u64 start_at, mem_size;
	int type;

	if (!p)
		return -EINVAL;

	if (!strncmp(p, "exactmap", 8)) {
		saved_max_pfn = e820_end_of_ram_pfn();
		user_edit();
		e820->nr_map = 0;
		return 0;
	}

	oldp = p;
	mem_size = memparse(p, &p);
	if (p == oldp)
		return -EINVAL;

	switch (*p) {
	case '@':
		type = E820_RAM;
		break;
	case '#':
		type = E820_ACPI;
		break;
	case '$':
		type = E820_RESERVED;
		break;
	case '!':
		type = E820_PRAM;
		break;
	default:
		/* Nothing would be left: refused like "mem=0". */
		if (mem_size == 0)
			return -EINVAL;
		user_edit();
		e820_remove_range(mem_size, ULLONG_MAX - mem_size, E820_RAM, 1);
		return *p == '\0' ? 0 : -EINVAL;
	}

	/* A start that is not a number is not address 0; a range that wraps
	 * would make the whole map invalid. */
	oldp = p + 1;
	start_at = memparse(oldp, &p);
	if (p == oldp || *p != '\0' || start_at + mem_size < start_at)
		return -EINVAL;
	if (mem_size == 0)
		return 0;
	/* Each RAM range is checked later: one that cannot be kept for the
	 * check is refused like a range that does not fit. */
	if (type == E820_RAM && user_ram_nr == ARRAY_SIZE(user_ram))
		return refuse_user_region(start_at, mem_size);
	if (user_add_region(start_at, mem_size, type))
		return -ENOSPC;
	if (type == E820_RAM) {
		user_ram[user_ram_nr].addr = start_at;
		user_ram[user_ram_nr].size = mem_size;
		user_ram[user_ram_nr++].type = E820_RAM;
	}
	return 0;
}

/* Every element is tried; one that is refused makes the option malformed. */
int __init parse_memmap_opt(char *str)
{
	int ret = 0;

	while (str) {
		char *k = strchr(str, ',');

		if (k)
			*k++ = 0;
		if (parse_memmap_one(str))
			ret = -EINVAL;
		str = k;
	}
	return ret;
}
early_param("memmap", parse_memmap_opt);

void __init finish_e820_parsing(void)
{
	if (!userdef)
		return;

	if (sanitize_map(e820) < 0) {
		early_printk("Invalid user supplied memory map");
		panic("Invalid user supplied memory map");
	}
	printk(KERN_INFO "e820: user-defined physical RAM map:\n");
	e820_print_map("user");
}

/* Puts back the RAM of the map before the user's edits that lies inside
 * [start, end). */
static void __init restore_firmware_ram(u64 start, u64 end)
{
	for (u32 i = 0; i < e820_before_user.nr_map; i++) {
		struct e820entry *ei = &e820_before_user.map[i];
		u64 s = max(start, (u64)ei->addr), e = min(end, (u64)(ei->addr + ei->size));

		if (ei->type == E820_RAM && s < e)
			e820_add_region(s, e - s, E820_RAM);
	}
}

/* Is phys covered by an entry of the map before the user's edits? */
static bool __init known_before_user(u64 phys)
{
	for (u32 i = 0; i < e820_before_user.nr_map; i++) {
		struct e820entry *ei = &e820_before_user.map[i];

		if (phys >= ei->addr && phys - ei->addr < ei->size)
			return true;
	}
	return false;
}

/* Where a range "memmap=size@start" goes beyond what the firmware
 * described, its start, its end and every 64 MiB between are tried. */
static bool __init user_range_holds(u64 start, u64 end, bool (*ram_holds)(u64 phys))
{
	const u64 step = 64ULL << 20;
	u64 last = max(start, end - 8) & ~7ULL;
	u64 a = start & ~7ULL;

	for (;; a += step) {
		if (!known_before_user(a) && !ram_holds(a))
			return false;
		if (last - a <= step)
			break;
	}
	return known_before_user(last) || ram_holds(last);
}

/*
 * A range "memmap=size@start" names as RAM must exist: start-up places its
 * first allocations at the top of RAM, where a range the machine does not
 * have takes the writes without keeping them.  A range that fails the
 * check is taken out again (the firmware RAM under it stays).  Then the
 * edited map must leave enough RAM outside the image [image_start,
 * image_end) for start-up, or all edits are taken back.
 */
void __init e820_check_user_map(u64 image_start, u64 image_end, bool (*ram_holds)(u64 phys))
{
	bool changed = false;
	u64 avail = 0;

	if (!user_edits_pending)
		return;
	user_edits_pending = false;

	for (u32 i = 0; i < user_ram_nr; i++) {
		u64 start = user_ram[i].addr, end = start + user_ram[i].size;

		if (user_range_holds(start, end, ram_holds))
			continue;
		printk(KERN_ERR "e820: no memory at [mem %#010llx-%#010llx]; ignoring it\n",
		       (unsigned long long)start, (unsigned long long)(end - 1));
		e820_remove_range(start, end - start, E820_RAM, 1);
		restore_firmware_ram(start, end);
		changed = true;
	}
	user_ram_nr = 0;
	if (changed) {
		sanitize_map(e820);
		printk(KERN_INFO "e820: user-defined physical RAM map:\n");
		e820_print_map("user");
	}

	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *ei = &e820->map[i];
		u64 s = max((u64)ei->addr, 1ULL << 20), e = ei->addr + ei->size;

		if (ei->type != E820_RAM || s >= e)
			continue;
		avail += e - s;
		/* The part the image covers is not free. */
		if (image_start < e && image_end > s)
			avail -= min(e, image_end) - max(s, image_start);
	}
	if (avail >= E820_USER_MIN_RAM)
		return;
	printk(KERN_ERR "e820: mem= and memmap= leave %lluK of RAM outside the kernel image, "
	       "start-up needs %lluK; ignoring them\n",
	       (unsigned long long)(avail >> 10), (unsigned long long)(E820_USER_MIN_RAM >> 10));
	memcpy(e820, &e820_before_user, sizeof(*e820));
	printk(KERN_INFO "e820: physical RAM map:\n");
	e820_print_map("e820");
}

/* ------------------------------------------------------- frame limits */

/* The end frame of RAM below limit_pfn; a RAM entry that reaches past the
 * limit yields the limit itself. */
static unsigned long __init e820_end_pfn(unsigned long limit_pfn)
{
	unsigned long last_pfn = 0;
	unsigned long max_arch_pfn = MAX_ARCH_PFN;

	for (u32 i = 0; i < e820->nr_map; i++) {
		struct e820entry *ei = &e820->map[i];
		unsigned long start_pfn, end_pfn;

		if (ei->type != E820_RAM)
			continue;

		start_pfn = ei->addr >> PAGE_SHIFT;
		end_pfn = (ei->addr + ei->size) >> PAGE_SHIFT;

		if (start_pfn >= limit_pfn)
			continue;
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = end_pfn;
	}

	if (last_pfn > max_arch_pfn)
		last_pfn = max_arch_pfn;

	printk(KERN_INFO "e820: last_pfn = %#lx max_arch_pfn = %#lx\n", last_pfn, max_arch_pfn);
	return last_pfn;
}

unsigned long __init e820_end_of_ram_pfn(void)
{
	return e820_end_pfn(MAX_ARCH_PFN);
}

unsigned long __init e820_end_of_low_ram_pfn(void)
{
	return e820_end_pfn(1UL << (32 - PAGE_SHIFT));
}

/* --------------------------------------------------------- type names */

const char *__init e820_type_to_string(int e820_type)
{
	switch (e820_type) {
	case E820_RESERVED_KERN:
	case E820_RAM:
		return "System RAM";
	case E820_ACPI:
		return "ACPI Tables";
	case E820_NVS:
		return "ACPI Non-volatile Storage";
	case E820_UNUSABLE:
		return "Unusable memory";
	case E820_PRAM:
		return "Persistent Memory (legacy)";
	case E820_PMEM:
		return "Persistent Memory";
	default:
		return "reserved";
	}
}

/* ------------------------------------------------------ after start-up */

/* The start-up tables are freed with start-up memory: move both maps to
 * heap copies of exactly their size.  Nothing appends to them afterwards. */
void __init e820_reallocate_tables(void)
{
	struct e820map *n;
	size_t size;

	size = offsetof(struct e820map, map) + sizeof(struct e820entry) * e820->nr_map;
	n = (struct e820map *)kmalloc(size, GFP_KERNEL);
	BUG_ON(!n);
	memcpy(n, e820, size);
	e820 = n;

	size = offsetof(struct e820map, map) + sizeof(struct e820entry) * e820_saved->nr_map;
	n = (struct e820map *)kmalloc(size, GFP_KERNEL);
	BUG_ON(!n);
	memcpy(n, e820_saved, size);
	e820_saved = n;
}

KOVRA_END_DECLS
