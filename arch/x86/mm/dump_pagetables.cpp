/*
 * Walking a complete four-level table and describing it as ranges of equal
 * attributes, one line per range, under the names of the regions of the
 * kernel address space.  The same walk counts the pages that are mapped
 * both writable and executable, once the kernel has sealed its text.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/sched.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/ptdump.h>

/* Each top-level entry spans 2^39 bytes, each third-level 2^30, and so on. */
#define PTE_LEVEL_MULT	(PAGE_SIZE)
#define PMD_LEVEL_MULT	(PTRS_PER_PTE * PTE_LEVEL_MULT)
#define PUD_LEVEL_MULT	(PTRS_PER_PMD * PMD_LEVEL_MULT)
#define PGD_LEVEL_MULT	(PTRS_PER_PUD * PUD_LEVEL_MULT)

KOVRA_BEGIN_DECLS


/* The randomised starts are filled in by pt_dump_init. */
struct addr_marker address_markers[] = {
	{ 0, "User Space", 0 },
	{ 0x8000000000000000UL, "Kernel Space", 0 },
	{ 0, "Low Kernel Mapping", 0 },
	{ 0, "vmalloc() Area", 0 },
	{ 0, "Vmemmap", 0 },
	{ 0xffffff0000000000UL, "ESPfix Area", 16 },
	{ 0xffffffef00000000UL, "EFI Runtime Services", 0 },
	{ 0xffffffff80000000UL, "High Kernel Mapping", 0 },
	{ 0xffffffffc0000000UL, "Modules", 0 },
	{ 0xffffffffff000000UL, "End Modules", 0 },
	{ ~0UL, nullptr, 0 },
};

/* Bits 63..48 repeat bit 47. */
static unsigned long normalize_addr(unsigned long u)
{
	return (unsigned long)((long)(u << 16) >> 16);
}

