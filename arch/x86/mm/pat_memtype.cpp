/*
 * Memory-type tracking: which cache mode each range of physical memory is
 * mapped with, so that no two mappings of the same memory ever disagree.
 *
 * Ordinary RAM keeps its mode in two flag bits of each page descriptor and
 * needs no record at all.  Everything else (device memory, firmware
 * areas) is kept as records in an interval tree under memtype_lock.  The
 * legacy ISA window is never tracked and is always write-back.
 */
#define pr_fmt(fmt) "x86/PAT: " fmt

#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/ioport.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pat.h>
#include <asm/x86_init.h>
#include "pat_internal.h"
#include <asm/processor.h>
#include <asm/setup.h>
#include <kovra/cred.h>
#include <asm/mtrr.h>
#include <asm/e820.h>


struct task_struct;

KOVRA_BEGIN_DECLS

DEFINE_SPINLOCK(memtype_lock);

static const char *cur_comm(void) { return task_comm(get_current()); }
static int cur_pid(void) { return task_pid_nr(get_current()); }

/* ------------------------------------------------ RAM pages */

/* The mode of a RAM page in its flags: neither bit WB, PG_arch_1 WC,
 * PG_uncached UC-, both WT.  UC and WP cannot be recorded. */
#define _PGMT_WB		0UL
#define _PGMT_WC		(1UL << PG_arch_1)
#define _PGMT_UC_MINUS		(1UL << PG_uncached)
#define _PGMT_WT		((1UL << PG_uncached) | (1UL << PG_arch_1))
#define _PGMT_MASK		((1UL << PG_uncached) | (1UL << PG_arch_1))
#define _PGMT_CLEAR_MASK	(~_PGMT_MASK)

static enum page_cache_mode get_page_memtype(struct page *pg)
{
	unsigned long pg_flags = __atomic_load_n(&pg->flags, __ATOMIC_RELAXED) & _PGMT_MASK;

	if (pg_flags == _PGMT_WC)
		return _PAGE_CACHE_MODE_WC;
	if (pg_flags == _PGMT_UC_MINUS)
		return _PAGE_CACHE_MODE_UC_MINUS;
	if (pg_flags == _PGMT_WT)
		return _PAGE_CACHE_MODE_WT;
	return _PAGE_CACHE_MODE_WB;
}

/* Other flag bits of the page may change at the same time: only these
 * two are replaced, in one atomic step. */
