/* Managed device resources: release order, groups, and removal without
 * release. */
#include <gtest/gtest.h>
#include <string>
#include "device_env.h"
#include <kovra/device.h>
#include <kovra/spinlock.h>
#include "../../drivers/base/base.h"

using namespace kovra;

namespace {

/* Each record carries a letter; its release appends it to the log. */
std::string released;

void log_release(struct device *dev, void *res)
{
	released += *(char *)res;
}

struct devres_fixture : ::testing::Test {
	struct device dev {};

	void SetUp() override
	{
		released.clear();
		spin_lock_init(&dev.devres_lock);
		INIT_LIST_HEAD(&dev.devres_head);
	}
	void TearDown() override { devres_release_all(&dev); }

	void add(char c)
	{
		char *p = (char *)devres_alloc(log_release, 1, GFP_KERNEL);
		ASSERT_NE(p, nullptr);
		*p = c;
		devres_add(&dev, p);
	}
};

TEST_F(devres_fixture, released_newest_first)
{
	add('A');
	add('B');
	add('C');
	EXPECT_EQ(devres_release_all(&dev), 3);
	EXPECT_EQ(released, "CBA");
	EXPECT_EQ(devres_release_all(&dev), 0);
}

TEST_F(devres_fixture, closed_group_releases_its_own_and_keeps_later)
{
	void *id = devres_open_group(&dev, nullptr, GFP_KERNEL);
	ASSERT_NE(id, nullptr);
	add('X');
	add('Y');
	devres_close_group(&dev, id);
	add('Z');
	EXPECT_EQ(devres_release_group(&dev, id), 2);
	EXPECT_EQ(released, "YX");
	EXPECT_EQ(devres_release_all(&dev), 1);
	EXPECT_EQ(released, "YXZ");
}

TEST_F(devres_fixture, open_group_takes_later_records_and_nested_groups)
{
	int outer_tag;
	void *id = devres_open_group(&dev, &outer_tag, GFP_KERNEL);
	EXPECT_EQ(id, &outer_tag);
	add('X');
	void *g2 = devres_open_group(&dev, nullptr, GFP_KERNEL);
	add('Y');
	devres_close_group(&dev, g2);
	EXPECT_EQ(devres_release_group(&dev, id), 2);
	EXPECT_EQ(released, "YX");
	EXPECT_TRUE(list_empty(&dev.devres_head));
}

TEST_F(devres_fixture, removed_group_leaves_its_records_to_the_device)
{
	void *id = devres_open_group(&dev, nullptr, GFP_KERNEL);
	add('X');
	devres_close_group(&dev, id);
	devres_remove_group(&dev, id);
	EXPECT_EQ(released, "");
	EXPECT_EQ(devres_release_all(&dev), 1);
	EXPECT_EQ(released, "X");
}

TEST_F(devres_fixture, unknown_group_warns_and_releases_nothing)
{
	int unknown;
	add('A');
	int warns = host_warn_count;
	EXPECT_EQ(devres_release_group(&dev, &unknown), 0);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(released, "");
}

/* Find, remove, destroy and release by release routine and match. */
int match_letter(struct device *dev, void *res, void *data)
{
	return *(char *)res == *(char *)data;
}

TEST_F(devres_fixture, lookups_match_newest_and_remove_without_release)
{
	add('A');
	add('B');
	char b = 'B', q = 'Q';
	EXPECT_EQ(*(char *)devres_find(&dev, log_release, nullptr, nullptr), 'B');
	EXPECT_EQ(devres_find(&dev, log_release, match_letter, &q), nullptr);
	EXPECT_EQ(devres_destroy(&dev, log_release, match_letter, &b), 0);
	EXPECT_EQ(devres_destroy(&dev, log_release, match_letter, &b), -ENOENT);
	EXPECT_EQ(released, "");
	void *a = devres_remove(&dev, log_release, nullptr, nullptr);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(released, "");
	devres_free(a);
	EXPECT_EQ(devres_release(&dev, log_release, nullptr, nullptr), -ENOENT);
}

void collect(struct device *dev, void *res, void *data)
{
	*(std::string *)data += *(char *)res;
}

TEST_F(devres_fixture, for_each_visits_matches_newest_first)
{
	add('A');
	add('B');
	add('A');
	add('C');
	char a = 'A';
	std::string seen;
	devres_for_each_res(&dev, log_release, nullptr, nullptr, collect, &seen);
	EXPECT_EQ(seen, "CABA");
	seen.clear();
	devres_for_each_res(&dev, log_release, match_letter, &a, collect, &seen);
	EXPECT_EQ(seen, "AA");
	EXPECT_EQ(released, "");
}

TEST_F(devres_fixture, get_returns_the_existing_record)
{
	add('A');
	char *fresh = (char *)devres_alloc(log_release, 1, GFP_KERNEL);
	*fresh = 'N';
	EXPECT_EQ(*(char *)devres_get(&dev, fresh, nullptr, nullptr), 'A');
	fresh = (char *)devres_alloc(log_release, 1, GFP_KERNEL);
	*fresh = 'N';
	char n = 'N';
	EXPECT_EQ(devres_get(&dev, fresh, match_letter, &n), fresh);
	EXPECT_EQ(devres_release_all(&dev), 2);
	EXPECT_EQ(released, "NA");
}

int action_calls;
void count_action(void *data)
{
	action_calls += *(int *)data;
}

TEST_F(devres_fixture, remove_action_never_calls_it)
{
	int one = 1, ten = 10;
	action_calls = 0;
	ASSERT_EQ(devm_add_action(&dev, count_action, &one), 0);
	ASSERT_EQ(devm_add_action(&dev, count_action, &ten), 0);
	devm_remove_action(&dev, count_action, &one);
	EXPECT_EQ(action_calls, 0);
	int warns = host_warn_count;
	devm_remove_action(&dev, count_action, &one);
	EXPECT_EQ(host_warn_count, warns + 1);
	devres_release_all(&dev);
	EXPECT_EQ(action_calls, 10);
}

TEST_F(devres_fixture, managed_memory_and_strings)
{
	char *s = devm_kstrdup(&dev, "kovra", GFP_KERNEL);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "kovra");
	EXPECT_EQ(devm_kstrdup(&dev, nullptr, GFP_KERNEL), nullptr);
	char *f = devm_kasprintf(&dev, GFP_KERNEL, "%s.%d", "foo", 42);
	EXPECT_STREQ(f, "foo.42");
	devm_kfree(&dev, s);
	int warns = host_warn_count;
	int stack;
	devm_kfree(&dev, &stack);
	EXPECT_EQ(host_warn_count, warns + 1);
	unsigned long pages = devm_get_free_pages(&dev, GFP_KERNEL, 1);
	ASSERT_NE(pages, 0UL);
	devm_free_pages(&dev, pages);
	EXPECT_EQ(devres_release_all(&dev), 1);
}

TEST(devres, adding_a_linked_record_is_a_bug)
{
	struct device dev {};
	spin_lock_init(&dev.devres_lock);
	INIT_LIST_HEAD(&dev.devres_head);
	void *p = devres_alloc(log_release, 1, GFP_KERNEL);
	devres_add(&dev, p);
	EXPECT_DEATH(devres_add(&dev, p), "BUG");
	EXPECT_DEATH(devres_free(p), "BUG");
	devres_release_all(&dev);
}

} // namespace
