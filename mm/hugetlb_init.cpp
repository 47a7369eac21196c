/* Huge-page pools at start-up and for the administrator: the boot options
 * that define and size the pools, boot-time filling (gigantic pages from
 * the boot memory map), the fault mutexes, /sys/kernel/mm/hugepages, the
 * vm sysctls of the default pool, and the meminfo reports. */
#include <kovra/hugetlb.h>
#include <kovra/cmdline.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kernel.h>
#include <kovra/kobject.h>
#include <kovra/kstrtox.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/mempolicy.h>
#include <kovra/mm_util.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/node.h>
#include <kovra/printk.h>
#include <kovra/seq_file.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/sysctl.h>
#include <kovra/sysfs.h>
#include <kovra/watermark.h>
#include <asm/cpufeature.h>

KOVRA_BEGIN_DECLS

/* A gigantic page reserved from the boot memory map, until the pool
 * takes it over. */
struct huge_bootmem_page {
	struct list_head list;
	struct hstate *hstate;
};

static bool parsed_valid_hugepagesz = true;
static unsigned long default_hstate_size;
static unsigned long default_hstate_max_huge_pages;
static struct hstate *parsed_hstate;
static LIST_HEAD(huge_boot_pages);

static struct kobject *hugepages_kobj;
static struct kobject *hstate_kobjs[HUGE_MAX_HSTATE];

/* A node's "hugepages" directory under its device and one directory per
 * pool in it. */
struct node_hstate {
	struct kobject *hugepages_kobj;
	struct kobject *hstate_kobjs[HUGE_MAX_HSTATE];
};
static struct node_hstate node_hstates[MAX_NUMNODES];

/* ------------------------------------------------------- pool definition */

static void hugetlb_add_hstate(unsigned int order)
{
	struct hstate *h;

	if (size_to_hstate(PAGE_SIZE << order)) {
		pr_warn("hugepagesz= specified twice, ignoring\n");
		return;
	}
	BUG_ON(hugetlb_max_hstate >= HUGE_MAX_HSTATE);
	BUG_ON(order == 0);
	h = &hstates[hugetlb_max_hstate++];
	h->order = order;
	h->mask = ~((1UL << (order + PAGE_SHIFT)) - 1);
	h->nr_huge_pages = 0;
	h->free_huge_pages = 0;
	for (int i = 0; i < MAX_NUMNODES; ++i)
		INIT_LIST_HEAD(&h->hugepage_freelists[i]);
	INIT_LIST_HEAD(&h->hugepage_activelist);
	h->next_nid_to_alloc = first_node(node_states[N_MEMORY]);
	h->next_nid_to_free = first_node(node_states[N_MEMORY]);
	snprintf(h->name, HSTATE_NAME_LEN, "hugepages-%lukB", huge_page_size(h) / 1024);
	parsed_hstate = h;
}

static void hugetlb_bad_size(void)
{
	parsed_valid_hugepagesz = false;
}

static int __init setup_hugepagesz(char *opt)
{
	unsigned long ps = (unsigned long)memparse(opt, &opt);

	if (ps == PMD_SIZE) {
		hugetlb_add_hstate(PMD_SHIFT - PAGE_SHIFT);
	} else if (ps == PUD_SIZE && boot_cpu_has(X86_FEATURE_GBPAGES)) {
		hugetlb_add_hstate(PUD_SHIFT - PAGE_SHIFT);
	} else {
		hugetlb_bad_size();
		pr_err("hugepagesz: Unsupported page size %lu M\n", ps >> 20);
		return 0;
	}
	return 1;
}
__setup("hugepagesz=", setup_hugepagesz);

static int __init hugetlb_default_setup(char *s)
{
	default_hstate_size = (unsigned long)memparse(s, &s);
	return 1;
}
__setup("default_hugepagesz=", hugetlb_default_setup);

