/* Notifier chains: order by priority, the stop bit, removal during a
 * call, the errno encoding, and the same behaviour on all four kinds. */
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/kdebug.h>
#include <kovra/notifier.h>
#include <kovra/start.h>

namespace kovra {
extern int host_warn_count;
extern int host_vmalloc_syncs;
}

using namespace kovra;

namespace {

/* A block that records its tag when called and returns a chosen result;
 * it can unregister itself from a raw chain while being called. */
struct TestBlock {
	struct notifier_block nb;
	char tag;
	int result;
	struct raw_notifier_head *unregister_from;
	std::vector<char> *log;
};

int test_call(struct notifier_block *nb, unsigned long action, void *data)
{
	TestBlock *b = container_of(nb, TestBlock, nb);
	b->log->push_back(b->tag);
	if (b->unregister_from)
		EXPECT_EQ(raw_notifier_chain_unregister(b->unregister_from, nb), 0);
	return b->result;
}

TestBlock make(std::vector<char> *log, char tag, int priority, int result = NOTIFY_OK)
{
	TestBlock b{};
	b.nb.notifier_call = test_call;
	b.nb.priority = priority;
	b.tag = tag;
	b.result = result;
	b.log = log;
	return b;
}

std::string str(const std::vector<char> &v)
{
	return std::string(v.begin(), v.end());
}

/* The same operations on every kind of head, so that one set of checks
 * covers all four. */
struct Chain {
	virtual ~Chain() = default;
	virtual int reg(struct notifier_block *nb) = 0;
	virtual int unreg(struct notifier_block *nb) = 0;
	virtual int call(unsigned long val, int nr_to_call, int *nr_calls) = 0;
};

struct AtomicChain : Chain {
	struct atomic_notifier_head head;
	AtomicChain() { ATOMIC_INIT_NOTIFIER_HEAD(&head); }
	int reg(struct notifier_block *nb) override { return atomic_notifier_chain_register(&head, nb); }
	int unreg(struct notifier_block *nb) override { return atomic_notifier_chain_unregister(&head, nb); }
	int call(unsigned long val, int n, int *calls) override
	{
		return n < 0 && !calls ? atomic_notifier_call_chain(&head, val, nullptr)
				       : __atomic_notifier_call_chain(&head, val, nullptr, n, calls);
	}
};

struct BlockingChain : Chain {
	struct blocking_notifier_head head;
	BlockingChain() { BLOCKING_INIT_NOTIFIER_HEAD(&head); }
	int reg(struct notifier_block *nb) override { return blocking_notifier_chain_register(&head, nb); }
	int unreg(struct notifier_block *nb) override { return blocking_notifier_chain_unregister(&head, nb); }
	int call(unsigned long val, int n, int *calls) override
	{
		int r = n < 0 && !calls ? blocking_notifier_call_chain(&head, val, nullptr)
					: __blocking_notifier_call_chain(&head, val, nullptr, n, calls);
		/* Every call released its read hold. */
		EXPECT_FALSE(rwsem_is_locked(&head.rwsem));
		return r;
	}
};

struct RawChain : Chain {
	struct raw_notifier_head head;
	RawChain() { RAW_INIT_NOTIFIER_HEAD(&head); }
	int reg(struct notifier_block *nb) override { return raw_notifier_chain_register(&head, nb); }
	int unreg(struct notifier_block *nb) override { return raw_notifier_chain_unregister(&head, nb); }
	int call(unsigned long val, int n, int *calls) override
	{
		return n < 0 && !calls ? raw_notifier_call_chain(&head, val, nullptr)
				       : __raw_notifier_call_chain(&head, val, nullptr, n, calls);
	}
};

struct SrcuChain : Chain {
	struct srcu_notifier_head head;
	SrcuChain() { srcu_init_notifier_head(&head); }
	~SrcuChain() override { cleanup_srcu_struct(&head.srcu); }
	int reg(struct notifier_block *nb) override { return srcu_notifier_chain_register(&head, nb); }
	int unreg(struct notifier_block *nb) override { return srcu_notifier_chain_unregister(&head, nb); }
	int call(unsigned long val, int n, int *calls) override
	{
		int r = n < 0 && !calls ? srcu_notifier_call_chain(&head, val, nullptr)
					: __srcu_notifier_call_chain(&head, val, nullptr, n, calls);
		EXPECT_EQ(head.srcu.per_cpu_ref->c[0] + head.srcu.per_cpu_ref->c[1], 0UL);
		return r;
	}
};

enum class Kind { Atomic, Blocking, Raw, Srcu };

class NotifierKinds : public ::testing::TestWithParam<std::tuple<Kind, enum system_states>> {
protected:
	void SetUp() override
	{
		saved_state = system_state;
		system_state = std::get<1>(GetParam());
		switch (std::get<0>(GetParam())) {
		case Kind::Atomic: chain.reset(new AtomicChain); break;
		case Kind::Blocking: chain.reset(new BlockingChain); break;
		case Kind::Raw: chain.reset(new RawChain); break;
		case Kind::Srcu: chain.reset(new SrcuChain); break;
		}
	}
	void TearDown() override { system_state = saved_state; }

