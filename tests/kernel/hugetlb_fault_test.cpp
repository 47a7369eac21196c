/* Huge-page files and entries as the kernel's own users meet them: the
 * unnamed files of anonymous mappings with their whole-file reservation,
 * the classification of non-present huge entries, the bits of a new huge
 * entry, and which faults share a fault mutex. */
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/hugetlb.h>
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/swapops.h>
#include <asm/cpufeature.h>
#include <asm/pgtable.h>

KOVRA_BEGIN_DECLS

static struct hstate *hugetlb_fault_test_pool(void)
{
	if (!boot_cpu_has(X86_FEATURE_PSE) || !hugetlb_max_hstate)
		return nullptr;
	return size_to_hstate(PMD_SIZE);
}

static unsigned long hugetlb_fault_test_resv(struct hstate *h)
{
	unsigned long resv;

	spin_lock(&hugetlb_lock);
	resv = h->resv_huge_pages;
	spin_unlock(&hugetlb_lock);
	return resv;
}

KSELFTEST(hugetlb_file_setup_reserves_the_whole_file)
{
	struct hstate *h = hugetlb_fault_test_pool();
	struct user_struct *user = (struct user_struct *)1;
	struct file *file;

	if (!h) {
		KT_SKIP("no 2 MiB pool");
		return;
	}
	h->max_huge_pages = set_max_huge_pages(h, 3, &node_states[N_MEMORY]);
	if (h->max_huge_pages != 3) {
		KT_SKIP("three 2 MiB pages are not free");
		goto out;
	}

	file = hugetlb_file_setup("anon_hugepage", 2 * PMD_SIZE, 0, &user,
				  HUGETLB_ANONHUGE_INODE, 0);
	KT_EXPECT(!IS_ERR(file));
	if (IS_ERR(file))
		goto out;
	KT_EXPECT(user == nullptr);
	KT_EXPECT(is_file_hugepages(file));
	KT_EXPECT(hstate_file(file) == h);
	KT_EXPECT_EQ(i_size_read(file_inode(file)), (loff_t)(2 * PMD_SIZE));
	KT_EXPECT_EQ(file_inode(file)->i_nlink, 0U);
	KT_EXPECT_EQ(hugetlb_fault_test_resv(h), 2UL);
	__fput_sync(file);
	KT_EXPECT_EQ(hugetlb_fault_test_resv(h), 0UL);

	/* More than the pool: the reservation fails and nothing is left. */
	file = hugetlb_file_setup("anon_hugepage", 4 * PMD_SIZE, 0, &user,
				  HUGETLB_ANONHUGE_INODE, 0);
	KT_EXPECT(IS_ERR(file) && PTR_ERR(file) == -ENOMEM);
	if (!IS_ERR(file))
		__fput_sync(file);
	KT_EXPECT_EQ(hugetlb_fault_test_resv(h), 0UL);

	/* Without a reservation any size is made. */
	file = hugetlb_file_setup("anon_hugepage", 4 * PMD_SIZE, VM_NORESERVE, &user,
				  HUGETLB_ANONHUGE_INODE, 0);
	KT_EXPECT(!IS_ERR(file));
	if (!IS_ERR(file))
		__fput_sync(file);
	KT_EXPECT_EQ(hugetlb_fault_test_resv(h), 0UL);
out:
	h->max_huge_pages = set_max_huge_pages(h, 0, &node_states[N_MEMORY]);
}

KSELFTEST(hugetlb_file_setup_unknown_size)
{
	struct user_struct *user = nullptr;
	struct file *file;

	if (!hugetlb_fault_test_pool()) {
		KT_SKIP("no 2 MiB pool");
		return;
	}
	/* 4 MiB pages exist nowhere on this processor. */
	file = hugetlb_file_setup("anon_hugepage", 4 << 20, 0, &user, HUGETLB_ANONHUGE_INODE, 22);
	KT_EXPECT(IS_ERR(file) && PTR_ERR(file) == -ENODEV);
	KT_EXPECT(hstate_sizelog(21) == hugetlb_fault_test_pool());
	KT_EXPECT(hstate_sizelog(0) == &default_hstate);
}

