/* Host stand-in for RCU callbacks: see rcu_queue_env.h. */
#include <rcu_queue_env.h>
#include <kovra/rcupdate.h>
#include <vector>

namespace kovra {

static std::vector<std::pair<struct rcu_head *, rcu_callback_t>> host_rcu_queue;

void call_rcu_sched(struct rcu_head *head, rcu_callback_t func)
{
	host_rcu_queue.push_back({ head, func });
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	host_rcu_queue.push_back({ head, func });
}

int host_rcu_grace_period()
{
	auto q = std::move(host_rcu_queue);
	host_rcu_queue.clear();
	for (auto &e : q)
		e.second(e.first);
	return (int)q.size();
}

int host_rcu_pending()
{
	return (int)host_rcu_queue.size();
}

} // namespace kovra