static void set_page_memtype(struct page *pg, enum page_cache_mode memtype)
{
	unsigned long memtype_flags, old_flags;

	switch (memtype) {
	case _PAGE_CACHE_MODE_WC:
		memtype_flags = _PGMT_WC;
		break;
	case _PAGE_CACHE_MODE_UC_MINUS:
		memtype_flags = _PGMT_UC_MINUS;
		break;
	case _PAGE_CACHE_MODE_WT:
		memtype_flags = _PGMT_WT;
		break;
	case _PAGE_CACHE_MODE_WB:
	default:
		memtype_flags = _PGMT_WB;
		break;
	}

	old_flags = __atomic_load_n(&pg->flags, __ATOMIC_RELAXED);
	while (!__atomic_compare_exchange_n(&pg->flags, &old_flags,
					    (old_flags & _PGMT_CLEAR_MASK) | memtype_flags, false,
					    __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		;
}

/* ------------------------------------------------ RAM test */

struct pagerange_state {
	unsigned long cur_pfn;
	int ram;
	int not_ram;
};

static int pagerange_is_ram_callback(unsigned long initial_pfn, unsigned long total_nr_pages,
				     void *arg)
{
	struct pagerange_state *state = (struct pagerange_state *)arg;

	state->not_ram |= initial_pfn > state->cur_pfn;
	state->ram |= total_nr_pages > 0;
	state->cur_pfn = initial_pfn + total_nr_pages;
	return state->ram && state->not_ram;
}

/* 1 when [start, end) is all RAM, 0 when none of it is, -1 when mixed.
 * Below 1 MiB nothing counts as RAM, so a range from there into RAM is
 * mixed; so is one that runs from RAM into a gap after it, whose frames
 * would otherwise be taken for RAM pages. */
int pat_pagerange_is_ram(resource_size_t start, resource_size_t end)
{
	unsigned long start_pfn = start >> PAGE_SHIFT;
	unsigned long end_pfn = (end + PAGE_SIZE - 1) >> PAGE_SHIFT;
	struct pagerange_state state = { start_pfn, 0, 0 };
	int ret = 0;

	if (start_pfn < ISA_END_ADDRESS >> PAGE_SHIFT)
		start_pfn = ISA_END_ADDRESS >> PAGE_SHIFT;
	if (start_pfn < end_pfn)
		ret = walk_system_ram_range(start_pfn, end_pfn - start_pfn, &state,
					    pagerange_is_ram_callback);

	if (ret > 0 || (state.ram && state.cur_pfn < end_pfn))
		return -1;
	return state.ram ? 1 : 0;
}

/*
 * RAM pages: every page must still be write-back before any is marked, so
 * a range is either taken whole or not at all.  Pages are updated one by
 * one without a lock; overlapping concurrent requests for RAM are not
 * serialised as a whole.
 */
static int reserve_ram_pages_type(u64 start, u64 end, enum page_cache_mode req_type,
				  enum page_cache_mode *new_type)
{
	if (req_type == _PAGE_CACHE_MODE_WP) {
		if (new_type)
			*new_type = _PAGE_CACHE_MODE_UC_MINUS;
		return -EINVAL;
	}

	/* UC cannot be recorded in the page flags; UC- is the nearest. */
	if (req_type == _PAGE_CACHE_MODE_UC) {
		WARN_ON_ONCE(1);
		req_type = _PAGE_CACHE_MODE_UC_MINUS;
	}

	for (u64 pfn = start >> PAGE_SHIFT; pfn < end >> PAGE_SHIFT; ++pfn) {
		enum page_cache_mode type = get_page_memtype(pfn_to_page(pfn));

		if (type != _PAGE_CACHE_MODE_WB) {
			pr_info("reserve_ram_pages_type failed [mem %#010Lx-%#010Lx], track 0x%x, req 0x%x\n",
				(unsigned long long)start, (unsigned long long)end - 1, type, req_type);
			if (new_type)
				*new_type = type;
			return -EBUSY;
		}
	}

	if (new_type)
		*new_type = req_type;
	for (u64 pfn = start >> PAGE_SHIFT; pfn < end >> PAGE_SHIFT; ++pfn)
		set_page_memtype(pfn_to_page(pfn), req_type);
	return 0;
}

static int free_ram_pages_type(u64 start, u64 end)
{
	for (u64 pfn = start >> PAGE_SHIFT; pfn < end >> PAGE_SHIFT; ++pfn)
		set_page_memtype(pfn_to_page(pfn), _PAGE_CACHE_MODE_WB);
	return 0;
}

/* ------------------------------------------------ reservations */

/* Write-back survives only where the MTRRs say write-back; disabled MTRRs
 * report no type, so the request becomes UC-. */
static enum page_cache_mode pat_x_mtrr_type(u64 start, u64 end, enum page_cache_mode req_type)
{
	if (req_type == _PAGE_CACHE_MODE_WB) {
		u8 uniform;

		if (mtrr_type_lookup(start, end, &uniform) != MTRR_TYPE_WRBACK)
			return _PAGE_CACHE_MODE_UC_MINUS;
		return _PAGE_CACHE_MODE_WB;
	}
	return req_type;
}

/*
 * Record a mapping of [start, end) with req_type.  With new_type the
 * caller takes whatever mode the range already has and learns it there;
 * without, any disagreement is EBUSY.
 */
int reserve_memtype(u64 start, u64 end, enum page_cache_mode req_type,
		    enum page_cache_mode *new_type)
{
	enum page_cache_mode actual_type;
	struct memtype *new_;
	int is_range_ram;
	int err;

	BUG_ON(start >= end);

	if (!pat_enabled()) {
		if (new_type)
			*new_type = req_type;
		return 0;
	}

	if (x86_platform.is_untracked_pat_range(start, end)) {
		if (new_type)
			*new_type = _PAGE_CACHE_MODE_WB;
		return 0;
	}

	actual_type = pat_x_mtrr_type(start, end, req_type);
	if (new_type)
		*new_type = actual_type;

	is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1)
		return reserve_ram_pages_type(start, end, req_type, new_type);
	if (is_range_ram < 0)
		return -EINVAL;

	new_ = (struct memtype *)kzalloc(sizeof(*new_), GFP_KERNEL);
	if (!new_)
		return -ENOMEM;
	new_->start = start;
	new_->end = end;
	new_->type = actual_type;

	spin_lock(&memtype_lock);
	err = rbt_memtype_check_insert(new_, new_type);
	spin_unlock(&memtype_lock);
	if (err) {
		pr_info("reserve_memtype failed [mem %#010Lx-%#010Lx], track %s, req %s\n",
			(unsigned long long)start, (unsigned long long)end - 1,
			cattr_name(new_->type), cattr_name(req_type));
		kfree(new_);
		return err;
	}

	dprintk("reserve_memtype added [mem %#010Lx-%#010Lx], track %s, req %s, ret %s\n",
		(unsigned long long)start, (unsigned long long)end - 1, cattr_name(new_->type),
		cattr_name(req_type), new_type ? cattr_name(*new_type) : "-");
	return 0;
}

int free_memtype(u64 start, u64 end)
{
	struct memtype *entry;
	int is_range_ram;

	if (!pat_enabled())
		return 0;
	if (x86_platform.is_untracked_pat_range(start, end))
		return 0;

	is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1)
		return free_ram_pages_type(start, end);
	if (is_range_ram < 0)
		return -EINVAL;

	spin_lock(&memtype_lock);
	entry = rbt_memtype_erase(start, end);
	spin_unlock(&memtype_lock);

	if (IS_ERR(entry)) {
		pr_info("%s:%d freeing invalid memtype [mem %#010Lx-%#010Lx]\n", cur_comm(),
			cur_pid(), (unsigned long long)start, (unsigned long long)end - 1);
		return -EINVAL;
	}

	kfree(entry);
	dprintk("free_memtype request [mem %#010Lx-%#010Lx]\n", (unsigned long long)start,
		(unsigned long long)end - 1);
	return 0;
}