/* One try per node with memory, on the node the cursor gives. */
static int __init alloc_bootmem_huge_page(struct hstate *h)
{
	int nr_nodes = (int)nodes_weight(node_states[N_MEMORY]);

	for (; nr_nodes > 0; nr_nodes--) {
		int node = h->next_nid_to_alloc;
		void *addr;
		struct huge_bootmem_page *m;

		if (!node_isset(node, node_states[N_MEMORY]))
			node = next_node_in(node, node_states[N_MEMORY]);
		h->next_nid_to_alloc = next_node_in(node, node_states[N_MEMORY]);
		addr = memblock_virt_alloc_try_nid_nopanic(huge_page_size(h), huge_page_size(h), 0,
							   BOOTMEM_ALLOC_ACCESSIBLE, node);
		if (addr) {
			BUG_ON(!IS_ALIGNED(__pa(addr), huge_page_size(h)));
			m = (struct huge_bootmem_page *)addr;
			list_add(&m->list, &huge_boot_pages);
			m->hstate = h;
			return 1;
		}
	}
	return 0;
}

static void __init hugetlb_hstate_alloc_pages(struct hstate *h)
{
	unsigned long i;

	for (i = 0; i < h->max_huge_pages; ++i) {
		if (hstate_is_gigantic(h)) {
			if (!alloc_bootmem_huge_page(h))
				break;
		} else if (!alloc_fresh_huge_page(h, &node_states[N_MEMORY])) {
			break;
		}
	}
	/* A shortfall is silent: the pool is what could be had. */
	h->max_huge_pages = i;
}

static int __init hugetlb_nrpages_setup(char *s)
{
	unsigned long *mhp;
	static unsigned long *last_mhp;

	if (!parsed_valid_hugepagesz) {
		pr_warn("hugepages = %s preceded by an unsupported hugepagesz, ignoring\n", s);
		parsed_valid_hugepagesz = true;
		return 1;
	}
	if (!hugetlb_max_hstate)
		mhp = &default_hstate_max_huge_pages;
	else
		mhp = &parsed_hstate->max_huge_pages;
	if (mhp == last_mhp) {
		pr_warn("hugepages= specified twice without interleaving hugepagesz=, ignoring\n");
		return 1;
	}
	if (sscanf(s, "%lu", mhp) <= 0)
		*mhp = 0;
	/* Gigantic pages come from the boot memory map while it lasts. */
	if (hugetlb_max_hstate && hstate_is_gigantic(parsed_hstate))
		hugetlb_hstate_alloc_pages(parsed_hstate);
	last_mhp = mhp;
	return 1;
}
__setup("hugepages=", hugetlb_nrpages_setup);

static int __init gigantic_pages_init(void)
{
	/* With 1 GiB pages the pool always exists, after those the options
	 * defined. */
	if (boot_cpu_has(X86_FEATURE_GBPAGES) && !size_to_hstate(1UL << PUD_SHIFT))
		hugetlb_add_hstate(PUD_SHIFT - PAGE_SHIFT);
	return 0;
}
arch_initcall(gigantic_pages_init);

static void __init gather_bootmem_prealloc(void)
{
	struct huge_bootmem_page *m, *n;

	list_for_each_entry_safe(m, n, &huge_boot_pages, list) {
		struct hstate *h = m->hstate;
		struct page *page = virt_to_page(m);

		WARN_ON(page_count(page) != 1);
		if (h->order >= HUGETLB_GIGANTIC_ORDER)
			prep_compound_gigantic_page(page, h->order);
		else
			prep_compound_page(page, h->order);
		WARN_ON(PageReserved(page));
		prep_new_huge_page(h, page, page_to_nid(page));
		/* The boot reservation had taken them out of the zone. */
		if (hstate_is_gigantic(h))
			adjust_managed_page_count(page, 1L << h->order);
	}
}

static void __init report_hugepages(void)
{
	struct hstate *h;

	for_each_hstate(h) {
		char buf[32];
		unsigned long size = huge_page_size(h);

		if (size >= (1UL << 30))
			snprintf(buf, sizeof(buf), "%lu GB", size >> 30);
		else if (size >= (1UL << 20))
			snprintf(buf, sizeof(buf), "%lu MB", size >> 20);
		else
			snprintf(buf, sizeof(buf), "%lu KB", size >> 10);
		pr_info("HugeTLB registered %s page size, pre-allocated %ld pages\n", buf,
			(long)h->free_huge_pages);
	}
}

