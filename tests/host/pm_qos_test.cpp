/* PM QoS aggregates, requests, notifiers and flags, on the kernel's own
 * class table. */
#include <kovra/pm_qos.h>
#include <kovra/notifier.h>
#include <vector>

namespace kovra {
extern int host_warn_count;
extern char host_last_warning[512];
}
using namespace kovra;

namespace {

std::vector<unsigned long> notified;

int record_notifier(struct notifier_block *nb, unsigned long value, void *data)
{
	notified.push_back(value);
	return 0;
}

/* A notifier on one class for the test's lifetime. */
struct Watch {
	int cls;
	struct notifier_block nb = {};
	explicit Watch(int c) : cls(c)
	{
		nb.notifier_call = record_notifier;
		notified.clear();
		EXPECT_EQ(0, pm_qos_add_notifier(cls, &nb));
	}
	~Watch() { pm_qos_remove_notifier(cls, &nb); }
};

TEST(PmQos, SumClassAddsRequestsAndNotifiesOnRemoval)
{
	struct pm_qos_request a = {}, b = {};
	Watch w(PM_QOS_MEMORY_BANDWIDTH);

	pm_qos_add_request(&a, PM_QOS_MEMORY_BANDWIDTH, 50);
	pm_qos_add_request(&b, PM_QOS_MEMORY_BANDWIDTH, 30);
	EXPECT_EQ(80, kovra::pm_qos_request(PM_QOS_MEMORY_BANDWIDTH));
	EXPECT_EQ((std::vector<unsigned long>{ 50, 80 }), notified);

	pm_qos_remove_request(&a);
	EXPECT_EQ(30, kovra::pm_qos_request(PM_QOS_MEMORY_BANDWIDTH));
	EXPECT_EQ(30u, notified.back());
	pm_qos_remove_request(&b);
	EXPECT_EQ(0, kovra::pm_qos_request(PM_QOS_MEMORY_BANDWIDTH));
}

TEST(PmQos, UpdateToTheSameValueNotifiesNobody)
{
	struct pm_qos_request a = {};
	Watch w(PM_QOS_MEMORY_BANDWIDTH);

	pm_qos_add_request(&a, PM_QOS_MEMORY_BANDWIDTH, 50);
	notified.clear();
	pm_qos_update_request(&a, 50);
	EXPECT_TRUE(notified.empty());
	pm_qos_update_request(&a, 70);
	EXPECT_EQ((std::vector<unsigned long>{ 70 }), notified);
	pm_qos_remove_request(&a);
}

/* Each class's rule, the default standing in for -1, and the value with no
 * request left. */
struct AggregateCase {
	int cls;
	int first, second, aggregate, after_removing_second, empty;
};

class PmQosAggregate : public ::testing::TestWithParam<AggregateCase> {};

TEST_P(PmQosAggregate, FollowsTheClassRule)
{
	const AggregateCase &c = GetParam();
	struct pm_qos_request a = {}, b = {};

	pm_qos_add_request(&a, c.cls, c.first);
	pm_qos_add_request(&b, c.cls, c.second);
	EXPECT_EQ(c.aggregate, kovra::pm_qos_request(c.cls));
	pm_qos_remove_request(&b);
	EXPECT_EQ(c.after_removing_second, kovra::pm_qos_request(c.cls));
	pm_qos_remove_request(&a);
	EXPECT_EQ(c.empty, kovra::pm_qos_request(c.cls));
}

INSTANTIATE_TEST_SUITE_P(
	Classes, PmQosAggregate,
	::testing::Values(AggregateCase{ PM_QOS_CPU_DMA_LATENCY, 100, 20, 20, 100, 2000000000 },
			  AggregateCase{ PM_QOS_NETWORK_LATENCY, PM_QOS_DEFAULT_VALUE, 7, 7,
					 2000000000, 2000000000 },
			  AggregateCase{ PM_QOS_NETWORK_THROUGHPUT, 5, 9, 9, 5, 0 },
			  AggregateCase{ PM_QOS_MEMORY_BANDWIDTH, 5, 9, 14, 5, 0 }));

TEST(PmQos, UpdateTargetReportsOnlyAChangedAggregate)
{
	struct pm_qos_constraints c = {};
	struct plist_node n1, n2;

	plist_head_init(&c.list);
	c.type = PM_QOS_MIN;
	c.default_value = c.no_constraint_value = c.target_value = 1000;

	EXPECT_EQ(1, pm_qos_update_target(&c, &n1, PM_QOS_ADD_REQ, 10));
	EXPECT_EQ(0, pm_qos_update_target(&c, &n2, PM_QOS_ADD_REQ, 40));
	EXPECT_EQ(0, pm_qos_update_target(&c, &n2, PM_QOS_UPDATE_REQ, 10));
	EXPECT_EQ(0, pm_qos_update_target(&c, &n1, PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE));
	EXPECT_EQ(1, pm_qos_update_target(&c, &n2, PM_QOS_UPDATE_REQ, PM_QOS_DEFAULT_VALUE));
	EXPECT_EQ(1000, pm_qos_read_value(&c));
	EXPECT_EQ(0, pm_qos_update_target(&c, &n2, PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE));
}

TEST(PmQos, FlagsAreTheOrOfTheRequests)
{
	struct pm_qos_flags f = {};
	struct pm_qos_flags_request r1, r2;

	INIT_LIST_HEAD(&f.list);
	EXPECT_TRUE(pm_qos_update_flags(&f, &r1, PM_QOS_ADD_REQ, 1));
	EXPECT_TRUE(pm_qos_update_flags(&f, &r2, PM_QOS_ADD_REQ, 4));
	EXPECT_EQ(5, f.effective_flags);
	EXPECT_FALSE(pm_qos_update_flags(&f, &r2, PM_QOS_UPDATE_REQ, 4));
	EXPECT_TRUE(pm_qos_update_flags(&f, &r1, PM_QOS_UPDATE_REQ, 4));
	EXPECT_EQ(4, f.effective_flags);
	EXPECT_FALSE(pm_qos_update_flags(&f, &r1, PM_QOS_REMOVE_REQ, 0));
	EXPECT_TRUE(pm_qos_update_flags(&f, &r2, PM_QOS_REMOVE_REQ, 0));
	EXPECT_EQ(0, f.effective_flags);
}

TEST(PmQos, MisusedRequestsWarnAndChangeNothing)
{
	struct pm_qos_request a = {};
	int warns = host_warn_count;

	pm_qos_update_request(&a, 5);
	EXPECT_STREQ("pm_qos_update_request() called for unknown object\n", host_last_warning);
	pm_qos_remove_request(&a);
	EXPECT_STREQ("pm_qos_remove_request() called for unknown object\n", host_last_warning);
	pm_qos_add_request(&a, PM_QOS_NETWORK_THROUGHPUT, 3);
	pm_qos_add_request(&a, PM_QOS_NETWORK_THROUGHPUT, 8);
	EXPECT_STREQ("pm_qos_add_request() called for already added request\n",
		     host_last_warning);
	EXPECT_EQ(warns + 3, host_warn_count);
	EXPECT_EQ(3, kovra::pm_qos_request(PM_QOS_NETWORK_THROUGHPUT));

	/* Removal clears the record, so that it can be added again. */
	pm_qos_remove_request(&a);
	EXPECT_FALSE(pm_qos_request_active(&a));
	pm_qos_add_request(&a, PM_QOS_NETWORK_THROUGHPUT, 8);
	EXPECT_EQ(8, kovra::pm_qos_request(PM_QOS_NETWORK_THROUGHPUT));
	pm_qos_remove_request(&a);
	EXPECT_EQ(warns + 3, host_warn_count);
}

} // namespace
