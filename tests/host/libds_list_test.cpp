/* Lists with their checks, priority lists, lock-less lists and list_sort. */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <kovra/list.h>
#include <kovra/rculist.h>
#include <kovra/plist.h>
#include <kovra/llist.h>
#include <kovra/list_sort.h>
#include <kovra/printk.h>

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];
extern int libds_printk_count;
extern char libds_last_printk[512];
}

using namespace kovra;

namespace {

struct item {
	int key;
	int seq;
	struct list_head link;
};

std::string fmt_ptr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string fmt_ptr(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

std::vector<int> keys_of(struct list_head *head)
{
	std::vector<int> out;
	struct item *it;
	list_for_each_entry(it, head, link)
		out.push_back(it->key);
	return out;
}

/* Both directions agree and every entry's neighbours point back at it. */
void expect_well_formed(struct list_head *head, size_t n)
{
	size_t count = 0;
	struct list_head *p;
	for (p = head->next; p != head && count <= n; p = p->next) {
		ASSERT_EQ(p->next->prev, p);
		ASSERT_EQ(p->prev->next, p);
		count++;
	}
	EXPECT_EQ(count, n);
	EXPECT_EQ(head->next->prev, head);
	EXPECT_EQ(head->prev->next, head);
}

TEST(ListDebug, DoubleAddOfFirstEntryWarnsAndStillLinks)
{
	LIST_HEAD(head);
	struct item a = { 1, 0, {} };
	list_add(&a.link, &head);

	int before = host_warn_count;
	list_add(&a.link, &head);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt_ptr("list_add double add: new=%p, prev=%p, next=%p.\n",
			  (void *)&a.link, (void *)&head, (void *)&a.link));
	/* The insertion went ahead: head now points at the entry. */
	EXPECT_EQ(head.next, &a.link);
}

TEST(ListDebug, AddWithCorruptNeighbourWarns)
{
	LIST_HEAD(head);
	struct item a = { 1, 0, {} }, b = { 2, 0, {} }, c = { 3, 0, {} };
	list_add_tail(&a.link, &head);
	list_add_tail(&b.link, &head);

	/* b's back link no longer points at a. */
	struct list_head *saved = b.link.prev;
	b.link.prev = &c.link;
	int before = host_warn_count;
	list_add(&c.link, &a.link);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt_ptr("list_add corruption. next->prev should be prev (%p), but was %p. (next=%p).\n",
			  (void *)&a.link, (void *)&c.link, (void *)&b.link));
	(void)saved;

	LIST_HEAD(head2);
	struct item d = { 4, 0, {} }, e = { 5, 0, {} };
	list_add(&d.link, &head2);
	head2.next = &e.link; /* prev->next is wrong */
	before = host_warn_count;
	__list_add_rcu(&e.link, &head2, &d.link);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt_ptr("list_add_rcu corruption. prev->next should be next (%p), but was %p. (prev=%p).\n",
			  (void *)&d.link, (void *)&e.link, (void *)&head2));
}

TEST(ListDebug, SecondDeleteWarnsAndLeavesNeighboursAlone)
{
	LIST_HEAD(head);
	struct item a = { 1, 0, {} }, b = { 2, 0, {} };
	list_add_tail(&a.link, &head);
	list_add_tail(&b.link, &head);

	list_del(&a.link);
	EXPECT_EQ(a.link.next, LIST_POISON1);
	EXPECT_EQ(a.link.prev, LIST_POISON2);
	expect_well_formed(&head, 1);

	int before = host_warn_count;
	list_del(&a.link);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt_ptr("list_del corruption, %p->next is LIST_POISON1 (%p)\n", (void *)&a.link,
			  (void *)LIST_POISON1));
	expect_well_formed(&head, 1);
	EXPECT_EQ(head.next, &b.link);
}

TEST(ListDebug, DeleteWithForeignNeighbourDoesNotUnlink)
{
	LIST_HEAD(head);
	struct item a = { 1, 0, {} }, b = { 2, 0, {} }, stray = { 9, 0, {} };
	list_add_tail(&a.link, &head);
	list_add_tail(&b.link, &head);
	a.link.next = &stray.link; /* a's next no longer points back */
	stray.link.prev = &head;

	int before = host_warn_count;
	__list_del_entry(&a.link);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt_ptr("list_del corruption. next->prev should be %p, but was %p\n",
			  (void *)&a.link, (void *)&head));
	/* head was not re-pointed at the stray entry. */
	EXPECT_EQ(head.next, &a.link);
}