/* ---------------------------------------------------------------- sysfs */

static struct hstate *kobj_to_node_hstate(struct kobject *kobj, int *nidp)
{
	int nid;

	for (nid = 0; nid < nr_node_ids; nid++) {
		struct node_hstate *nhs = &node_hstates[nid];

		for (int i = 0; i < HUGE_MAX_HSTATE; i++) {
			if (nhs->hstate_kobjs[i] == kobj) {
				if (nidp)
					*nidp = nid;
				return &hstates[i];
			}
		}
	}
	BUG();
	return nullptr;
}

static struct hstate *kobj_to_hstate(struct kobject *kobj, int *nidp)
{
	for (int i = 0; i < HUGE_MAX_HSTATE; i++) {
		if (hstate_kobjs[i] == kobj) {
			if (nidp)
				*nidp = NUMA_NO_NODE;
			return &hstates[i];
		}
	}
	return kobj_to_node_hstate(kobj, nidp);
}

static ssize_t nr_hugepages_show_common(struct kobject *kobj, struct kobj_attribute *attr,
					char *buf)
{
	int nid;
	struct hstate *h = kobj_to_hstate(kobj, &nid);
	unsigned long nr_huge_pages;

	if (nid == NUMA_NO_NODE)
		nr_huge_pages = h->nr_huge_pages;
	else
		nr_huge_pages = h->nr_huge_pages_node[nid];
	return sprintf(buf, "%lu\n", nr_huge_pages);
}

static ssize_t __nr_hugepages_store_common(bool obey_mempolicy, struct hstate *h, int nid,
					   unsigned long count, size_t len)
{
	nodemask_t nodes_allowed;

	if (nid == NUMA_NO_NODE) {
		/* Without a policy of the writer's, every node with memory. */
		if (!obey_mempolicy || !init_nodemask_of_mempolicy(&nodes_allowed))
			nodes_allowed = node_states[N_MEMORY];
	} else {
		count += h->nr_huge_pages - h->nr_huge_pages_node[nid];
		nodes_allowed = nodemask_of_node(nid);
	}
	h->max_huge_pages = set_max_huge_pages(h, count, &nodes_allowed);
	return (ssize_t)len;
}

static ssize_t nr_hugepages_store_common(bool obey_mempolicy, struct kobject *kobj,
					 const char *buf, size_t len)
{
	unsigned long count;
	int nid;
	struct hstate *h;
	int err;

	err = kstrtoul(buf, 10, &count);
	if (err)
		return err;
	h = kobj_to_hstate(kobj, &nid);
	return __nr_hugepages_store_common(obey_mempolicy, h, nid, count, len);
}

static ssize_t nr_hugepages_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return nr_hugepages_show_common(kobj, attr, buf);
}

static ssize_t nr_hugepages_store(struct kobject *kobj, struct kobj_attribute *attr,
				  const char *buf, size_t len)
{
	return nr_hugepages_store_common(false, kobj, buf, len);
}

static ssize_t nr_hugepages_mempolicy_show(struct kobject *kobj, struct kobj_attribute *attr,
					   char *buf)
{
	return nr_hugepages_show_common(kobj, attr, buf);
}

static ssize_t nr_hugepages_mempolicy_store(struct kobject *kobj, struct kobj_attribute *attr,
					    const char *buf, size_t len)
{
	return nr_hugepages_store_common(true, kobj, buf, len);
}

static ssize_t nr_overcommit_hugepages_show(struct kobject *kobj, struct kobj_attribute *attr,
					    char *buf)
{
	struct hstate *h = kobj_to_hstate(kobj, nullptr);

	return sprintf(buf, "%lu\n", h->nr_overcommit_huge_pages);
}

