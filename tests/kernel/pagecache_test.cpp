/*
 * Self-tests of the page cache on ramfs files: racing creators of one
 * index, truncation and hole punching, the two kinds of invalidation, a
 * large pattern through the generic write and read paths, and a file
 * mapped into a borrowed address space that faults its pages from the
 * cache.
 */
#include <kovra/kernel.h>
#include <kovra/swap.h>
#include <kovra/completion.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/highmem.h>
#include <kovra/kselftest.h>
#include <kovra/kthread.h>
#include <kovra/smp.h>
#include <kovra/mm.h>
#include <kovra/mount.h>
#include <kovra/pagemap.h>
#include <kovra/ramfs.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/stat.h>
#include <asm/pgtable.h>
#include "sched_tasks.h"
#include "kthread_wait.h"
#include "kst_mm.h"
#include "pagecache_fixture.h"

KOVRA_BEGIN_DECLS

static ssize_t kpc_io(struct kpc *t, bool write, loff_t pos, void *buf, size_t len)
{
	struct kvec kv = { buf, len };
	struct iov_iter iter;
	struct kiocb kiocb;
	ssize_t ret;

	init_sync_kiocb(&kiocb, t->file);
	kiocb.ki_pos = pos;
	iov_iter_kvec(&iter, (write ? WRITE : READ) | ITER_KVEC, &kv, 1, len);
	if (write)
		ret = t->file->f_op->write_iter(&kiocb, &iter);
	else
		ret = t->file->f_op->read_iter(&kiocb, &iter);
	if (ret > 0 && kiocb.ki_pos != pos + ret)
		return -EPROTO;
	return ret;
}

static bool kpc_fill(struct kpc *t, loff_t pos, int c, size_t len)
{
	static char buf[PAGE_SIZE];

	memset(buf, c, sizeof(buf));
	while (len) {
		size_t n = min(len, sizeof(buf));

		if (kpc_io(t, true, pos, buf, n) != (ssize_t)n)
			return false;
		pos += (loff_t)n;
		len -= n;
	}
	return true;
}

/* Whether bytes [from, to) of the cached page at index all equal c. */
static bool kpc_page_is(struct kpc *t, unsigned long index, unsigned int from, unsigned int to,
			int c)
{
	struct page *page = find_get_page(t->mapping, index);
	const unsigned char *p;
	bool ok = true;

	if (!page)
		return false;
	p = (const unsigned char *)page_address(page);
	for (unsigned int i = from; i < to; i++)
		ok = ok && p[i] == (unsigned char)c;
	put_page(page);
	return ok;
}

static bool kpc_cached(struct kpc *t, unsigned long index)
{
	struct page *page = find_get_page(t->mapping, index);

	if (page)
		put_page(page);
	return page;
}

/* A clean, up-to-date page at index, created through the cache. */
static bool kpc_clean_page(struct kpc *t, unsigned long index)
{
	struct page *page = find_or_create_page(t->mapping, index, GFP_KERNEL);

	if (!page)
		return false;
	SetPageUptodate(page);
	unlock_page(page);
	put_page(page);
	return true;
}

/* ---------------------------------------------------- racing creators */

#define KPC_RACE_PAGES 64

struct kpc_racer {
	struct address_space *mapping;
	struct page *got[KPC_RACE_PAGES];
	volatile int *go;
	bool locked_new;	/* every page came back locked and ours */
	struct completion done;
};

static int kpc_racer_fn(void *arg)
{
	struct kpc_racer *r = (struct kpc_racer *)arg;

	while (!READ_ONCE(*r->go))
		kst_yield();
	r->locked_new = true;
	for (int i = 0; i < KPC_RACE_PAGES; i++) {
		struct page *page = pagecache_get_page(r->mapping, (unsigned long)i,
						       CACHE_GET_CREATE | CACHE_GET_LOCK, GFP_KERNEL);

		r->got[i] = page;
		if (!page) {
			r->locked_new = false;
			continue;
		}
		if (!PageLocked(page) || page->mapping != r->mapping || page->index != (unsigned long)i)
			r->locked_new = false;
		SetPageUptodate(page);
		unlock_page(page);
	}
	complete(&r->done);
	kt_sleep_until_stopped();
	return 0;
}

