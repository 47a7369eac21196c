/* The real-mode trampoline: low memory reserved for it while memblock
 * still hands out memory, then the blob copied there, relocated and told
 * how to reach the 64-bit entry.  Every later processor start goes
 * through the copy. */
#include <asm/realmode.h>
#include <asm/msr.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/set_memory.h>
#include <asm/desc.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <kovra/bug.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/memblock.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

struct real_mode_header *real_mode_header;
u32 *trampoline_cr4_features;
pgd_t trampoline_pgd_entry;

static size_t real_mode_size(void)
{
	return PAGE_ALIGN((size_t)(real_mode_blob_end - real_mode_blob));
}

void __init set_real_mode_mem(phys_addr_t mem, size_t size)
{
	real_mode_header = (struct real_mode_header *)__va(mem);
	pr_debug("Base memory trampoline at [%p] %llx size %zu\n", (void *)real_mode_header,
		 (unsigned long long)mem, size);
}

void __init reserve_real_mode(void)
{
	size_t size = real_mode_size();
	phys_addr_t mem;

	if (real_mode_header)
		return;
	WARN_ON(slab_is_available());

	mem = memblock_find_in_range(0, 1 << 20, size, PAGE_SIZE);
	if (!mem) {
		pr_info("No sub-1M memory is available for the trampoline\n");
		return;
	}
	memblock_reserve(mem, size);
	set_real_mode_mem(mem, size);
}

static void __init set_real_mode_permissions(void)
{
	unsigned char *base = (unsigned char *)real_mode_header;
	u32 phys = (u32)__pa(base);
	size_t size = real_mode_size();
	size_t ro_size = PAGE_ALIGN(real_mode_header->ro_end) - phys;
	size_t text_size = PAGE_ALIGN(real_mode_header->ro_end) - real_mode_header->text_start;
	unsigned long text_start = (unsigned long)__va(real_mode_header->text_start);

	/* A refusal leaves the copy as it was: usable, only less protected. */
	if (set_memory_nx((unsigned long)base, (int)(size >> PAGE_SHIFT)) ||
	    set_memory_ro((unsigned long)base, (int)(ro_size >> PAGE_SHIFT)) ||
	    set_memory_x(text_start, (int)(text_size >> PAGE_SHIFT)))
		pr_warn("Real mode trampoline: page protections not set\n");
}

int __init init_real_mode(void)
{
	unsigned char *base = (unsigned char *)real_mode_header;
	struct trampoline_header *th;
	u64 *pgd;
	u64 efer;
	u32 phys;

	if (!real_mode_header)
		panic("Real mode trampoline was not allocated");

	phys = (u32)__pa(base);
	setup_real_mode_copy(base, phys, real_mode_blob, real_mode_size(), real_mode_relocs);

	th = (struct trampoline_header *)__va(real_mode_header->trampoline_header);
	th->start = (u64)(unsigned long)secondary_startup_64;
	rdmsrl(MSR_EFER, efer);
	th->efer = efer & ~(1ULL << 10);	/* long mode active: set by the processor */
	th->cr4 = (u32)mmu_cr4_features;
	trampoline_cr4_features = &th->cr4;

	/* Low memory 1:1, so the code keeps running when paging comes on, and
	 * the image mapping for the jump to the 64-bit entry. */
	pgd = (u64 *)__va(real_mode_header->trampoline_pgd);
	pgd[0] = pgd_val(trampoline_pgd_entry);
	pgd[511] = pgd_val(init_level4_pgt[511]);

	set_real_mode_permissions();
	return 0;
}
early_initcall(init_real_mode);

KOVRA_END_DECLS