static ssize_t nr_overcommit_hugepages_store(struct kobject *kobj, struct kobj_attribute *attr,
					     const char *buf, size_t count)
{
	int err;
	unsigned long input;
	struct hstate *h = kobj_to_hstate(kobj, nullptr);

	if (hstate_is_gigantic(h))
		return -EINVAL;
	err = kstrtoul(buf, 10, &input);
	if (err)
		return err;
	spin_lock(&hugetlb_lock);
	h->nr_overcommit_huge_pages = input;
	spin_unlock(&hugetlb_lock);
	return (ssize_t)count;
}

static ssize_t free_hugepages_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	int nid;
	struct hstate *h = kobj_to_hstate(kobj, &nid);

	return sprintf(buf, "%lu\n",
		       nid == NUMA_NO_NODE ? h->free_huge_pages
					   : (unsigned long)h->free_huge_pages_node[nid]);
}

static ssize_t resv_hugepages_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct hstate *h = kobj_to_hstate(kobj, nullptr);

	return sprintf(buf, "%lu\n", h->resv_huge_pages);
}

static ssize_t surplus_hugepages_show(struct kobject *kobj, struct kobj_attribute *attr,
				      char *buf)
{
	int nid;
	struct hstate *h = kobj_to_hstate(kobj, &nid);

	return sprintf(buf, "%lu\n",
		       nid == NUMA_NO_NODE ? h->surplus_huge_pages
					   : (unsigned long)h->surplus_huge_pages_node[nid]);
}

#define HSTATE_ATTR_RO(_name) \
	static struct kobj_attribute _name##_attr = { { #_name, 0444 }, _name##_show, nullptr }
#define HSTATE_ATTR(_name)                                                            \
	static struct kobj_attribute _name##_attr = { { #_name, 0644 }, _name##_show,  \
						      _name##_store }

HSTATE_ATTR(nr_hugepages);
HSTATE_ATTR(nr_overcommit_hugepages);
HSTATE_ATTR_RO(free_hugepages);
HSTATE_ATTR_RO(resv_hugepages);
HSTATE_ATTR_RO(surplus_hugepages);
HSTATE_ATTR(nr_hugepages_mempolicy);

static struct attribute *hstate_attrs[] = {
	&nr_hugepages_attr.attr,
	&nr_overcommit_hugepages_attr.attr,
	&free_hugepages_attr.attr,
	&resv_hugepages_attr.attr,
	&surplus_hugepages_attr.attr,
	&nr_hugepages_mempolicy_attr.attr,
	nullptr,
};

static const struct attribute_group hstate_attr_group = {
	.attrs = hstate_attrs,
};

static int hugetlb_sysfs_add_hstate(struct hstate *h, struct kobject *parent,
				    struct kobject **hstate_kobjs_, const struct attribute_group *group)
{
	int retval;
	int hi = hstate_index(h);

	hstate_kobjs_[hi] = kobject_create_and_add(h->name, parent);
	if (!hstate_kobjs_[hi])
		return -ENOMEM;
	retval = sysfs_create_group(hstate_kobjs_[hi], group);
	if (retval) {
		kobject_put(hstate_kobjs_[hi]);
		hstate_kobjs_[hi] = nullptr;
	}
	return retval;
}

static struct attribute *per_node_hstate_attrs[] = {
	&nr_hugepages_attr.attr,
	&free_hugepages_attr.attr,
	&surplus_hugepages_attr.attr,
	nullptr,
};

static const struct attribute_group per_node_hstate_attr_group = {
	.attrs = per_node_hstate_attrs,
};

/* Called by the node devices as nodes gain or lose memory. */
static void hugetlb_unregister_node(struct node *node)
{
	struct hstate *h;
	struct node_hstate *nhs = &node_hstates[node->dev.id];

	if (!nhs->hugepages_kobj)
		return;
	for_each_hstate(h) {
		int idx = hstate_index(h);

		if (nhs->hstate_kobjs[idx]) {
			kobject_put(nhs->hstate_kobjs[idx]);
			nhs->hstate_kobjs[idx] = nullptr;
		}
	}
	kobject_put(nhs->hugepages_kobj);
	nhs->hugepages_kobj = nullptr;
}