KST_IN_TASK(pagecache_racing_creators_leave_one_page)
{
	static struct kpc_racer racers[2];
	struct task_struct *k[2] = {};
	unsigned int cpu = cpumask_first(cpu_online_mask);
	volatile int go = 0;
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	for (int i = 0; i < 2; i++) {
		racers[i] = {};
		racers[i].mapping = t.mapping;
		racers[i].go = &go;
		init_completion(&racers[i].done);
		k[i] = kthread_create(kpc_racer_fn, &racers[i], "kpc-race/%d", i);
		if (!KT_EXPECT(!IS_ERR(k[i])))
			continue;
		/* On two CPUs when there are, so that the race is a real one. */
		kthread_bind(k[i], cpu);
		wake_up_process(k[i]);
		if (cpumask_next((int)cpu, cpu_online_mask) < (unsigned int)nr_cpu_ids)
			cpu = cpumask_next((int)cpu, cpu_online_mask);
	}
	WRITE_ONCE(go, 1);
	for (int i = 0; i < 2; i++) {
		if (IS_ERR(k[i]))
			continue;
		wait_for_completion(&racers[i].done);
		KT_EXPECT(racers[i].locked_new);
		KT_EXPECT_EQ(kthread_stop(k[i]), 0);
	}
	/* Pages still waiting in a CPU's LRU batch hold its reference too. */
	lru_add_drain_all();
	KT_EXPECT_EQ(mapping_nrpages(t.mapping), KPC_RACE_PAGES);
	for (int i = 0; i < KPC_RACE_PAGES; i++) {
		struct page *page = find_get_page(t.mapping, (unsigned long)i);

		if (!KT_EXPECT(page))
			continue;
		/* Both got the one page in the cache, each with a reference. */
		KT_EXPECT(racers[0].got[i] == page);
		KT_EXPECT(racers[1].got[i] == page);
		KT_EXPECT_EQ(page_count(page), 4);
		put_page(page);
		for (int r = 0; r < 2; r++)
			if (racers[r].got[i])
				put_page(racers[r].got[i]);
		KT_EXPECT_EQ(page_count(page), 1);
	}
	kpc_close(&t);
}

/* ---------------------------------------------------- truncation */

KST_IN_TASK(pagecache_truncation_zeroes_tail_and_drops_dirty_pages)
{
	static char buf[300];
	struct page *dropped;
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	KT_EXPECT(kpc_fill(&t, 0, 0xaa, 3 * PAGE_SIZE));
	KT_EXPECT_EQ(mapping_nrpages(t.mapping), 3);
	dropped = find_get_page(t.mapping, 2);
	if (!KT_EXPECT(dropped) || !KT_EXPECT(PageDirty(dropped))) {
		kpc_close(&t);
		return;
	}

	inode_lock(t.inode);
	truncate_setsize(t.inode, PAGE_SIZE + 100);
	inode_unlock(t.inode);

	/* The dirty page beyond the size left the cache without ever being
	 * written: clean, and no longer in any mapping. */
	KT_EXPECT_EQ(mapping_nrpages(t.mapping), 2);
	KT_EXPECT(!kpc_cached(&t, 2));
	KT_EXPECT(dropped->mapping == nullptr);
	KT_EXPECT(!PageDirty(dropped));
	KT_EXPECT_EQ(page_count(dropped), 1);
	put_page(dropped);

	/* The page holding the new end keeps its head and loses its tail. */
	KT_EXPECT(kpc_page_is(&t, 1, 0, 100, 0xaa));
	KT_EXPECT(kpc_page_is(&t, 1, 100, PAGE_SIZE, 0));

	/* Grown again, the old tail reads back as zeroes. */
	inode_lock(t.inode);
	truncate_setsize(t.inode, 3 * PAGE_SIZE);
	inode_unlock(t.inode);
	memset(buf, 0x55, sizeof(buf));
	KT_EXPECT_EQ(kpc_io(&t, false, PAGE_SIZE + 50, buf, sizeof(buf)), (ssize_t)sizeof(buf));
	for (unsigned int i = 0; i < sizeof(buf); i++)
		if (!KT_EXPECT_EQ((unsigned char)buf[i], i < 50 ? 0xaa : 0))
			break;
	kpc_close(&t);
}