TEST(List, SpliceCutMoveAndIterate)
{
	LIST_HEAD(a);
	LIST_HEAD(b);
	struct item it[6];
	for (int i = 0; i < 6; i++) {
		it[i].key = i;
		list_add_tail(&it[i].link, i < 3 ? &a : &b);
	}
	list_splice_tail_init(&b, &a);
	EXPECT_TRUE(list_empty(&b));
	EXPECT_EQ(keys_of(&a), (std::vector<int>{ 0, 1, 2, 3, 4, 5 }));

	list_cut_position(&b, &a, &it[1].link);
	EXPECT_EQ(keys_of(&b), (std::vector<int>{ 0, 1 }));
	EXPECT_EQ(keys_of(&a), (std::vector<int>{ 2, 3, 4, 5 }));

	list_move(&it[5].link, &b);
	list_move_tail(&it[2].link, &b);
	EXPECT_EQ(keys_of(&b), (std::vector<int>{ 5, 0, 1, 2 }));
	list_rotate_left(&b);
	EXPECT_EQ(keys_of(&b), (std::vector<int>{ 0, 1, 2, 5 }));
	expect_well_formed(&a, 2);
	expect_well_formed(&b, 4);

	std::vector<int> rev;
	struct item *pos, *n;
	list_for_each_entry_reverse(pos, &b, link)
		rev.push_back(pos->key);
	EXPECT_EQ(rev, (std::vector<int>{ 5, 2, 1, 0 }));

	list_for_each_entry_safe(pos, n, &b, link)
		if (pos->key % 2 == 0)
			list_del_init(&pos->link);
	EXPECT_EQ(keys_of(&b), (std::vector<int>{ 1, 5 }));
	EXPECT_TRUE(list_is_singular(&a) == 0);
	EXPECT_EQ(list_first_entry_or_null(&a, struct item, link)->key, 3);
	LIST_HEAD(empty);
	EXPECT_EQ(list_first_entry_or_null(&empty, struct item, link), nullptr);
}

TEST(List, RcuFormsKeepForwardLinkOfRemovedEntry)
{
	LIST_HEAD(head);
	struct item a = { 1, 0, {} }, b = { 2, 0, {} };
	list_add_tail_rcu(&a.link, &head);
	list_add_rcu(&b.link, &head);
	EXPECT_EQ(keys_of(&head), (std::vector<int>{ 2, 1 }));
	list_del_rcu(&b.link);
	/* A reader standing on b can still step to a. */
	EXPECT_EQ(b.link.next, &a.link);
	EXPECT_EQ(b.link.prev, LIST_POISON2);
	expect_well_formed(&head, 1);
}

struct hitem {
	int key;
	struct hlist_node node;
};

TEST(HList, AddBeforeBehindDeleteAndMove)
{
	HLIST_HEAD(h);
	struct hitem a = { 1, {} }, b = { 2, {} }, c = { 3, {} };
	INIT_HLIST_NODE(&c.node);
	EXPECT_TRUE(hlist_unhashed(&c.node));
	hlist_add_head(&a.node, &h);
	hlist_add_before(&b.node, &a.node);
	hlist_add_behind(&c.node, &a.node);

	auto keys = [](struct hlist_head *head) {
		std::vector<int> out;
		struct hitem *pos;
		hlist_for_each_entry(pos, head, node)
			out.push_back(pos->key);
		return out;
	};
	EXPECT_EQ(keys(&h), (std::vector<int>{ 2, 1, 3 }));

	hlist_del_init(&a.node);
	EXPECT_TRUE(hlist_unhashed(&a.node));
	hlist_del_init(&a.node); /* harmless on an unhashed node */
	EXPECT_EQ(keys(&h), (std::vector<int>{ 2, 3 }));

	HLIST_HEAD(h2);
	hlist_move_list(&h, &h2);
	EXPECT_TRUE(hlist_empty(&h));
	EXPECT_EQ(keys(&h2), (std::vector<int>{ 2, 3 }));
	EXPECT_EQ(b.node.pprev, &h2.first);

	struct hitem *pos;
	struct hlist_node *tmp;
	hlist_for_each_entry_safe(pos, tmp, &h2, node)
		hlist_del(&pos->node);
	EXPECT_TRUE(hlist_empty(&h2));
	EXPECT_EQ((void *)c.node.pprev, (void *)LIST_POISON2);
}

/* Priority lists. */

struct pitem {
	int id;
	struct plist_node pn;
};

std::vector<std::pair<int, int>> plist_order(struct plist_head *head)
{
	std::vector<std::pair<int, int>> out;
	struct pitem *pos;
	plist_for_each_entry(pos, head, pn)
		out.push_back({ pos->pn.prio, pos->id });
	return out;
}