static void hugetlb_register_node(struct node *node)
{
	struct hstate *h;
	struct node_hstate *nhs = &node_hstates[node->dev.id];
	int err;

	if (nhs->hugepages_kobj)
		return;
	nhs->hugepages_kobj = kobject_create_and_add("hugepages", &node->dev.kobj);
	if (!nhs->hugepages_kobj)
		return;
	for_each_hstate(h) {
		err = hugetlb_sysfs_add_hstate(h, nhs->hugepages_kobj, nhs->hstate_kobjs,
					       &per_node_hstate_attr_group);
		if (err) {
			pr_err("Hugetlb: Unable to add hstate %s for node %d\n", h->name,
			       (int)node->dev.id);
			hugetlb_unregister_node(node);
			break;
		}
	}
}

/* Nodes registered before the pools get their directories here; later
 * ones through the hooks. */
static void __init hugetlb_register_all_nodes(void)
{
	int nid;

	for_each_node_state(nid, N_MEMORY) {
		struct node *node = node_devices[nid];

		if (node && node->dev.id == (u32)nid)
			hugetlb_register_node(node);
	}
	register_hugetlbfs_with_node(hugetlb_register_node, hugetlb_unregister_node);
}

static void __init hugetlb_sysfs_init(void)
{
	struct hstate *h;

	hugepages_kobj = kobject_create_and_add("hugepages", mm_kobj);
	if (!hugepages_kobj)
		return;
	for_each_hstate(h) {
		if (hugetlb_sysfs_add_hstate(h, hugepages_kobj, hstate_kobjs, &hstate_attr_group))
			pr_err("Hugetlb: Unable to add hstate %s", h->name);
	}
}

/* ----------------------------------------------------------- start-up */

static int __init hugetlb_init(void)
{
	struct hstate *h;

	if (!boot_cpu_has(X86_FEATURE_PSE))
		return 0;

	if (!size_to_hstate(default_hstate_size)) {
		default_hstate_size = PMD_SIZE;
		if (!size_to_hstate(default_hstate_size))
			hugetlb_add_hstate(PMD_SHIFT - PAGE_SHIFT);
	}
	default_hstate_idx = hstate_index(size_to_hstate(default_hstate_size));
	if (default_hstate_max_huge_pages && !default_hstate.max_huge_pages)
		default_hstate.max_huge_pages = default_hstate_max_huge_pages;

	for_each_hstate(h) {
		if (minimum_order > h->order)
			minimum_order = h->order;
		if (!hstate_is_gigantic(h))
			hugetlb_hstate_alloc_pages(h);
	}
	gather_bootmem_prealloc();
	report_hugepages();
	hugetlb_sysfs_init();
	hugetlb_register_all_nodes();

	/* 8 per possible CPU, rounded up to a power of two. */
	num_fault_mutexes = 1 << fls_long(8UL * num_possible_cpus() - 1);
	hugetlb_fault_mutex_table = (struct mutex *)kmalloc(
		sizeof(struct mutex) * (size_t)num_fault_mutexes, GFP_KERNEL);
	BUG_ON(!hugetlb_fault_mutex_table);
	for (int i = 0; i < num_fault_mutexes; i++)
		mutex_init(&hugetlb_fault_mutex_table[i]);
	return 0;
}
subsys_initcall(hugetlb_init);

/* ------------------------------------------------------------- sysctls */

/* The group allowed huge-page shared memory without the locking
 * capability (vm.hugetlb_shm_group). */
int sysctl_hugetlb_shm_group;