KST_IN_TASK(pagecache_punched_holes_zero_or_remove_exactly_their_range)
{
	static const struct {
		loff_t start, end;	/* the hole, both ends included */
		unsigned long removed;	/* pages gone, as a bit per index */
		unsigned long index;	/* a page with zeroed bytes ... */
		unsigned int from, to;	/* ... in [from, to) */
	} cases[] = {
		/* Inside one page: only its bytes, no page removed. */
		{ PAGE_SIZE + 10, PAGE_SIZE + 19, 0, 1, 10, 20 },
		/* Page-aligned: exactly the covered pages, nothing zeroed. */
		{ PAGE_SIZE, 3 * PAGE_SIZE - 1, 0x6, 0, 0, 0 },
		/* Across pages: partial ends zeroed, the middle removed. */
		{ 100, 2 * PAGE_SIZE + 99, 0x2, 2, 0, 100 },
	};

	for (unsigned int c = 0; c < ARRAY_SIZE(cases); c++) {
		struct kpc t;

		if (!KT_EXPECT(kpc_open(&t)))
			return;
		KT_EXPECT(kpc_fill(&t, 0, 0x77, 4 * PAGE_SIZE));
		inode_lock(t.inode);
		truncate_pagecache_range(t.inode, cases[c].start, cases[c].end);
		inode_unlock(t.inode);

		for (unsigned long i = 0; i < 4; i++) {
			bool gone = cases[c].removed & (1UL << i);

			KT_EXPECT_EQ(kpc_cached(&t, i), !gone);
			if (gone)
				continue;
			if (i == cases[c].index && cases[c].to) {
				KT_EXPECT(kpc_page_is(&t, i, 0, cases[c].from, 0x77));
				KT_EXPECT(kpc_page_is(&t, i, cases[c].from, cases[c].to, 0));
				KT_EXPECT(kpc_page_is(&t, i, cases[c].to, PAGE_SIZE, 0x77));
			} else if (!(i == 0 && cases[c].start == 100)) {
				KT_EXPECT(kpc_page_is(&t, i, 0, PAGE_SIZE, 0x77));
			}
		}
		if (cases[c].start == 100)
			KT_EXPECT(kpc_page_is(&t, 0, 100, PAGE_SIZE, 0));
		kpc_close(&t);
	}
}

/* ---------------------------------------------------- invalidation */

KST_IN_TASK(pagecache_invalidation_keeps_dirty_locked_and_mapped_pages)
{
	struct page *locked, *mapped;
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	for (unsigned long i = 0; i < 5; i++)
		KT_EXPECT(kpc_clean_page(&t, i));
	/* 1 dirty, 2 locked, 3 mapped; 0 and 4 clean and idle. */
	KT_EXPECT(kpc_fill(&t, PAGE_SIZE, 0x11, 16));
	locked = find_lock_page(t.mapping, 2);
	mapped = find_get_page(t.mapping, 3);
	if (!KT_EXPECT(locked && mapped))
		return;
	/* Counted as mapped once, and held by nobody but the cache. */
	mapped->_mapcount.set_relaxed(0);
	put_page(mapped);

	/* Pages still waiting in a CPU's LRU batch hold its reference too. */
	lru_add_drain_all();
	KT_EXPECT_EQ(invalidate_mapping_pages(t.mapping, 0, ULONG_MAX), 2);
	KT_EXPECT(!kpc_cached(&t, 0));
	KT_EXPECT(kpc_cached(&t, 1));
	KT_EXPECT(kpc_cached(&t, 2));
	KT_EXPECT(kpc_cached(&t, 3));
	KT_EXPECT(!kpc_cached(&t, 4));
	KT_EXPECT(kpc_page_is(&t, 1, 0, 16, 0x11));

	/* Unmapped but held by someone else, it is not removed under them
	 * either; once let go, it goes. */
	page_mapcount_reset(mapped);
	get_page(mapped);
	KT_EXPECT_EQ(invalidate_mapping_pages(t.mapping, 3, 3), 0);
	put_page(mapped);
	KT_EXPECT_EQ(invalidate_mapping_pages(t.mapping, 3, 3), 1);

	unlock_page(locked);
	put_page(locked);
	KT_EXPECT_EQ(invalidate_mapping_pages(t.mapping, 0, ULONG_MAX), 1);
	KT_EXPECT_EQ(mapping_nrpages(t.mapping), 1);
	kpc_close(&t);
}