KSELFTEST(hugetlb_entry_classification)
{
	static const struct {
		pteval_t val;
		bool migration, hwpoison, none;
	} cases[] = {
		{ 0, false, false, true },
		/* Accessed and dirty alone still make an empty entry. */
		{ _PAGE_ACCESSED | _PAGE_DIRTY, false, false, true },
		{ 0x200000UL | _PAGE_PRESENT | _PAGE_PSE, false, false, false },
		{ 0x200000UL | _PAGE_PROTNONE | _PAGE_PSE, false, false, false },
	};
	swp_entry_t read_m = swp_entry(SWP_MIGRATION_READ, 0x1234);
	swp_entry_t write_m = swp_entry(SWP_MIGRATION_WRITE, 0x1234);
	swp_entry_t poison = swp_entry(SWP_HWPOISON, 0x1234);

	for (unsigned int i = 0; i < ARRAY_SIZE(cases); i++) {
		pte_t pte = __pte(cases[i].val);

		KT_EXPECT_EQ(is_hugetlb_entry_migration(pte), cases[i].migration);
		KT_EXPECT_EQ(is_hugetlb_entry_hwpoisoned(pte), cases[i].hwpoison);
		KT_EXPECT_EQ(huge_pte_none(pte), cases[i].none);
	}
	KT_EXPECT(is_hugetlb_entry_migration(swp_entry_to_pte(read_m)));
	KT_EXPECT(is_hugetlb_entry_migration(swp_entry_to_pte(write_m)));
	KT_EXPECT(!is_hugetlb_entry_hwpoisoned(swp_entry_to_pte(write_m)));
	KT_EXPECT(is_hugetlb_entry_hwpoisoned(swp_entry_to_pte(poison)));
	/* The soft-dirty marker of a swap entry does not change its kind. */
	KT_EXPECT(is_hugetlb_entry_migration(
		__pte(swp_entry_to_pte(read_m).pte | _PAGE_SWP_SOFT_DIRTY)));
	KT_EXPECT(!is_hugetlb_entry_migration(swp_entry_to_pte(poison)));

	KT_EXPECT(pmd_huge(__pmd(0x200000UL | _PAGE_PRESENT | _PAGE_PSE | _PAGE_RW)));
	KT_EXPECT(!pmd_huge(__pmd(0x200000UL | _PAGE_PRESENT | _PAGE_RW)));
	KT_EXPECT(pmd_huge(__pmd(swp_entry_to_pte(write_m).pte)));
	KT_EXPECT(!pmd_huge(__pmd(0)));
}

KSELFTEST(hugetlb_make_huge_pte_bits)
{
	struct hstate *h = hugetlb_fault_test_pool();
	struct vm_area_struct vma;
	struct page *page;
	pte_t pte;

	if (!h) {
		KT_SKIP("no 2 MiB pool");
		return;
	}
	memset(&vma, 0, sizeof(vma));
	vma.vm_page_prot = __pgprot(_PAGE_PRESENT | _PAGE_USER | _PAGE_RW | _PAGE_NX);
	page = pfn_to_page(0x400);

	pte = make_huge_pte(&vma, page, 1);
	KT_EXPECT_EQ(pte_pfn(pte), 0x400UL);
	KT_EXPECT_EQ(pte.pte & 0xfffUL, (pteval_t)(_PAGE_PRESENT | _PAGE_USER | _PAGE_RW |
						  _PAGE_DIRTY | _PAGE_ACCESSED | _PAGE_PSE |
						  _PAGE_SOFT_DIRTY));
	pte = make_huge_pte(&vma, page, 0);
	KT_EXPECT_EQ(pte.pte & 0xfffUL,
		     (pteval_t)(_PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED | _PAGE_PSE));
	KT_EXPECT(pte_present(pte) && !pte_write(pte));
}

KSELFTEST(hugetlb_fault_mutex_choice)
{
	struct hstate *h = hugetlb_fault_test_pool();
	struct vm_area_struct shared, priv;
	struct mm_struct *mm_a = (struct mm_struct *)0xffff888000100000UL;
	struct mm_struct *mm_b = (struct mm_struct *)0xffff888000200000UL;
	struct address_space *mapping = (struct address_space *)0xffff888000300000UL;
	unsigned int distinct = 0;
	u32 first;

	if (!h) {
		KT_SKIP("no 2 MiB pool");
		return;
	}
	memset(&shared, 0, sizeof(shared));
	memset(&priv, 0, sizeof(priv));
	shared.vm_flags = VM_HUGETLB | VM_SHARED | VM_MAYSHARE;
	priv.vm_flags = VM_HUGETLB;

	/* A shared file page: one mutex whatever the process or address. */
	KT_EXPECT_EQ(hugetlb_fault_mutex_hash(h, mm_a, &shared, mapping, 5, 0x40000000UL),
		     hugetlb_fault_mutex_hash(h, mm_b, &shared, mapping, 5, 0x7f0000000000UL));
	/* A private page: one mutex for every address inside the huge page. */
	KT_EXPECT_EQ(hugetlb_fault_mutex_hash(h, mm_a, &priv, mapping, 5, 0x40000000UL),
		     hugetlb_fault_mutex_hash(h, mm_a, &priv, mapping, 9, 0x401ff000UL));
	/* Different pages spread over the table. */
	first = hugetlb_fault_mutex_hash(h, mm_a, &shared, mapping, 0, 0);
	for (unsigned long idx = 1; idx < 64; idx++) {
		u32 hash = hugetlb_fault_mutex_hash(h, mm_a, &shared, mapping, idx, 0);

		KT_EXPECT(hash < (u32)num_fault_mutexes);
		if (hash != first)
			distinct++;
	}
	KT_EXPECT(distinct > 32);
}

KOVRA_END_DECLS
