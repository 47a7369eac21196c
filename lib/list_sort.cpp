/* Stable bottom-up merge sort of a list_head list.
 *
 * Runs of 2^level entries wait in part[level]; each new entry is merged
 * upwards with the waiting runs like a binary counter, so no list is ever
 * walked to find its middle.  The list is treated as singly linked and
 * null-terminated while sorting; the back links are rebuilt in the last
 * merge.
 */
#include <kovra/list.h>
#include <kovra/list_sort.h>
#include <kovra/printk.h>

#define MAX_LIST_LENGTH_BITS 20

typedef int (*list_cmp_t)(void *priv, struct list_head *a, struct list_head *b);

KOVRA_BEGIN_DECLS

/* Merges two null-terminated lists; a's entries win ties (they are older). */
static struct list_head *merge(void *priv, list_cmp_t cmp, struct list_head *a,
			       struct list_head *b)
{
	struct list_head head, *tail = &head;

	while (a && b) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a = a->next;
		} else {
			tail->next = b;
			b = b->next;
		}
		tail = tail->next;
	}
	tail->next = a ? a : b;
	return head.next;
}

/* The final merge: links the result into head with its back links. */
static void merge_and_restore_back_links(void *priv, list_cmp_t cmp, struct list_head *head,
					 struct list_head *a, struct list_head *b)
{
	struct list_head *tail = head;
	u8 count = 0;

	while (a && b) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			a = a->next;
		} else {
			tail->next = b;
			b->prev = tail;
			b = b->next;
		}
		tail = tail->next;
	}
	tail->next = a ? a : b;

	do {
		/* A very long tail is walked without comparisons; call cmp
		 * now and then anyway so that the caller may reschedule. */
		if (unlikely(!(++count)))
			cmp(priv, tail->next, tail->next);
		tail->next->prev = tail;
		tail = tail->next;
	} while (tail->next);

	tail->next = head;
	head->prev = tail;
}

void list_sort(void *priv, struct list_head *head, list_cmp_t cmp)
{
	struct list_head *part[MAX_LIST_LENGTH_BITS + 1];
	static bool warned;
	int lev, max_lev = 0;
	struct list_head *list;

	if (list_empty(head))
		return;

	for (lev = 0; lev <= MAX_LIST_LENGTH_BITS; lev++)
		part[lev] = nullptr;

	head->prev->next = nullptr;
	list = head->next;

	while (list) {
		struct list_head *cur = list;
		list = list->next;
		cur->next = nullptr;

		for (lev = 0; part[lev]; lev++) {
			cur = merge(priv, cmp, part[lev], cur);
			part[lev] = nullptr;
		}
		if (lev > max_lev) {
			if (unlikely(lev >= MAX_LIST_LENGTH_BITS)) {
				if (!warned) {
					warned = true;
					printk(KERN_DEBUG "list too long for efficiency\n");
				}
				lev--;
			}
			max_lev = lev;
		}
		part[lev] = cur;
	}

	for (lev = 0; lev < max_lev; lev++)
		if (part[lev])
			list = merge(priv, cmp, part[lev], list);

	merge_and_restore_back_links(priv, cmp, head, part[max_lev], list);
}

KOVRA_END_DECLS