KST_IN_TASK(pagecache_invalidation_without_launder_is_busy)
{
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	for (unsigned long i = 0; i < 3; i++)
		KT_EXPECT(kpc_clean_page(&t, i));
	KT_EXPECT(kpc_fill(&t, PAGE_SIZE + 8, 0x22, 8));

	/* ramfs cannot launder its dirty page: that one stays, every other
	 * goes, and the call says so. */
	KT_EXPECT(t.mapping->a_ops->launder_page == nullptr);
	KT_EXPECT_EQ(invalidate_inode_pages2_range(t.mapping, 0, 2), -EBUSY);
	KT_EXPECT_EQ(mapping_nrpages(t.mapping), 1);
	KT_EXPECT(kpc_cached(&t, 1));
	KT_EXPECT(kpc_page_is(&t, 1, 8, 16, 0x22));

	KT_EXPECT(kpc_clean_page(&t, 5));
	KT_EXPECT_EQ(invalidate_inode_pages2_range(t.mapping, 2, 9), 0);
	KT_EXPECT(!kpc_cached(&t, 5));
	kpc_close(&t);
}

/* ---------------------------------------------------- buffered I/O */

#define KPC_PATTERN_SIZE (1UL << 20)

static unsigned char kpc_pattern(size_t i)
{
	return (unsigned char)((i * 131 + (i >> 12) * 7) ^ (i >> 9));
}

KST_IN_TASK(pagecache_large_pattern_reads_back_with_odd_sizes)
{
	static const size_t wsizes[] = { 4093, 1, 7777, 65536 + 3, 12 };
	static const size_t rsizes[] = { 3001, 65537, 13, 4096, 1 };
	unsigned char *src = (unsigned char *)vmalloc(KPC_PATTERN_SIZE);
	unsigned char *dst = (unsigned char *)vmalloc(KPC_PATTERN_SIZE + 4096);
	size_t pos, n;
	struct kpc t;

	if (!KT_EXPECT(src && dst) || !KT_EXPECT(kpc_open(&t))) {
		vfree(src);
		vfree(dst);
		return;
	}
	for (size_t i = 0; i < KPC_PATTERN_SIZE; i++)
		src[i] = kpc_pattern(i);

	for (pos = 0, n = 0; pos < KPC_PATTERN_SIZE; pos += wsizes[n++ % ARRAY_SIZE(wsizes)]) {
		size_t len = min(wsizes[n % ARRAY_SIZE(wsizes)], KPC_PATTERN_SIZE - pos);

		if (!KT_EXPECT_EQ(kpc_io(&t, true, (loff_t)pos, src + pos, len), (ssize_t)len))
			break;
	}
	KT_EXPECT_EQ(i_size_read(t.inode), (loff_t)KPC_PATTERN_SIZE);
	KT_EXPECT_EQ(mapping_nrpages(t.mapping), KPC_PATTERN_SIZE / PAGE_SIZE);

	memset(dst, 0, KPC_PATTERN_SIZE + 4096);
	for (pos = 0, n = 0; pos < KPC_PATTERN_SIZE; n++) {
		size_t len = rsizes[n % ARRAY_SIZE(rsizes)];
		ssize_t got = kpc_io(&t, false, (loff_t)pos, dst + pos, len);

		/* The last read crosses the end and stops at it. */
		if (!KT_EXPECT_EQ(got, (ssize_t)min(len, KPC_PATTERN_SIZE - pos)))
			break;
		pos += (size_t)got;
	}
	KT_EXPECT(memcmp(src, dst, KPC_PATTERN_SIZE) == 0);
	KT_EXPECT_EQ(kpc_io(&t, false, KPC_PATTERN_SIZE, dst, 10), 0);
	KT_EXPECT_EQ(kpc_io(&t, false, KPC_PATTERN_SIZE + 5 * PAGE_SIZE, dst, 10), 0);
	KT_EXPECT_EQ(kpc_io(&t, false, 0, dst, 0), 0);

	/* An append goes to the end whatever the position says. */
	{
		struct kvec kv = { src, 7 };
		struct iov_iter iter;
		struct kiocb kiocb;

		t.file->f_flags |= O_APPEND;
		init_sync_kiocb(&kiocb, t.file);
		t.file->f_flags &= ~O_APPEND;
		KT_EXPECT(kiocb.ki_flags & IOCB_APPEND);
		iov_iter_kvec(&iter, WRITE | ITER_KVEC, &kv, 1, 7);
		KT_EXPECT_EQ(t.file->f_op->write_iter(&kiocb, &iter), 7);
		KT_EXPECT_EQ(kiocb.ki_pos, (loff_t)KPC_PATTERN_SIZE + 7);
	}
	KT_EXPECT_EQ(i_size_read(t.inode), (loff_t)KPC_PATTERN_SIZE + 7);
	KT_EXPECT_EQ(kpc_io(&t, false, KPC_PATTERN_SIZE, dst, 100), 7);
	KT_EXPECT(memcmp(src, dst, 7) == 0);

	kpc_close(&t);
	vfree(src);
	vfree(dst);
}