#define pt_dump_seq_printf(m, to_dmesg, fmt, ...)			\
	do {								\
		if (to_dmesg)						\
			printk(KERN_INFO fmt, ##__VA_ARGS__);		\
		else if (m)						\
			seq_printf(m, fmt, ##__VA_ARGS__);		\
	} while (0)

#define pt_dump_cont_printf(m, to_dmesg, fmt, ...)			\
	do {								\
		if (to_dmesg)						\
			printk(KERN_CONT fmt, ##__VA_ARGS__);		\
		else if (m)						\
			seq_printf(m, fmt, ##__VA_ARGS__);		\
	} while (0)

static void printk_prot(struct seq_file *m, pgprot_t prot, int level, bool dmsg)
{
	static const char *const level_name[] = { "cr3", "pgd", "pud", "pmd", "pte" };
	pgprotval_t pr = pgprot_val(prot);

	if (!pr) {
		pt_dump_cont_printf(m, dmsg, "                              ");
	} else {
		bool pat = (level == 4 && (pr & _PAGE_PAT)) ||
			   ((level == 3 || level == 2) && (pr & _PAGE_PAT_LARGE));

		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_USER) ? "USR " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_RW) ? "RW " : "ro ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_PWT) ? "PWT " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_PCD) ? "PCD " : "    ");
		/* Bit 7 is the leaf bit above the last level and PAT on it. */
		pt_dump_cont_printf(m, dmsg, "%s", (level <= 3 && (pr & _PAGE_PSE)) ? "PSE " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", pat ? "PAT " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_GLOBAL) ? "GLB " : "    ");
		pt_dump_cont_printf(m, dmsg, "%s", (pr & _PAGE_NX) ? "NX " : "x  ");
	}
	pt_dump_cont_printf(m, dmsg, "%s\n", level_name[level]);
}

/*
 * Feeds one entry (or empty slot) at st->current_address.  A range ends
 * where the attributes or the level change or a new region starts; the
 * finished range is printed and, when checking, counted if it is both
 * writable and executable.
 */
void note_page(struct seq_file *m, struct pg_state *st, pgprot_t new_prot, int level)
{
	static const char units[] = "BKMGTPE";
	pgprotval_t prot = pgprot_val(new_prot);
	pgprotval_t cur = pgprot_val(st->current_prot);

	if (!st->level) {
		st->current_prot = new_prot;
		st->level = level;
		st->marker = address_markers;
		st->lines = 0;
		pt_dump_seq_printf(m, st->to_dmesg, "---[ %s ]---\n", st->marker->name);
		return;
	}

	if (prot == cur && level == st->level && st->current_address < st->marker[1].start_address)
		return;

	const int width = sizeof(unsigned long) * 2;

	if (st->check_wx && (cur & _PAGE_RW) && !(cur & _PAGE_NX)) {
		WARN_ONCE(1, "x86/mm: Found insecure W+X mapping at address %p/%pS\n",
			  (void *)st->start_address, (void *)st->start_address);
		st->wx_pages += (st->current_address - st->start_address) / PAGE_SIZE;
	}

	if (!st->marker->max_lines || st->lines < st->marker->max_lines) {
		const char *unit = units;
		unsigned long delta = st->current_address - st->start_address;

		pt_dump_seq_printf(m, st->to_dmesg, "0x%0*lx-0x%0*lx   ", width, st->start_address, width,
				   st->current_address);
		while (!(delta & 1023) && unit[1]) {
			delta >>= 10;
			unit++;
		}
		pt_dump_cont_printf(m, st->to_dmesg, "%9lu%c ", delta, *unit);
		printk_prot(m, st->current_prot, st->level, st->to_dmesg);
	}
	st->lines++;

	if (st->current_address >= st->marker[1].start_address) {
		if (st->marker->max_lines && st->lines > st->marker->max_lines) {
			unsigned long nskip = st->lines - st->marker->max_lines;

			pt_dump_seq_printf(m, st->to_dmesg, "... %lu entr%s skipped ... \n", nskip,
					   nskip == 1 ? "y" : "ies");
		}
		st->marker++;
		st->lines = 0;
		pt_dump_seq_printf(m, st->to_dmesg, "---[ %s ]---\n", st->marker->name);
	}

	st->start_address = st->current_address;
	st->current_prot = new_prot;
	st->level = level;
}

/* An entry that only extends the current range changes nothing in
 * note_page: the walk skips the call for it.  Most entries are such (the
 * direct map, the aliased tables of the ESPfix area), and the check after
 * sealing the kernel walks every one of them. */
static inline bool extends_range(const struct pg_state *st, pgprotval_t prot, int level,
				 unsigned long addr)
{
	return st->level == level && prot == pgprot_val(st->current_prot) &&
	       addr < st->marker[1].start_address;
}

static inline pgprotval_t pte_prot(const pte_t *pte)
{
	return pte_none(*pte) ? 0 : pte_flags(*pte);
}

static inline bool prot_is_wx(pgprotval_t prot)
{
	return (prot & _PAGE_RW) && !(prot & _PAGE_NX);
}

static bool pte_table_clean(struct pg_state *st, const pte_t *t)
{
	if (t == st->clean_pte)
		return true;
	for (unsigned long i = 0; i < PTRS_PER_PTE; i++)
		if (prot_is_wx(pte_prot(&t[i])))
			return false;
	st->clean_pte = t;
	return true;
}

/*
 * A walk that prints nothing only counts writable and executable ranges.
 * Inside a last-level table that holds no such entry, the ranges that end
 * are none of them: what counts is the range its first entry ends and the
 * attributes it leaves current.  The walk passes over the middle of the
 * table; this matters for the ESPfix area, 2048 views of one table with a
 * stack page in every sixteenth entry, two ranges per stack page.
 * Returns the index from which the entry-by-entry walk goes on: the whole
 * table is done, or a region marker lies inside it and the walk resumes
 * after the first entry.
 */
static unsigned long walk_clean_pte_table(struct pg_state *st, const pte_t *t, unsigned long P)
{
	const unsigned long last = PTRS_PER_PTE - 1;
	pgprotval_t prot = pte_prot(&t[0]);
	unsigned long va = normalize_addr(P), k;

	if (!extends_range(st, prot, 4, va)) {
		st->current_address = va;
		note_page(nullptr, st, __pgprot(prot), 4);
	}
	if (normalize_addr(P + last * PTE_LEVEL_MULT) >= st->marker[1].start_address)
		return 1;

	/* The last range that starts in the table starts at entry k. */
	prot = pte_prot(&t[last]);
	for (k = last; k > 1 && pte_prot(&t[k - 1]) == prot; k--)
		;
	va = normalize_addr(P + k * PTE_LEVEL_MULT);
	if (!extends_range(st, prot, 4, va)) {
		st->current_address = va;
		note_page(nullptr, st, __pgprot(prot), 4);
	}
	return PTRS_PER_PTE;
}

static void walk_pte_level(struct seq_file *m, struct pg_state *st, pmd_t addr, unsigned long P)
{
	pte_t *start = (pte_t *)pmd_page_vaddr(addr);
	unsigned long i = 0;

	if (!m && !st->to_dmesg && pte_table_clean(st, start)) {
		i = walk_clean_pte_table(st, start, P);
		start += i;
	}
	for (; i < PTRS_PER_PTE; i++, start++) {
		pgprotval_t prot = pte_prot(start);
		unsigned long va = normalize_addr(P + i * PTE_LEVEL_MULT);

		if (extends_range(st, prot, 4, va))
			continue;
		st->current_address = va;
		note_page(m, st, __pgprot(prot), 4);
	}
}

static void walk_pmd_level(struct seq_file *m, struct pg_state *st, pud_t addr, unsigned long P)
{
	pmd_t *start = (pmd_t *)pud_page_vaddr(addr);

	for (unsigned long i = 0; i < PTRS_PER_PMD; i++, start++) {
		st->current_address = normalize_addr(P + i * PMD_LEVEL_MULT);
		if (pmd_none(*start))
			note_page(m, st, __pgprot(0), 3);
		else if (pmd_large(*start) || !pmd_present(*start))
			note_page(m, st, __pgprot(pmd_flags(*start)), 3);
		else
			walk_pte_level(m, st, *start, P + i * PMD_LEVEL_MULT);
	}
}

static void walk_pud_level(struct seq_file *m, struct pg_state *st, pgd_t addr, unsigned long P)
{
	pud_t *start = (pud_t *)pgd_page_vaddr(addr);

	for (unsigned long i = 0; i < PTRS_PER_PUD; i++, start++) {
		st->current_address = normalize_addr(P + i * PUD_LEVEL_MULT);
		if (pud_none(*start))
			note_page(m, st, __pgprot(0), 2);
		else if (pud_large(*start) || !pud_present(*start))
			note_page(m, st, __pgprot(pud_flags(*start)), 2);
		else
			walk_pmd_level(m, st, *start, P + i * PUD_LEVEL_MULT);
	}
}

/* The 16 top-level slots below the direct map belong to a hypervisor
 * when there is one; whatever they hold is not the kernel's. */
static bool is_hypervisor_range(unsigned long idx)
{
	unsigned long first = pgd_index(page_offset_base);

	return idx >= first - 16 && idx < first;
}

void ptdump_walk_pgd_level_core(struct seq_file *m, pgd_t *pgd, bool checkwx)
{
	pgd_t *start = pgd ? pgd : init_level4_pgt;
	struct pg_state st = {};

	st.to_dmesg = pgd != nullptr;
	st.check_wx = checkwx;

	for (unsigned long i = 0; i < PTRS_PER_PGD; i++, start++) {
		st.current_address = normalize_addr(i * PGD_LEVEL_MULT);
		if (pgd_none(*start) || is_hypervisor_range(i))
			note_page(m, &st, __pgprot(0), 1);
		else if ((pgd_val(*start) & _PAGE_PSE) || !pgd_present(*start))
			note_page(m, &st, __pgprot(pgd_flags(*start)), 1);
		else
			walk_pud_level(m, &st, *start, i * PGD_LEVEL_MULT);
		cond_resched();
	}

	/* Closes the last range. */
	st.current_address = normalize_addr(PTRS_PER_PGD * PGD_LEVEL_MULT);
	note_page(m, &st, __pgprot(0), 0);

	if (!checkwx)
		return;
	if (st.wx_pages)
		pr_info("x86/mm: Checked W+X mappings: FAILED, %lu W+X pages found.\n", st.wx_pages);
	else
		pr_info("x86/mm: Checked W+X mappings: passed, no W+X pages found.\n");
}

void ptdump_walk_pgd_level(struct seq_file *m, pgd_t *pgd)
{
	ptdump_walk_pgd_level_core(m, pgd, false);
}
EXPORT_SYMBOL_GPL(ptdump_walk_pgd_level);

void ptdump_walk_pgd_level_checkwx(void)
{
	ptdump_walk_pgd_level_core(nullptr, nullptr, true);
}

int pt_dump_init(void)
{
	address_markers[LOW_KERNEL_NR].start_address = page_offset_base;
	address_markers[VMALLOC_START_NR].start_address = vmalloc_base;
	address_markers[VMEMMAP_START_NR].start_address = vmemmap_base;
	return 0;
}
device_initcall(pt_dump_init);

KOVRA_END_DECLS
