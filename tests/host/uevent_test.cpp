/* Uevents: the message as it goes out on each namespace's socket, the
 * variable limits, numbering, dropped events and their marks, the results
 * of broadcasting, per-namespace sockets, and parsing an action name. */
#include <gtest/gtest.h>
#include "uevent_env.h"
#include <kovra/errno.h>
#include <string>
#include <vector>

using namespace kovra;

namespace {

std::vector<std::string> split(const std::string &msg)
{
	std::vector<std::string> parts;
	size_t start = 0;

	while (start < msg.size()) {
		size_t end = msg.find('\0', start);
		if (end == std::string::npos) {
			parts.push_back(msg.substr(start) + "<no NUL>");
			break;
		}
		parts.push_back(msg.substr(start, end - start));
		start = end + 1;
	}
	return parts;
}

int extra_uevent(struct kset *kset, struct kobject *kobj, struct kobj_uevent_env *env)
{
	return add_uevent_var(env, "FROM_SET=%d", 7);
}

int failing_uevent(struct kset *kset, struct kobject *kobj, struct kobj_uevent_env *env)
{
	return -EIO;
}

int refuse_filter(struct kset *kset, struct kobject *kobj)
{
	return 0;
}

const char *null_name(struct kset *kset, struct kobject *kobj)
{
	return nullptr;
}

const struct kobj_type plain_ktype = {};

/* /a/b/c, with a in the set "block" (not in sysfs: only names, parents
 * and the set matter to an event). */
class Uevent : public ::testing::Test {
protected:
	void SetUp() override
	{
		uevent_host_reset();
		host_log.clear();
		host_warn_count = 0;
		set.kobj.name = "block";
		set.uevent_ops = &ops;
		a.name = "a";
		a.kset = &set;
		a.ktype = &plain_ktype;
		b.name = "b";
		b.parent = &a;
		b.ktype = &plain_ktype;
		c.name = "c";
		c.parent = &b;
		c.ktype = &plain_ktype;
		ASSERT_EQ(uevent_net_init(net1), 0);
		ASSERT_EQ(uevent_net_init(net2), 0);
		ASSERT_EQ(uevent_host.socks.size(), 2u);
		uevent_host.socks[0]->listening = true;
		uevent_host.socks[1]->listening = true;
	}
	void TearDown() override
	{
		uevent_net_exit(net1);
		uevent_net_exit(net2);
		EXPECT_TRUE(uevent_host.socks.empty());
	}
	struct kset_uevent_ops ops = {};
	struct kset set = {};
	struct kobject a = {}, b = {}, c = {};
	struct net *net1 = (struct net *)&net_storage[0];
	struct net *net2 = (struct net *)&net_storage[1];
	char net_storage[2] = {};
};

TEST_F(Uevent, MessageCarriesHeaderThenVariablesInOrderWithSeqnumLast)
{
	char x[] = "X=1", y[] = "Y=two";
	char *extra[] = { x, y, nullptr };
	ops.uevent = extra_uevent;
	u64 before = uevent_seqnum;

	ASSERT_EQ(kobject_uevent_env(&c, KOBJ_CHANGE, extra), 0);
	EXPECT_EQ(uevent_seqnum, before + 1);
	std::string seq = "SEQNUM=" + std::to_string(before + 1);
	std::vector<std::string> want = { "change@/a/b/c", "ACTION=change", "DEVPATH=/a/b/c",
					  "SUBSYSTEM=block", "X=1", "Y=two", "FROM_SET=7", seq };
	for (struct host_sock *sk : uevent_host.socks) {
		ASSERT_EQ(sk->sent.size(), 1u);
		EXPECT_EQ(split(sk->sent[0]), want);
		EXPECT_EQ(sk->sent[0].back(), '\0');
		EXPECT_EQ(sk->group, 1u);
		EXPECT_EQ(sk->dst_group, 1u);
		EXPECT_EQ(sk->portid, 0u);
	}
	/* Neither mark is set by a change. */
	EXPECT_FALSE(c.state_add_uevent_sent);
	EXPECT_FALSE(c.state_remove_uevent_sent);
}

TEST_F(Uevent, SubsystemComesFromTheSetsNameOperationWhenItHasOne)
{
	static const struct kset_uevent_ops named = {
		.name = [](struct kset *, struct kobject *) -> const char * { return "net"; },
	};
	set.uevent_ops = &named;
	ASSERT_EQ(kobject_uevent(&a, KOBJ_ADD), 0);
	std::vector<std::string> got = split(uevent_host.socks[0]->sent.at(0));
	EXPECT_EQ(got.at(0), "add@/a");
	EXPECT_EQ(got.at(3), "SUBSYSTEM=net");
	EXPECT_TRUE(a.state_add_uevent_sent);
}

TEST_F(Uevent, VariableLimits)
{
	/* ACTION, DEVPATH and SUBSYSTEM take 3 of 32 slots and SEQNUM one
	 * more: 28 extras fit, 29 do not. */
	struct {
		int extras;
		size_t extra_len;
		int result;
		const char *warning;
	} cases[] = {
		{ 28, 4, 0, nullptr },
		{ 29, 4, -ENOMEM, "too many keys" },
		{ 1, 1980, 0, nullptr },
		{ 1, 2040, -ENOMEM, "buffer size too small" },
	};
	for (auto &tc : cases) {
		std::vector<std::string> store;
		std::vector<char *> envp;
		for (int i = 0; i < tc.extras; i++) {
			std::string v = "K" + std::to_string(i) + "=";
			v.resize(tc.extra_len, 'v');
			store.push_back(v);
		}
		for (auto &s : store)
			envp.push_back(s.data());
		envp.push_back(nullptr);
		host_last_warning[0] = 0;
		uevent_host.socks[0]->sent.clear();

		EXPECT_EQ(kobject_uevent_env(&c, KOBJ_CHANGE, envp.data()), tc.result)
			<< tc.extras << " x " << tc.extra_len;
		if (tc.warning) {
			EXPECT_NE(std::string(host_last_warning).find(tc.warning), std::string::npos)
				<< host_last_warning;
			EXPECT_TRUE(uevent_host.socks[0]->sent.empty());
		} else {
			ASSERT_EQ(uevent_host.socks[0]->sent.size(), 1u);
			EXPECT_EQ(split(uevent_host.socks[0]->sent[0]).size(), 1 + 4 + (size_t)tc.extras);
		}
	}
}

TEST_F(Uevent, FullSlotsStillConsumeTheNumberThatFailed)
{
	std::vector<std::string> store(28, "K=v");
	std::vector<char *> envp;
	for (auto &s : store)
		envp.push_back(s.data());
	envp.push_back(nullptr);
	ops.uevent = extra_uevent;	/* the 32nd slot: SEQNUM has none left */
	u64 before = uevent_seqnum;

	EXPECT_EQ(kobject_uevent_env(&c, KOBJ_ADD, envp.data()), -ENOMEM);
	EXPECT_EQ(uevent_seqnum, before + 1);
	EXPECT_TRUE(c.state_add_uevent_sent);
	EXPECT_TRUE(uevent_host.socks[0]->sent.empty());
}

TEST_F(Uevent, DroppedEventsSendNothingAndTakeNoNumber)
{
	static const struct kset_uevent_ops refusing = { .filter = refuse_filter };
	static const struct kset_uevent_ops unnamed = { .name = null_name };
	static const struct kset_uevent_ops failing = { .uevent = failing_uevent };
	struct {
		const char *what;
		const struct kset_uevent_ops *ops;
		bool suppress;
		bool no_set;
		int result;
		bool numbered;
	} cases[] = {
		{ "suppressed", nullptr, true, false, 0, false },
		{ "filtered", &refusing, false, false, 0, false },
		{ "no subsystem", &unnamed, false, false, 0, false },
		{ "no set", nullptr, false, true, -EINVAL, false },
		{ "set's uevent fails", &failing, false, false, -EIO, false },
	};
	for (auto &tc : cases) {
		set.uevent_ops = tc.ops;
		c.uevent_suppress = tc.suppress;
		a.kset = tc.no_set ? nullptr : &set;
		c.state_add_uevent_sent = 0;
		u64 before = uevent_seqnum;

		EXPECT_EQ(kobject_uevent(&c, KOBJ_ADD), tc.result) << tc.what;
		EXPECT_EQ(uevent_seqnum, before) << tc.what;
		EXPECT_FALSE(c.state_add_uevent_sent) << tc.what;
		EXPECT_TRUE(uevent_host.socks[0]->sent.empty()) << tc.what;
	}
}

TEST_F(Uevent, BroadcastResultsOfTheLastSocketCount)
{
	struct {
		bool listening0;
		int fail_alloc;
		int result0, result1;
		int want;
		size_t sent0, sent1;
	} cases[] = {
		{ true, 0, 0, 0, 0, 1, 1 },
		{ true, 0, -ENOBUFS, -ESRCH, 0, 1, 1 },
		{ true, 0, 0, -EPERM, -EPERM, 1, 1 },
		{ true, 0, -EPERM, 0, 0, 1, 1 },
		/* The first buffer fails: the loop goes on with the next. */
		{ true, 1, 0, 0, 0, 0, 1 },
		{ true, 2, 0, 0, -ENOMEM, 0, 0 },
		/* Nobody listens on the first: no buffer is even made. */
		{ false, 1, 0, 0, -ENOMEM, 0, 0 },
	};
	for (auto &tc : cases) {
		struct host_sock *s0 = uevent_host.socks[0], *s1 = uevent_host.socks[1];
		s0->sent.clear();
		s1->sent.clear();
		s0->listening = tc.listening0;
		s0->result = tc.result0;
		s1->result = tc.result1;
		uevent_host.fail_alloc = tc.fail_alloc;
		u64 before = uevent_seqnum;

		EXPECT_EQ(kobject_uevent(&b, KOBJ_ONLINE), tc.want);
		EXPECT_EQ(uevent_seqnum, before + 1);
		EXPECT_EQ(s0->sent.size(), tc.sent0);
		EXPECT_EQ(s1->sent.size(), tc.sent1);
	}
}

TEST_F(Uevent, WithoutListenersTheNumberStillAdvances)
{
	uevent_host.socks[0]->listening = false;
	uevent_host.socks[1]->listening = false;
	u64 before = uevent_seqnum;

	EXPECT_EQ(kobject_uevent(&c, KOBJ_REMOVE), 0);
	EXPECT_EQ(uevent_seqnum, before + 1);
	EXPECT_TRUE(c.state_remove_uevent_sent);
}

TEST_F(Uevent, NamespaceSocketsComeAndGo)
{
	/* A third namespace whose socket cannot be made. */
	char other;
	uevent_host.fail_create = true;
	EXPECT_EQ(uevent_net_init((struct net *)&other), -ENODEV);
	EXPECT_NE(host_log.find("kobject_uevent: unable to create netlink socket!"),
		  std::string::npos);
	uevent_host.fail_create = false;
	EXPECT_EQ(uevent_host.socks.size(), 2u);

	/* Leaving the first namespace leaves the second's socket. */
	struct host_sock *second = uevent_host.socks[1];
	uevent_net_exit(net1);
	ASSERT_EQ(uevent_host.socks.size(), 1u);
	EXPECT_EQ(uevent_host.socks[0], second);
	uevent_net_exit((struct net *)&other);	/* none: nothing done */
	ASSERT_EQ(kobject_uevent(&c, KOBJ_MOVE), 0);
	EXPECT_EQ(second->sent.size(), 1u);
}

TEST(UeventAction, ParsesWhatUsersWrite)
{
	struct {
		const char *text;
		size_t len;
		int result;
		enum kobject_action action;
	} cases[] = {
		{ "add", 3, 0, KOBJ_ADD },
		{ "add\n", 4, 0, KOBJ_ADD },
		{ "add\0", 4, 0, KOBJ_ADD },
		{ "offline\n", 8, 0, KOBJ_OFFLINE },
		{ "remove", 6, 0, KOBJ_REMOVE },
		{ "ad", 2, -EINVAL, KOBJ_MAX },
		{ "addx", 4, -EINVAL, KOBJ_MAX },
		{ "add\n\n", 5, -EINVAL, KOBJ_MAX },
		{ "", 0, -EINVAL, KOBJ_MAX },
		{ "\n", 1, -EINVAL, KOBJ_MAX },
		{ "Add", 3, -EINVAL, KOBJ_MAX },
	};
	for (auto &tc : cases) {
		enum kobject_action got = KOBJ_MAX;
		EXPECT_EQ(kobject_action_type(tc.text, tc.len, &got), tc.result) << tc.text;
		EXPECT_EQ(got, tc.action) << tc.text;
	}
}

} // namespace