KST_IN_TASK(pagecache_write_limits)
{
	static char buf[64];
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	/* Without O_LARGEFILE a write stops at 2 GiB - 1 ... */
	t.file->f_flags &= ~O_LARGEFILE;
	KT_EXPECT_EQ(kpc_io(&t, true, 0x7fffffff - 10, buf, sizeof(buf)), 10);
	KT_EXPECT_EQ(kpc_io(&t, true, 0x7fffffff, buf, sizeof(buf)), -EFBIG);
	t.file->f_flags |= O_LARGEFILE;
	/* ... and with it at the instance's limit, without a signal. */
	KT_EXPECT_EQ(kpc_io(&t, true, t.inode->i_sb->s_maxbytes, buf, sizeof(buf)), -EFBIG);
	KT_EXPECT_EQ(kpc_io(&t, true, t.inode->i_sb->s_maxbytes - 3, buf, sizeof(buf)), 3);
	kpc_close(&t);
}

/* ---------------------------------------------------- mapped files */

#define KPC_BASE 0x20000000UL

KST_IN_TASK(pagecache_mapped_file_faults_pages_from_the_cache)
{
	struct mm_struct *mm = kst_borrow_mm(false);
	struct vm_area_struct *vma;
	char text[8] = {};
	struct page *page;
	unsigned long v;
	struct kpc t;
	int ret;

	if (!KT_EXPECT(mm))
		return;
	if (!KT_EXPECT(kpc_open(&t))) {
		kst_return_mm(mm);
		return;
	}
	/* Two pages and 100 bytes: the third page is the last, partial one. */
	KT_EXPECT(kpc_fill(&t, 0, 0x5a, 2 * PAGE_SIZE + 100));

	/* A shared area made by hand over four pages of the file. */
	KT_EXPECT_EQ(vm_mmap(nullptr, KPC_BASE, 4 * PAGE_SIZE, PROT_READ | PROT_WRITE,
			     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0),
		     KPC_BASE);
	down_write(&mm->mmap_sem);
	vma = find_vma(mm, KPC_BASE);
	if (KT_EXPECT(vma && vma->vm_start == KPC_BASE)) {
		vma->vm_flags |= VM_SHARED | VM_MAYSHARE;
		vma->vm_pgoff = 0;
		/* Entries start read-only, so that the first write to a page
		 * tells the file (page_mkwrite), as for any shared file area
		 * whose owner wants to know. */
		vma->vm_page_prot = vm_get_page_prot(vma->vm_flags & ~VM_SHARED);
		vma->vm_file = get_file(t.file);
		KT_EXPECT_EQ(t.file->f_op->mmap(t.file, vma), 0);
		KT_EXPECT(vma->vm_ops == &generic_file_vm_ops);
	}
	up_write(&mm->mmap_sem);
	if (!vma || vma->vm_file != t.file)
		goto out;

	/* A read faults the cached page itself in. */
	KT_EXPECT_EQ(copy_from_user(&v, (const void __user *)(KPC_BASE + 8), sizeof(v)), 0);
	KT_EXPECT_EQ(v, 0x5a5a5a5a5a5a5a5aUL);
	page = find_get_page(t.mapping, 0);
	if (KT_EXPECT(page)) {
		KT_EXPECT_EQ(pte_pfn(kst_pte(mm, KPC_BASE)), page_to_pfn(page));
		KT_EXPECT_EQ(page_mapcount(page), 1);
		put_page(page);
	}

	/* Fault-around mapped the cached neighbours too, up to the last
	 * page of the file, read-only. */
	KT_EXPECT(pte_present(kst_pte(mm, KPC_BASE + PAGE_SIZE)));
	KT_EXPECT(pte_present(kst_pte(mm, KPC_BASE + 2 * PAGE_SIZE)));
	KT_EXPECT(!pte_write(kst_pte(mm, KPC_BASE + PAGE_SIZE)));
	KT_EXPECT(!pte_present(kst_pte(mm, KPC_BASE + 3 * PAGE_SIZE)));

	/* A write through the cache shows in the mapping, and one through
	 * the mapping in the cache. */
	KT_EXPECT_EQ(kpc_io(&t, true, 8, (void *)"cache", 5), 5);
	KT_EXPECT_EQ(copy_from_user(text, (const void __user *)(KPC_BASE + 8), 5), 0);
	KT_EXPECT(memcmp(text, "cache", 5) == 0);
	KT_EXPECT_EQ(copy_to_user((void __user *)(KPC_BASE + PAGE_SIZE + 3), "map", 3), 0);
	KT_EXPECT_EQ(kpc_io(&t, false, PAGE_SIZE + 3, text, 3), 3);
	KT_EXPECT(memcmp(text, "map", 3) == 0);
	KT_EXPECT(pte_write(kst_pte(mm, KPC_BASE + PAGE_SIZE)));
	page = find_get_page(t.mapping, 1);
	if (KT_EXPECT(page)) {
		KT_EXPECT(PageDirty(page) && !PageLocked(page));
		put_page(page);
	}

	/* The last, partial page can be faulted; one beyond it cannot. */
	down_read(&mm->mmap_sem);
	ret = handle_mm_fault(vma, KPC_BASE + 2 * PAGE_SIZE + 200, 0);
	KT_EXPECT(!(ret & VMF_ERROR));
	ret = handle_mm_fault(vma, KPC_BASE + 3 * PAGE_SIZE, 0);
	KT_EXPECT_EQ(ret & VMF_ERROR, VMF_SIGBUS);
	up_read(&mm->mmap_sem);
	KT_EXPECT_EQ(copy_from_user(text, (const void __user *)(KPC_BASE + 2 * PAGE_SIZE + 200), 1),
		     0);
	KT_EXPECT_EQ(text[0], 0);

	/* Taken down by hand: file areas are not torn down by unmapping yet. */
	down_write(&mm->mmap_sem);
	zap_page_range(vma, vma->vm_start, vma->vm_end - vma->vm_start, nullptr);
	fput(vma->vm_file);
	vma->vm_file = nullptr;
	vma->vm_ops = nullptr;
	up_write(&mm->mmap_sem);
	page = find_get_page(t.mapping, 1);
	if (KT_EXPECT(page)) {
		KT_EXPECT(!page_mapped(page));
		put_page(page);
	}
out:
	kst_return_mm(mm);
	kpc_close(&t);
}