/* The mode of the page at paddr: its flags for RAM, the covering record
 * otherwise, UC- when nothing covers it. */
enum page_cache_mode lookup_memtype(u64 paddr)
{
	enum page_cache_mode rettype = _PAGE_CACHE_MODE_UC_MINUS;
	struct memtype *entry;

	if (x86_platform.is_untracked_pat_range(paddr, paddr + PAGE_SIZE))
		return _PAGE_CACHE_MODE_WB;

	if (pat_pagerange_is_ram(paddr, paddr + PAGE_SIZE))
		return get_page_memtype(pfn_to_page(paddr >> PAGE_SHIFT));

	spin_lock(&memtype_lock);
	entry = rbt_memtype_lookup(paddr);
	if (entry)
		rettype = entry->type;
	spin_unlock(&memtype_lock);
	return rettype;
}

/* A mapping that asked for something uncached or write-through must not
 * end up cached, nor a write-through one write-combining. */
bool is_new_memtype_allowed(u64 paddr, unsigned long size, enum page_cache_mode pcm,
			    enum page_cache_mode new_pcm)
{
	if (x86_platform.is_untracked_pat_range(paddr, paddr + size))
		return true;

	if ((pcm == _PAGE_CACHE_MODE_UC_MINUS && new_pcm == _PAGE_CACHE_MODE_WB) ||
	    (pcm == _PAGE_CACHE_MODE_WC && new_pcm == _PAGE_CACHE_MODE_WB) ||
	    (pcm == _PAGE_CACHE_MODE_WT && new_pcm == _PAGE_CACHE_MODE_WB) ||
	    (pcm == _PAGE_CACHE_MODE_WT && new_pcm == _PAGE_CACHE_MODE_WC))
		return false;
	return true;
}

/* ------------------------------------------------ I/O mappings */

int io_reserve_memtype(resource_size_t start, resource_size_t end, enum page_cache_mode *type)
{
	resource_size_t size = end - start;
	enum page_cache_mode req_type = *type;
	enum page_cache_mode new_type;
	int ret;

	WARN_ON_ONCE(iomem_map_sanity_check(start, size));

	ret = reserve_memtype(start, end, req_type, &new_type);
	if (ret)
		return ret;

	if (!is_new_memtype_allowed(start, size, req_type, new_type) ||
	    kernel_map_sync_memtype(start, size, new_type) < 0) {
		free_memtype(start, end);
		return -EBUSY;
	}

	*type = new_type;
	return 0;
}

void io_free_memtype(resource_size_t start, resource_size_t end)
{
	free_memtype(start, end);
}

int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size)
{
	enum page_cache_mode type = _PAGE_CACHE_MODE_WC;

	return io_reserve_memtype(start, start + size, &type);
}
EXPORT_SYMBOL(arch_io_reserve_memtype_wc);

void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size)
{
	io_free_memtype(start, start + size);
}
EXPORT_SYMBOL(arch_io_free_memtype_wc);

/*
 * A RAM page mapped with another mode elsewhere must have its direct-map
 * alias in the same mode.  Only the part below the end of the direct map
 * is changed, up to and including its last page.
 */