	std::unique_ptr<Chain> chain;
	std::vector<char> log;
	enum system_states saved_state;
};

TEST_P(NotifierKinds, EqualPrioritiesRunInRegistrationOrderAfterHigherOnes)
{
	TestBlock a = make(&log, 'a', 0), b = make(&log, 'b', 10), c = make(&log, 'c', 0);
	TestBlock d = make(&log, 'd', -5);

	EXPECT_EQ(chain->reg(&a.nb), 0);
	EXPECT_EQ(chain->reg(&d.nb), 0);
	EXPECT_EQ(chain->reg(&b.nb), 0);
	EXPECT_EQ(chain->reg(&c.nb), 0);
	EXPECT_EQ(chain->call(7, -1, nullptr), NOTIFY_OK);
	EXPECT_EQ(str(log), "bacd");
}

TEST_P(NotifierKinds, StopBitEndsTheWalkAndIsTheResult)
{
	TestBlock a = make(&log, 'a', 3, NOTIFY_DONE), b = make(&log, 'b', 2, NOTIFY_STOP);
	TestBlock c = make(&log, 'c', 1, NOTIFY_OK);
	int calls = 0;

	chain->reg(&a.nb);
	chain->reg(&b.nb);
	chain->reg(&c.nb);
	EXPECT_EQ(chain->call(0, -1, &calls), 0x8001);
	EXPECT_EQ(str(log), "ab");
	EXPECT_EQ(calls, 2);

	/* A refusal stops as well. */
	log.clear();
	b.result = NOTIFY_BAD;
	EXPECT_EQ(chain->call(0, -1, nullptr), NOTIFY_BAD);
	EXPECT_EQ(str(log), "ab");
}

TEST_P(NotifierKinds, ResultIsTheLastCalledAndNrToCallLimits)
{
	TestBlock a = make(&log, 'a', 3, NOTIFY_OK), b = make(&log, 'b', 2, NOTIFY_DONE);
	TestBlock c = make(&log, 'c', 1, 0x0004);
	int calls = 0;

	EXPECT_EQ(chain->call(0, -1, nullptr), NOTIFY_DONE); /* empty */
	chain->reg(&a.nb);
	chain->reg(&b.nb);
	chain->reg(&c.nb);
	EXPECT_EQ(chain->call(0, -1, nullptr), 0x0004);
	log.clear();
	EXPECT_EQ(chain->call(0, 2, &calls), NOTIFY_DONE);
	EXPECT_EQ(str(log), "ab");
	EXPECT_EQ(calls, 2);
	log.clear();
	calls = 0;
	EXPECT_EQ(chain->call(0, 0, &calls), NOTIFY_DONE);
	EXPECT_EQ(calls, 0);
	EXPECT_TRUE(log.empty());
}

TEST_P(NotifierKinds, UnregisterRemovesOnlyRegisteredBlocks)
{
	TestBlock a = make(&log, 'a', 0), b = make(&log, 'b', 0);

	EXPECT_EQ(chain->unreg(&a.nb), -ENOENT);
	chain->reg(&a.nb);
	EXPECT_EQ(chain->unreg(&b.nb), -ENOENT);
	/* The head block of a one-element chain: the chain is empty. */
	EXPECT_EQ(chain->unreg(&a.nb), 0);
	EXPECT_EQ(chain->call(0, -1, nullptr), NOTIFY_DONE);
	EXPECT_TRUE(log.empty());
	EXPECT_EQ(chain->unreg(&a.nb), -ENOENT);

	/* Removing from the middle keeps the rest in order. */
	TestBlock c = make(&log, 'c', 0);
	chain->reg(&a.nb);
	chain->reg(&b.nb);
	chain->reg(&c.nb);
	EXPECT_EQ(chain->unreg(&b.nb), 0);
	chain->call(0, -1, nullptr);
	EXPECT_EQ(str(log), "ac");
}

TEST_P(NotifierKinds, DoubleRegistrationWarnsAndKeepsOneLink)
{
	TestBlock a = make(&log, 'a', 0), b = make(&log, 'b', 5);
	int warns = host_warn_count;

	chain->reg(&a.nb);
	chain->reg(&b.nb);
	EXPECT_EQ(chain->reg(&a.nb), 0);
	EXPECT_EQ(host_warn_count, warns + 1);
	chain->call(0, -1, nullptr);
	EXPECT_EQ(str(log), "ba");
}

INSTANTIATE_TEST_SUITE_P(AllKinds, NotifierKinds,
			 ::testing::Combine(::testing::Values(Kind::Atomic, Kind::Blocking, Kind::Raw,
							      Kind::Srcu),
					    ::testing::Values(SYSTEM_RUNNING, SYSTEM_BOOTING)));

TEST(Notifier, CallbackThatUnregistersItselfDoesNotBreakTheWalk)
{
	std::vector<char> log;
	struct raw_notifier_head head;
	RAW_INIT_NOTIFIER_HEAD(&head);
	TestBlock a = make(&log, 'a', 3), b = make(&log, 'b', 2), c = make(&log, 'c', 1);
	b.unregister_from = &head;

	raw_notifier_chain_register(&head, &a.nb);
	raw_notifier_chain_register(&head, &b.nb);
	raw_notifier_chain_register(&head, &c.nb);
	raw_notifier_call_chain(&head, 0, nullptr);
	EXPECT_EQ(str(log), "abc");
	log.clear();
	raw_notifier_call_chain(&head, 0, nullptr);
	EXPECT_EQ(str(log), "ac");
}

TEST(Notifier, CondRegisterLeavesABlockOnTheChainOnce)
{
	std::vector<char> log;
	struct blocking_notifier_head head;
	BLOCKING_INIT_NOTIFIER_HEAD(&head);
	TestBlock a = make(&log, 'a', 0);
	int warns = host_warn_count;

	EXPECT_EQ(blocking_notifier_chain_cond_register(&head, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_cond_register(&head, &a.nb), 0);
	EXPECT_EQ(host_warn_count, warns);
	blocking_notifier_call_chain(&head, 0, nullptr);
	EXPECT_EQ(str(log), "a");
	EXPECT_EQ(blocking_notifier_chain_unregister(&head, &a.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_unregister(&head, &a.nb), -ENOENT);
}

TEST(Notifier, ErrnoEncoding)
{
	static const struct { int err; int encoded; } cases[] = {
		{ -12, 0x800d }, { -1, 0x8002 }, { -22, 0x8017 }, { -4095, 0x8000 | 4096 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(notifier_from_errno(c.err), c.encoded) << c.err;
		EXPECT_EQ(notifier_to_errno(c.encoded), c.err) << c.err;
		EXPECT_TRUE(notifier_from_errno(c.err) & NOTIFY_STOP_MASK);
	}
	EXPECT_EQ(notifier_from_errno(0), NOTIFY_OK);
	static const int no_error[] = { NOTIFY_DONE, NOTIFY_OK, NOTIFY_STOP, NOTIFY_STOP_MASK };
	for (int r : no_error)
		EXPECT_EQ(notifier_to_errno(r), 0) << r;
	EXPECT_EQ(notifier_to_errno(NOTIFY_BAD), -1);
}

int die_seen_trap;
const char *die_seen_str;
int die_call(struct notifier_block *nb, unsigned long action, void *data)
{
	struct die_args *args = (struct die_args *)data;
	die_seen_trap = args->trapnr;
	die_seen_str = args->str;
	EXPECT_EQ(args->err, 5);
	EXPECT_EQ(args->signr, 11);
	return action == DIE_GPF ? NOTIFY_STOP : NOTIFY_DONE;
}

TEST(Notifier, DieChainPassesItsArguments)
{
	struct notifier_block nb = { die_call, nullptr, 0 };
	int syncs = host_vmalloc_syncs;

	EXPECT_EQ(notify_die(DIE_OOPS, "nobody", nullptr, 5, 13, 11), NOTIFY_DONE);
	EXPECT_EQ(register_die_notifier(&nb), 0);
	EXPECT_EQ(host_vmalloc_syncs, syncs + 1);
	EXPECT_EQ(notify_die(DIE_GPF, "general protection fault", nullptr, 5, 13, 11), NOTIFY_STOP);
	EXPECT_EQ(die_seen_trap, 13);
	EXPECT_STREQ(die_seen_str, "general protection fault");
	EXPECT_EQ(notify_die(DIE_OOPS, "oops", nullptr, 5, 6, 11), NOTIFY_DONE);
	EXPECT_EQ(unregister_die_notifier(&nb), 0);
	die_seen_trap = 0;
	notify_die(DIE_GPF, "x", nullptr, 5, 13, 11);
	EXPECT_EQ(die_seen_trap, 0);
}

} // namespace