/* Pages a file loses must leave every user mapping of the file: a shared
 * area loses the range it maps; a private copy made by a write survives a
 * plain unmap of the range and goes only when copies are asked for too, as
 * truncation does. */
KST_IN_TASK(pagecache_truncation_unmaps_file_pages_from_user_mappings)
{
	const unsigned long shared = KPC_BASE, priv = KPC_BASE + 16 * PAGE_SIZE;
	struct mm_struct *mm = kst_borrow_mm(false);
	unsigned long v;
	struct kpc t;

	if (!KT_EXPECT(mm))
		return;
	if (!KT_EXPECT(kpc_open(&t))) {
		kst_return_mm(mm);
		return;
	}
	KT_EXPECT(kpc_fill(&t, 0, 0x33, 3 * PAGE_SIZE));
	if (!KT_EXPECT_EQ(vm_mmap(t.file, shared, 3 * PAGE_SIZE, PROT_READ, MAP_SHARED | MAP_FIXED,
				  0),
			  shared) ||
	    !KT_EXPECT_EQ(vm_mmap(t.file, priv, PAGE_SIZE, PROT_READ | PROT_WRITE,
				  MAP_PRIVATE | MAP_FIXED, 0),
			  priv))
		goto out;
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(copy_from_user(&v, (const void __user *)(shared + i * PAGE_SIZE),
					    sizeof(v)),
			     0);
	KT_EXPECT_EQ(copy_to_user((void __user *)priv, "cow", 3), 0);
	for (int i = 0; i < 3; i++)
		KT_EXPECT(pte_present(kst_pte(mm, shared + i * PAGE_SIZE)));
	KT_EXPECT(pte_present(kst_pte(mm, priv)));

	/* The middle page only, private copies kept. */
	unmap_mapping_range(t.mapping, PAGE_SIZE, PAGE_SIZE, 0);
	KT_EXPECT(pte_present(kst_pte(mm, shared)));
	KT_EXPECT(!pte_present(kst_pte(mm, shared + PAGE_SIZE)));
	KT_EXPECT(pte_present(kst_pte(mm, shared + 2 * PAGE_SIZE)));
	unmap_mapping_range(t.mapping, 0, PAGE_SIZE, 0);
	KT_EXPECT(!pte_present(kst_pte(mm, shared)));
	KT_EXPECT(pte_present(kst_pte(mm, priv)));

	/* Truncation to one page: the rest goes from the shared area, and the
	 * private copy of page 0 stays (it is not beyond the new end). */
	KT_EXPECT_EQ(copy_from_user(&v, (const void __user *)shared, sizeof(v)), 0);
	truncate_setsize(t.inode, PAGE_SIZE);
	KT_EXPECT(pte_present(kst_pte(mm, shared)));
	KT_EXPECT(!pte_present(kst_pte(mm, shared + 2 * PAGE_SIZE)));
	KT_EXPECT(pte_present(kst_pte(mm, priv)));
	/* Length 0 reaches the end of the file, copies included. */
	unmap_mapping_range(t.mapping, 0, 0, 1);
	KT_EXPECT(!pte_present(kst_pte(mm, shared)));
	KT_EXPECT(!pte_present(kst_pte(mm, priv)));
	vm_munmap(shared, 3 * PAGE_SIZE);
	vm_munmap(priv, PAGE_SIZE);
out:
	kst_return_mm(mm);
	kpc_close(&t);
}