/* node_list is sorted; prio_list (a circle without a head) links exactly
 * the first node of each distinct priority, in ascending order.  With a
 * single priority that circle is the one node alone, which looks like an
 * empty list, so membership is only visible with two or more. */
void expect_plist_invariants(struct plist_head *head)
{
	struct plist_node *pos, *prev = nullptr;
	int distinct = 0;
	plist_for_each(pos, head) {
		if (prev)
			ASSERT_LE(prev->prio, pos->prio);
		if (!prev || prev->prio != pos->prio)
			distinct++;
		prev = pos;
	}
	prev = nullptr;
	plist_for_each(pos, head) {
		bool first_of_prio = !prev || prev->prio != pos->prio;
		ASSERT_EQ(!list_empty(&pos->prio_list), first_of_prio && distinct > 1)
			<< "prio " << pos->prio;
		prev = pos;
	}
	if (plist_head_empty(head))
		return;
	/* Walking prio_list from the first node visits increasing priorities
	 * and comes back round. */
	struct plist_node *first = plist_first(head), *it = first;
	int last = INT_MIN, n = 0;
	do {
		ASSERT_GT(it->prio, last);
		last = it->prio;
		it = list_entry(it->prio_list.next, struct plist_node, prio_list);
		ASSERT_LT(++n, 100000);
	} while (it != first);
	ASSERT_EQ(n, distinct);
}

TEST(Plist, EqualPrioritiesKeepInsertionOrder)
{
	PLIST_HEAD(head);
	struct pitem it[4] = { { 0, {} }, { 1, {} }, { 2, {} }, { 3, {} } };
	int prios[4] = { 5, 3, 5, 1 };
	for (int i = 0; i < 4; i++) {
		plist_node_init(&it[i].pn, prios[i]);
		plist_add(&it[i].pn, &head);
	}
	EXPECT_EQ(plist_order(&head),
		  (std::vector<std::pair<int, int>>{ { 1, 3 }, { 3, 1 }, { 5, 0 }, { 5, 2 } }));
	expect_plist_invariants(&head);
	EXPECT_TRUE(list_empty(&it[2].pn.prio_list));

	plist_del(&it[0].pn, &head);
	EXPECT_FALSE(list_empty(&it[2].pn.prio_list));
	EXPECT_TRUE(plist_node_empty(&it[0].pn));
	expect_plist_invariants(&head);
	EXPECT_EQ(plist_last(&head), &it[2].pn);
}

TEST(Plist, RequeueRotatesAmongEquals)
{
	PLIST_HEAD(head);
	struct pitem it[4];
	int prios[4] = { 2, 2, 2, 7 };
	for (int i = 0; i < 4; i++) {
		it[i].id = i;
		plist_node_init(&it[i].pn, prios[i]);
		plist_add(&it[i].pn, &head);
	}
	plist_requeue(&it[0].pn, &head);
	EXPECT_EQ(plist_order(&head),
		  (std::vector<std::pair<int, int>>{ { 2, 1 }, { 2, 2 }, { 2, 0 }, { 7, 3 } }));
	expect_plist_invariants(&head);
	/* Last of its priority, and last overall: nothing moves. */
	plist_requeue(&it[0].pn, &head);
	plist_requeue(&it[3].pn, &head);
	EXPECT_EQ(plist_order(&head),
		  (std::vector<std::pair<int, int>>{ { 2, 1 }, { 2, 2 }, { 2, 0 }, { 7, 3 } }));
}

TEST(Plist, AddingALinkedNodeWarns)
{
	PLIST_HEAD(head);
	PLIST_HEAD(other);
	struct pitem a;
	plist_node_init(&a.pn, 1);
	plist_add(&a.pn, &head);
	int before = host_warn_count;
	struct plist_node copy = a.pn; /* looks linked */
	plist_add(&copy, &other);
	EXPECT_EQ(host_warn_count, before + 2);
}

TEST(Plist, RandomOperationsAgainstModel)
{
	std::mt19937 rng(1234);
	PLIST_HEAD(head);
	std::vector<pitem> pool(300);
	std::vector<std::pair<int, int>> model; /* (prio, id) in list order */
	for (int i = 0; i < (int)pool.size(); i++) {
		pool[i].id = i;
		plist_node_init(&pool[i].pn, 0);
	}
	for (int step = 0; step < 5000; step++) {
		int i = rng() % pool.size();
		if (plist_node_empty(&pool[i].pn)) {
			int prio = (int)(rng() % 20) - 10;
			plist_node_init(&pool[i].pn, prio);
			plist_add(&pool[i].pn, &head);
			auto at = std::upper_bound(model.begin(), model.end(), prio,
						   [](int p, const std::pair<int, int> &e) { return p < e.first; });
			model.insert(at, { prio, i });
		} else {
			plist_del(&pool[i].pn, &head);
			model.erase(std::find(model.begin(), model.end(),
					      std::make_pair(pool[i].pn.prio, i)));
		}
		if (step % 7 == 0) {
			ASSERT_EQ(plist_order(&head), model);
			expect_plist_invariants(&head);
		}
	}
	ASSERT_EQ(plist_order(&head), model);
}