static int hugetlb_sysctl_handler_common(bool obey_mempolicy, struct ctl_table *table, int write,
					 void __user *buffer, size_t *length, loff_t *ppos)
{
	struct hstate *h = &default_hstate;
	unsigned long tmp = h->max_huge_pages;
	struct ctl_table t;
	int ret;

	if (!boot_cpu_has(X86_FEATURE_PSE))
		return -EOPNOTSUPP;
	t = *table;
	t.data = &tmp;
	t.maxlen = sizeof(unsigned long);
	ret = proc_doulongvec_minmax(&t, write, buffer, length, ppos);
	if (ret)
		return ret;
	if (write)
		ret = (int)__nr_hugepages_store_common(obey_mempolicy, h, NUMA_NO_NODE, tmp,
						       *length);
	return ret < 0 ? ret : 0;
}

int hugetlb_sysctl_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos)
{
	return hugetlb_sysctl_handler_common(false, table, write, buffer, lenp, ppos);
}

int hugetlb_mempolicy_sysctl_handler(struct ctl_table *table, int write, void __user *buffer,
				     size_t *lenp, loff_t *ppos)
{
	return hugetlb_sysctl_handler_common(true, table, write, buffer, lenp, ppos);
}

int hugetlb_overcommit_handler(struct ctl_table *table, int write, void __user *buffer,
			       size_t *lenp, loff_t *ppos)
{
	struct hstate *h = &default_hstate;
	unsigned long tmp;
	struct ctl_table t;
	int ret;

	if (!boot_cpu_has(X86_FEATURE_PSE))
		return -EOPNOTSUPP;
	tmp = h->nr_overcommit_huge_pages;
	if (write && hstate_is_gigantic(h))
		return -EINVAL;
	t = *table;
	t.data = &tmp;
	t.maxlen = sizeof(unsigned long);
	ret = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret)
		return ret;
	if (write) {
		spin_lock(&hugetlb_lock);
		h->nr_overcommit_huge_pages = tmp;
		spin_unlock(&hugetlb_lock);
	}
	return 0;
}

/* ------------------------------------------------------------- reports */

void hugetlb_report_meminfo(struct seq_file *m)
{
	struct hstate *h = &default_hstate;

	if (!boot_cpu_has(X86_FEATURE_PSE) || !hugetlb_max_hstate)
		return;
	seq_printf(m,
		   "HugePages_Total:   %5lu\n"
		   "HugePages_Free:    %5lu\n"
		   "HugePages_Rsvd:    %5lu\n"
		   "HugePages_Surp:    %5lu\n"
		   "Hugepagesize:   %8lu kB\n",
		   h->nr_huge_pages, h->free_huge_pages, h->resv_huge_pages,
		   h->surplus_huge_pages, 1UL << (h->order + PAGE_SHIFT - 10));
}

int hugetlb_report_node_meminfo(int nid, char *buf)
{
	struct hstate *h = &default_hstate;

	if (!boot_cpu_has(X86_FEATURE_PSE) || !hugetlb_max_hstate)
		return 0;
	return sprintf(buf,
		       "Node %d HugePages_Total: %5u\n"
		       "Node %d HugePages_Free:  %5u\n"
		       "Node %d HugePages_Surp:  %5u\n",
		       nid, h->nr_huge_pages_node[nid], nid, h->free_huge_pages_node[nid], nid,
		       h->surplus_huge_pages_node[nid]);
}

void hugetlb_show_meminfo(void)
{
	struct hstate *h;
	int nid;

	if (!boot_cpu_has(X86_FEATURE_PSE))
		return;
	for_each_node_mask(nid, node_states[N_MEMORY])
		for_each_hstate(h)
			pr_info("Node %d hugepages_total=%u hugepages_free=%u hugepages_surp=%u hugepages_size=%lukB\n",
				nid, h->nr_huge_pages_node[nid], h->free_huge_pages_node[nid],
				h->surplus_huge_pages_node[nid], 1UL << (h->order + PAGE_SHIFT - 10));
}

unsigned long hugetlb_total_pages(void)
{
	struct hstate *h;
	unsigned long nr_total_pages = 0;

	for_each_hstate(h)
		nr_total_pages += h->nr_huge_pages * pages_per_huge_page(h);
	return nr_total_pages;
}

KOVRA_END_DECLS