KST_IN_TASK(pagecache_mmap_needs_readpage_and_readonly_refuses_shared_writable)
{
	static const struct address_space_operations no_readpage = {};
	struct vm_area_struct vma = {};
	const struct address_space_operations *saved;
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	vma.vm_flags = VM_SHARED | VM_MAYWRITE;
	KT_EXPECT_EQ(generic_file_readonly_mmap(t.file, &vma), -EINVAL);
	vma.vm_flags = VM_MAYWRITE;
	KT_EXPECT_EQ(generic_file_readonly_mmap(t.file, &vma), 0);
	KT_EXPECT(vma.vm_ops == &generic_file_vm_ops);

	saved = t.mapping->a_ops;
	t.mapping->a_ops = &no_readpage;
	vma.vm_ops = nullptr;
	KT_EXPECT_EQ(generic_file_mmap(t.file, &vma), -ENOEXEC);
	KT_EXPECT(vma.vm_ops == nullptr);
	t.mapping->a_ops = saved;
	kpc_close(&t);
}

/* ---------------------------------------------------- page locks and errors */

struct kpc_locker {
	struct page *page;
	volatile int state;	/* 1 waiting for the lock, 2 had it */
};

static int kpc_locker_fn(void *arg)
{
	struct kpc_locker *l = (struct kpc_locker *)arg;

	WRITE_ONCE(l->state, 1);
	lock_page(l->page);
	WRITE_ONCE(l->state, 2);
	unlock_page(l->page);
	kt_sleep_until_stopped();
	return 0;
}

KST_IN_TASK(pagecache_page_lock_waits_and_errors_reach_the_mapping)
{
	static struct kpc_locker locker;
	struct task_struct *k;
	struct page *page;
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;

	/* Nothing cached: the pending error is still reported, once. */
	mapping_set_error(t.mapping, -ENOSPC);
	KT_EXPECT_EQ(filemap_write_and_wait(t.mapping), -ENOSPC);
	KT_EXPECT_EQ(filemap_write_and_wait(t.mapping), 0);

	page = find_or_create_page(t.mapping, 0, GFP_KERNEL);
	if (!KT_EXPECT(page)) {
		kpc_close(&t);
		return;
	}
	/* A locker sleeps until the holder lets go. */
	locker.page = page;
	locker.state = 0;
	/* On this CPU, where the yields below let it run. */
	k = kthread_create(kpc_locker_fn, &locker, "kpc-lock");
	if (!IS_ERR(k)) {
		kthread_bind(k, smp_processor_id());
		wake_up_process(k);
	}
	if (KT_EXPECT(!IS_ERR(k))) {
		for (int i = 0; i < 200 && READ_ONCE(locker.state) < 1; i++)
			kst_yield();
		for (int i = 0; i < 50; i++)
			kst_yield();
		KT_EXPECT_EQ(READ_ONCE(locker.state), 1);
		/* A read that completes in error unlocks without the data. */
		page_endio(page, false, -EIO);
		KT_EXPECT(!PageUptodate(page) && PageError(page));
		for (int i = 0; i < 2000 && READ_ONCE(locker.state) < 2; i++)
			kst_yield();
		KT_EXPECT_EQ(READ_ONCE(locker.state), 2);
		KT_EXPECT_EQ(kthread_stop(k), 0);
	} else {
		unlock_page(page);
	}
	KT_EXPECT(!PageLocked(page));
	KT_EXPECT_EQ(wait_on_page_bit_killable_timeout(page, PG_locked, 1), 0);

	/* A failed write records its error in the mapping... */
	ClearPageError(page);
	SetPageWriteback(page);
	page_endio(page, true, -ENOSPC);
	KT_EXPECT(PageError(page) && !PageWriteback(page));
	KT_EXPECT_EQ(filemap_check_errors(t.mapping), -ENOSPC);
	/* ... unless the page already left it. */
	lock_page(page);
	delete_from_page_cache(page);
	unlock_page(page);
	SetPageWriteback(page);
	page_endio(page, true, -EIO);
	KT_EXPECT_EQ(filemap_check_errors(t.mapping), 0);
	ClearPageError(page);
	put_page(page);
	kpc_close(&t);
}