int kernel_map_sync_memtype(u64 base, unsigned long size, enum page_cache_mode pcm)
{
	u64 last_mapped = __pa((unsigned long)high_memory - 1);
	unsigned long id_sz;

	if (base > last_mapped)
		return 0;
	if (!page_is_ram(base >> PAGE_SHIFT))
		return 0;

	id_sz = (last_mapped <= base + size) ? last_mapped + 1 - base : size;

	if (ioremap_change_attr((unsigned long)__va(base), id_sz, pcm) < 0) {
		pr_info("%s:%d ioremap_change_attr failed %s for [mem %#010Lx-%#010Lx]\n", cur_comm(),
			cur_pid(), cattr_name(pcm), (unsigned long long)base,
			(unsigned long long)(base + size - 1));
		return -EINVAL;
	}
	return 0;
}

/* ------------------------------------------------ user mappings of frames */

static void set_cache_bits(pgprot_t *vma_prot, enum page_cache_mode pcm)
{
	*vma_prot = __pgprot((pgprot_val(*vma_prot) & ~_PAGE_CACHE_MASK) | cachemode2protval(pcm));
}

/*
 * Reserve the physical range of a user mapping and bring its protection
 * in line with the mode the range gets.  RAM is not counted: its pages
 * already carry their mode, which the mapping adopts.  strict refuses any
 * other mode than the one asked for.
 */
int reserve_pfn_range(u64 paddr, unsigned long size, pgprot_t *vma_prot, int strict)
{
	enum page_cache_mode want_pcm = pgprot2cachemode(*vma_prot);
	enum page_cache_mode pcm = want_pcm;
	int is_ram;
	int ret;

	is_ram = pat_pagerange_is_ram(paddr, paddr + size);
	if (is_ram) {
		if (!pat_enabled())
			return 0;

		pcm = lookup_memtype(paddr);
		if (want_pcm != pcm) {
			pr_warn("%s:%d map pfn RAM range req %s for [mem %#010Lx-%#010Lx], got %s\n",
				cur_comm(), cur_pid(), cattr_name(want_pcm),
				(unsigned long long)paddr, (unsigned long long)(paddr + size - 1),
				cattr_name(pcm));
			set_cache_bits(vma_prot, pcm);
		}
		return 0;
	}

	ret = reserve_memtype(paddr, paddr + size, want_pcm, &pcm);
	if (ret)
		return ret;

	if (pcm != want_pcm) {
		if (strict || !is_new_memtype_allowed(paddr, size, want_pcm, pcm)) {
			free_memtype(paddr, paddr + size);
			pr_err("%s:%d map pfn expected mapping type %s for [mem %#010Lx-%#010Lx], got %s\n",
			       cur_comm(), cur_pid(), cattr_name(want_pcm),
			       (unsigned long long)paddr, (unsigned long long)(paddr + size - 1),
			       cattr_name(pcm));
			return -EINVAL;
		}
		set_cache_bits(vma_prot, pcm);
	}

	if (kernel_map_sync_memtype(paddr, size, pcm) < 0) {
		free_memtype(paddr, paddr + size);
		return -EINVAL;
	}
	return 0;
}

void free_pfn_range(u64 paddr, unsigned long size)
{
	if (pat_pagerange_is_ram(paddr, paddr + size) == 0)
		free_memtype(paddr, paddr + size);
}

/* ------------------------------------------------ the memtype list file */

/*
 * "pat_memtype_list": a header line at position 0, then record n (1-based,
 * in address order) at position n.  Each record is copied out under the
 * lock into a fresh allocation, so the tree may change between reads; the
 * listing ends past the last record or when the copy cannot be made.
 */
static struct memtype *memtype_get_idx(loff_t pos)
{
	struct memtype *print_entry;
	int ret;

	print_entry = (struct memtype *)kzalloc(sizeof(*print_entry), GFP_KERNEL);
	if (!print_entry)
		return nullptr;

	spin_lock(&memtype_lock);
	ret = rbt_memtype_copy_nth_element(print_entry, pos);
	spin_unlock(&memtype_lock);

	if (!ret)
		return print_entry;
	kfree(print_entry);
	return nullptr;
}

void *memtype_seq_start(struct seq_file *seq, loff_t *pos)
{
	if (*pos == 0) {
		++*pos;
		seq_printf(seq, "PAT memtype list:\n");
	}
	return memtype_get_idx(*pos);
}

void *memtype_seq_next(struct seq_file *seq, void *v, loff_t *pos)
{
	++*pos;
	return memtype_get_idx(*pos);
}

void memtype_seq_stop(struct seq_file *seq, void *v) {}

int memtype_seq_show(struct seq_file *seq, void *v)
{
	struct memtype *print_entry = (struct memtype *)v;

	seq_printf(seq, "%s @ 0x%Lx-0x%Lx\n", cattr_name(print_entry->type),
		   (unsigned long long)print_entry->start, (unsigned long long)print_entry->end);
	kfree(print_entry);
	return 0;
}

KOVRA_END_DECLS