/* Lock-less lists. */

struct litem {
	int v;
	struct llist_node ln;
};

TEST(Llist, BatchAddReportsEmptyAndDelAllIsNewestFirst)
{
	LLIST_HEAD(head);
	struct litem it[5];
	for (int i = 0; i < 5; i++)
		it[i].v = i;

	/* A pre-linked chain 0 -> 1. */
	it[0].ln.next = &it[1].ln;
	EXPECT_TRUE(llist_add_batch(&it[0].ln, &it[1].ln, &head));
	EXPECT_FALSE(llist_add(&it[2].ln, &head));
	EXPECT_FALSE(llist_add(&it[3].ln, &head));

	struct llist_node *first = llist_del_first(&head);
	EXPECT_EQ(first, &it[3].ln);

	struct llist_node *all = llist_del_all(&head);
	EXPECT_TRUE(llist_empty(&head));
	std::vector<int> order;
	struct litem *pos;
	llist_for_each_entry(pos, all, ln)
		order.push_back(pos->v);
	EXPECT_EQ(order, (std::vector<int>{ 2, 0, 1 }));

	order.clear();
	struct litem *n;
	llist_for_each_entry_safe(pos, n, llist_reverse_order(all), ln)
		order.push_back(pos->v);
	EXPECT_EQ(order, (std::vector<int>{ 1, 0, 2 }));

	EXPECT_EQ(llist_del_first(&head), nullptr);
	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);
	EXPECT_TRUE(llist_add(&it[4].ln, &head));
}

/* list_sort. */

int cmp_key(void *priv, struct list_head *a, struct list_head *b)
{
	int *calls = (int *)priv;
	if (calls)
		(*calls)++;
	return list_entry(a, struct item, link)->key - list_entry(b, struct item, link)->key;
}

void sort_and_check(std::vector<item> &items, int key_range, std::mt19937 &rng)
{
	LIST_HEAD(head);
	for (size_t i = 0; i < items.size(); i++) {
		items[i].key = key_range ? (int)(rng() % key_range) : 0;
		items[i].seq = (int)i;
		list_add_tail(&items[i].link, &head);
	}
	std::vector<std::pair<int, int>> model;
	for (auto &it : items)
		model.push_back({ it.key, it.seq });
	std::stable_sort(model.begin(), model.end(),
			 [](auto &x, auto &y) { return x.first < y.first; });

	list_sort(nullptr, &head, cmp_key);

	size_t i = 0;
	struct item *pos;
	list_for_each_entry(pos, &head, link) {
		ASSERT_LT(i, model.size());
		ASSERT_EQ(pos->key, model[i].first) << "at " << i;
		ASSERT_EQ(pos->seq, model[i].second) << "unstable at " << i;
		i++;
	}
	ASSERT_EQ(i, model.size());
	expect_well_formed(&head, items.size());
}

TEST(ListSort, StableForEveryLengthUpTo300)
{
	std::mt19937 rng(42);
	for (size_t n = 0; n <= 300; n++) {
		std::vector<item> items(n);
		sort_and_check(items, 5, rng);
	}
}

TEST(ListSort, AllEqualKeysKeepOrderAndSingleIsUnchanged)
{
	std::mt19937 rng(7);
	std::vector<item> items(1000);
	sort_and_check(items, 0, rng);

	LIST_HEAD(head);
	struct item one = { 5, 0, {} };
	list_add(&one.link, &head);
	int calls = 0;
	list_sort(&calls, &head, cmp_key);
	EXPECT_EQ(calls, 0);
	EXPECT_EQ(head.next, &one.link);
	EXPECT_EQ(head.prev, &one.link);
	EXPECT_EQ(one.link.next, &head);
	EXPECT_EQ(one.link.prev, &head);
}

TEST(ListSort, LongListBeyondTheLevelsIsSortedAndNoticed)
{
	/* More than 2^20 entries need the sentinel level. */
	std::mt19937 rng(99);
	std::vector<item> items((1 << 20) + 4096);
	int before = libds_printk_count;
	sort_and_check(items, 1000, rng);
	EXPECT_EQ(libds_printk_count, before + 1);
	EXPECT_STREQ(libds_last_printk, KERN_DEBUG "list too long for efficiency\n");
}

} // namespace