/* ---------------------------------------------------- batch lookups and holes */

KST_IN_TASK(pagecache_batch_lookups_and_hole_search)
{
	struct page *pages[8];
	unsigned long index;
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	/* Pages at 0-3 and 5, a hole at 4. */
	for (unsigned long i = 0; i < 6; i++)
		if (i != 4)
			KT_EXPECT(kpc_clean_page(&t, i));

	static const struct {
		unsigned long index, max_scan, next, prev;
	} holes[] = {
		{ 2, 0, 2, 2 },			/* nothing scanned: the start */
		{ 0, 3, 3, ULONG_MAX },		/* all present: start + max_scan; below 0 wraps */
		{ 1, 10, 4, ULONG_MAX },
		{ 5, 10, 6, 4 },
		{ 4, 10, 4, 4 },		/* a hole itself */
	};
	for (const auto &h : holes) {
		KT_EXPECT_EQ(page_cache_next_hole(t.mapping, h.index, h.max_scan), h.next);
		KT_EXPECT_EQ(page_cache_prev_hole(t.mapping, h.index, h.max_scan), h.prev);
	}
	/* Scanning up from the largest index stops when it wraps to 0.  No
	 * file reaches that index, so the page is taken out by hand. */
	KT_EXPECT(kpc_clean_page(&t, ULONG_MAX));
	KT_EXPECT_EQ(page_cache_next_hole(t.mapping, ULONG_MAX, 5), 0);
	struct page *last = find_lock_page(t.mapping, ULONG_MAX);
	if (KT_EXPECT(last)) {
		delete_from_page_cache(last);
		unlock_page(last);
		put_page(last);
	}
	KT_EXPECT_EQ(page_cache_next_hole(t.mapping, ULONG_MAX, 5), ULONG_MAX);

	/* A run stops at the first hole. */
	unsigned int nr = find_get_pages_contig(t.mapping, 1, 8, pages);
	KT_EXPECT_EQ(nr, 3);
	for (unsigned int i = 0; i < nr; i++) {
		KT_EXPECT_EQ(pages[i]->index, i + 1);
		put_page(pages[i]);
	}
	nr = find_get_pages(t.mapping, 3, 8, pages);
	KT_EXPECT_EQ(nr, 2);
	if (nr == 2)
		KT_EXPECT_EQ(pages[1]->index, 5);
	for (unsigned int i = 0; i < nr; i++)
		put_page(pages[i]);
	KT_EXPECT_EQ(find_get_pages(t.mapping, 0, 0, pages), 0);

	/* Nothing tagged: nothing found, and the index stays. */
	index = 1;
	KT_EXPECT_EQ(find_get_pages_tag(t.mapping, &index, PAGECACHE_TAG_DIRTY, 8, pages), 0);
	KT_EXPECT_EQ(index, 1);
	kpc_close(&t);
}

/* ---------------------------------------------------- page lifetime */

static void kpc_round(struct kselftest_ctx *__kst_ctx)
{
	struct kpc t;

	if (!KT_EXPECT(kpc_open(&t)))
		return;
	KT_EXPECT(kpc_fill(&t, 0, 0x3c, 32 * PAGE_SIZE + 10));
	inode_lock(t.inode);
	truncate_pagecache_range(t.inode, 4 * PAGE_SIZE, 8 * PAGE_SIZE - 1);
	truncate_setsize(t.inode, 20 * PAGE_SIZE + 1);
	inode_unlock(t.inode);
	KT_EXPECT_EQ(mapping_nrpages(t.mapping), 17);
	kpc_close(&t);
}

/* Truncation, and the final one at eviction, give every page back. */
KSELFTEST(pagecache_files_give_every_page_back)
{
	kst_expect_rounds_free_all(__kst_ctx, kpc_round);
}

KOVRA_END_DECLS
