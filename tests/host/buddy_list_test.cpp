/* The free and per-CPU lists' checking list operations with their checks
 * inline: a sound list links and unlinks as the checking operations do; a
 * corrupted one is reported by them and left as they leave it. */
#include <gtest/gtest.h>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <kovra/list.h>
#include "../../mm/internal.h"

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];
} // namespace kovra

using namespace kovra;

namespace {

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
	char buf[512];
	va_list ap;

	va_start(ap, f);
	vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

TEST(BuddyLists, SoundListsLinkAndUnlinkWithoutAWord)
{
	LIST_HEAD(head);
	struct list_head a, b, c;
	int before = host_warn_count;

	list_add_checked(&b, &head);
	list_add_checked(&a, &head);
	list_add_tail_checked(&c, &head);
	EXPECT_EQ(head.next, &a);
	EXPECT_EQ(a.next, &b);
	EXPECT_EQ(b.next, &c);
	EXPECT_EQ(c.next, &head);
	EXPECT_EQ(head.prev, &c);
	EXPECT_EQ(c.prev, &b);

	list_del_checked(&b);
	EXPECT_EQ(a.next, &c);
	EXPECT_EQ(c.prev, &a);
	EXPECT_EQ(b.next, LIST_POISON1);
	EXPECT_EQ(b.prev, LIST_POISON2);
	EXPECT_EQ(host_warn_count, before);
}

TEST(BuddyLists, ASecondDeleteIsReportedAndTouchesNothing)
{
	LIST_HEAD(head);
	struct list_head a, b;

	list_add_tail_checked(&a, &head);
	list_add_tail_checked(&b, &head);
	list_del_checked(&a);

	int before = host_warn_count;
	list_del_checked(&a);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt("list_del corruption, %p->next is LIST_POISON1 (%p)\n", (void *)&a,
		      (void *)LIST_POISON1));
	EXPECT_EQ(head.next, &b);
	EXPECT_EQ(b.prev, &head);
}

TEST(BuddyLists, AForeignNeighbourIsReportedAndNotUnlinked)
{
	LIST_HEAD(head);
	struct list_head a, b, stray;

	list_add_tail_checked(&a, &head);
	list_add_tail_checked(&b, &head);
	a.next = &stray;	/* a's next does not point back */
	stray.prev = &head;

	int before = host_warn_count;
	list_del_checked(&a);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt("list_del corruption. next->prev should be %p, but was %p\n", (void *)&a,
		      (void *)&head));
	EXPECT_EQ(head.next, &a);
}

TEST(BuddyLists, ABrokenAddIsReportedAndStillLinks)
{
	LIST_HEAD(head);
	struct list_head a, b, c;

	list_add_checked(&a, &head);
	list_add_tail_checked(&b, &head);
	a.prev = &c;	/* the entry after head no longer points back to it */

	int before = host_warn_count;
	list_add_checked(&c, &head);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt("list_add corruption. next->prev should be prev (%p), but was %p. (next=%p).\n",
		      (void *)&head, (void *)&c, (void *)&a));
	EXPECT_EQ(head.next, &c);
	EXPECT_EQ(c.next, &a);
	EXPECT_EQ(a.prev, &c);

}

TEST(BuddyLists, ADoubleAddIsReported)
{
	LIST_HEAD(head);
	struct list_head a;

	list_add_checked(&a, &head);
	int before = host_warn_count;
	list_add_checked(&a, &head);
	EXPECT_EQ(host_warn_count, before + 1);
	EXPECT_EQ(std::string(host_last_warning),
		  fmt("list_add double add: new=%p, prev=%p, next=%p.\n", (void *)&a, (void *)&head,
		      (void *)&a));
}

} // namespace
