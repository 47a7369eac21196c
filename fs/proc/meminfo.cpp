/* /proc/meminfo: the memory counters in kB, one labelled line each. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/meminfo.h>
#include <kovra/mmzone.h>
#include <kovra/mm.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/swap.h>
#include <kovra/vmstat.h>
#include <asm/set_memory.h>

KOVRA_BEGIN_DECLS

/* The label is 16 characters wide; the value is right-aligned in 8. */
static void show_val_kb(struct seq_file *m, const char *s, unsigned long num)
{
	seq_printf(m, "%s%8lu kB\n", s, num << (PAGE_SHIFT - 10));
}

static unsigned long pos(long v)
{
	return v < 0 ? 0 : (unsigned long)v;
}

static int meminfo_proc_show(struct seq_file *m, void *v)
{
	struct sysinfo i;
	unsigned long pages[NR_LRU_LISTS];
	long cached, available;

	si_meminfo(&i);
	si_swapinfo(&i);
	cached = (long)global_node_page_state(NR_FILE_PAGES) - (long)total_swapcache_pages() -
		 (long)i.bufferram;
	available = si_mem_available();
	for (int lru = 0; lru < NR_LRU_LISTS; lru++)
		pages[lru] = global_node_page_state((enum node_stat_item)(NR_LRU_BASE + lru));

	show_val_kb(m, "MemTotal:       ", i.totalram);
	show_val_kb(m, "MemFree:        ", i.freeram);
	show_val_kb(m, "MemAvailable:   ", pos(available));
	show_val_kb(m, "Buffers:        ", i.bufferram);
	show_val_kb(m, "Cached:         ", pos(cached));
	show_val_kb(m, "SwapCached:     ", total_swapcache_pages());
	show_val_kb(m, "Active:         ", pages[NR_ACTIVE_ANON] + pages[NR_ACTIVE_FILE]);
	show_val_kb(m, "Inactive:       ", pages[NR_INACTIVE_ANON] + pages[NR_INACTIVE_FILE]);
	show_val_kb(m, "Active(anon):   ", pages[NR_ACTIVE_ANON]);
	show_val_kb(m, "Inactive(anon): ", pages[NR_INACTIVE_ANON]);
	show_val_kb(m, "Active(file):   ", pages[NR_ACTIVE_FILE]);
	show_val_kb(m, "Inactive(file): ", pages[NR_INACTIVE_FILE]);
	show_val_kb(m, "Unevictable:    ", pages[NR_UNEVICTABLE]);
	show_val_kb(m, "Mlocked:        ", global_page_state(NR_MLOCK));
	show_val_kb(m, "SwapTotal:      ", i.totalswap);
	show_val_kb(m, "SwapFree:       ", i.freeswap);
	show_val_kb(m, "Dirty:          ", global_node_page_state(NR_FILE_DIRTY));
	show_val_kb(m, "Writeback:      ", global_node_page_state(NR_WRITEBACK));
	show_val_kb(m, "AnonPages:      ", global_node_page_state(NR_ANON_MAPPED));
	show_val_kb(m, "Mapped:         ", global_node_page_state(NR_FILE_MAPPED));
	show_val_kb(m, "Shmem:          ", i.sharedram);
	show_val_kb(m, "Slab:           ",
		    global_page_state(NR_SLAB_RECLAIMABLE) + global_page_state(NR_SLAB_UNRECLAIMABLE));
	show_val_kb(m, "SReclaimable:   ", global_page_state(NR_SLAB_RECLAIMABLE));
	show_val_kb(m, "SUnreclaim:     ", global_page_state(NR_SLAB_UNRECLAIMABLE));
	seq_printf(m, "KernelStack:    %8lu kB\n", global_page_state(NR_KERNEL_STACK_KB));
	show_val_kb(m, "PageTables:     ", global_page_state(NR_PAGETABLE));
	show_val_kb(m, "NFS_Unstable:   ", global_node_page_state(NR_UNSTABLE_NFS));
	show_val_kb(m, "Bounce:         ", global_page_state(NR_BOUNCE));
	show_val_kb(m, "WritebackTmp:   ", global_node_page_state(NR_WRITEBACK_TEMP));
	show_val_kb(m, "CommitLimit:    ", vm_commit_limit());
	show_val_kb(m, "Committed_AS:   ", vm_memory_committed());
	seq_printf(m, "VmallocTotal:   %8lu kB\n", 34359738367UL);
	show_val_kb(m, "VmallocUsed:    ", 0);
	show_val_kb(m, "VmallocChunk:   ", 0);
	seq_printf(m, "HardwareCorrupted: %5lu kB\n", num_poisoned_pages() << (PAGE_SHIFT - 10));
	show_val_kb(m, "AnonHugePages:  ", global_node_page_state(NR_ANON_THPS) * (unsigned long)HPAGE_PMD_NR);
	show_val_kb(m, "ShmemHugePages: ", global_node_page_state(NR_SHMEM_THPS) * (unsigned long)HPAGE_PMD_NR);
	show_val_kb(m, "ShmemPmdMapped: ", global_node_page_state(NR_SHMEM_PMDMAPPED) * (unsigned long)HPAGE_PMD_NR);
	hugetlb_report_meminfo(m);
	arch_report_meminfo(m);
	return 0;
}

static int meminfo_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, meminfo_proc_show, nullptr);
}

static const struct file_operations meminfo_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = meminfo_proc_open,
	.release = single_release,
};

static int __init proc_meminfo_init(void)
{
	proc_create("meminfo", 0, nullptr, &meminfo_proc_fops);
	return 0;
}
fs_initcall(proc_meminfo_init);

KOVRA_END_DECLS
