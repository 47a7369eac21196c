/* Tick broadcast on fake clock event devices, CPU 0 running: which
 * candidate becomes the broadcast device, switching broadcast on and off,
 * and the one-shot deep-idle handshake with its expired-on-exit case.
 * The broadcast device's mode only ever goes from periodic to one-shot,
 * so the periodic tests come first in this file. */
#include <gtest/gtest.h>
#include "tick_bc_env.h"
#include <kovra/clockchips.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/tick.h>

using namespace kovra;

namespace {

int ipis;
struct cpumask ipi_mask;
void fake_ipi(const struct cpumask *mask)
{
	ipis++;
	cpumask_copy(&ipi_mask, mask);
}

int local_handled;
void local_handler(struct clock_event_device *dev) { local_handled++; }

struct clock_event_device make_dev(const char *name, unsigned int features, int rating)
{
	struct clock_event_device d = {};
	d.name = name;
	d.features = features;
	d.rating = rating;
	d.next_event = KTIME_MAX;
	d.state_use_accessors = CLOCK_EVT_STATE_DETACHED;
	return d;
}

/* Devices outlive each test: the broadcast code keeps pointers to them. */
struct clock_event_device pit, hpet_bc, hpet_same, weak, lapic_stop, percpu, dummy;
struct clock_event_device local_dev[4];

void give_cpus_local_devices(void)
{
	for (int cpu = 0; cpu < 4; cpu++) {
		local_dev[cpu] = make_dev("lapic", CE_FEAT_ONESHOT | CE_FEAT_STOPS_IN_IDLE, 100);
		local_dev[cpu].broadcast = fake_ipi;
		local_dev[cpu].event_handler = local_handler;
		local_dev[cpu].state_use_accessors = CLOCK_EVT_STATE_ONESHOT;
		bc_host_td[cpu].evtdev = &local_dev[cpu];
		bc_host_td[cpu].mode = TICKDEV_MODE_ONESHOT;
	}
}

TEST(TickBroadcast, A_CandidatesAndRatings)
{
	bc_host_reset();
	tick_broadcast_init();

	lapic_stop = make_dev("lapic", CE_FEAT_ONESHOT | CE_FEAT_STOPS_IN_IDLE, 100);
	percpu = make_dev("percpu", CE_FEAT_ONESHOT | CE_FEAT_PERCPU, 100);
	dummy = make_dev("dummy", CE_FEAT_DUMMY, 100);
	for (auto *d : { &lapic_stop, &percpu, &dummy }) {
		tick_install_broadcast_device(d);
		EXPECT_FALSE(tick_is_broadcast_device(d)) << d->name;
	}
	EXPECT_EQ(tick_get_broadcast_device()->evtdev, nullptr);

	pit = make_dev("pit", CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, 0);
	tick_install_broadcast_device(&pit);
	EXPECT_TRUE(tick_is_broadcast_device(&pit));
	EXPECT_EQ(bc_host_notifies, 1);

	hpet_bc = make_dev("hpet", CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, 50);
	tick_install_broadcast_device(&hpet_bc);
	EXPECT_TRUE(tick_is_broadcast_device(&hpet_bc));
	EXPECT_EQ(pit.event_handler, clockevents_handle_noop);

	/* Neither an equal nor a lower rating replaces it. */
	hpet_same = make_dev("hpet2", CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, 50);
	weak = make_dev("weak", CE_FEAT_PERIODIC | CE_FEAT_ONESHOT, 10);
	tick_install_broadcast_device(&hpet_same);
	tick_install_broadcast_device(&weak);
	EXPECT_TRUE(tick_is_broadcast_device(&hpet_bc));
	EXPECT_EQ(tick_broadcast_update_freq(&weak, 1000), -ENODEV);
	EXPECT_EQ(tick_broadcast_update_freq(&hpet_bc, 1000), 0);
}

TEST(TickBroadcast, B_PeriodicOnOffAndForce)
{
	bc_host_reset();
	give_cpus_local_devices();
	for (int cpu = 0; cpu < 4; cpu++)
		bc_host_td[cpu].mode = TICKDEV_MODE_PERIODIC;

	/* A device that keeps running in idle needs no broadcast. */
	struct clock_event_device steady = make_dev("steady", CE_FEAT_PERIODIC, 100);
	EXPECT_EQ(tick_device_uses_broadcast(&steady, 1), 0);

	tick_broadcast_control(TICK_BROADCAST_ON);
	EXPECT_TRUE(cpumask_test_cpu(0, tick_get_broadcast_mask()));
	EXPECT_TRUE(clockevent_state_shutdown(&local_dev[0]));
	EXPECT_TRUE(clockevent_state_periodic(&hpet_bc));
	EXPECT_EQ(hpet_bc.event_handler != nullptr, true);

	/* The periodic handler wakes the CPUs of the mask; its own CPU runs
	 * its handler directly. */
	local_handled = 0;
	ipis = 0;
	hpet_bc.event_handler(&hpet_bc);
	EXPECT_EQ(local_handled, 1);
	EXPECT_EQ(ipis, 0);

	tick_broadcast_control(TICK_BROADCAST_OFF);
	EXPECT_FALSE(cpumask_test_cpu(0, tick_get_broadcast_mask()));
	EXPECT_TRUE(clockevent_state_shutdown(&hpet_bc));

	tick_broadcast_control(TICK_BROADCAST_FORCE);
	EXPECT_TRUE(cpumask_test_cpu(0, tick_get_broadcast_mask()));
	/* OFF after FORCE changes nothing. */
	tick_broadcast_control(TICK_BROADCAST_OFF);
	EXPECT_TRUE(cpumask_test_cpu(0, tick_get_broadcast_mask()));
	EXPECT_TRUE(clockevent_state_periodic(&hpet_bc));

	/* A dying CPU leaves the masks. */
	tick_shutdown_broadcast(0);
	EXPECT_TRUE(cpumask_empty(tick_get_broadcast_mask()));
	EXPECT_TRUE(clockevent_state_shutdown(&hpet_bc));
}

TEST(TickBroadcast, C_OneshotEnterFireAndExpiredExit)
{
	bc_host_reset();
	give_cpus_local_devices();

	tick_broadcast_switch_to_oneshot();
	EXPECT_TRUE(tick_broadcast_oneshot_active());
	EXPECT_TRUE(tick_broadcast_oneshot_available());

	/* CPU 0 enters deep idle with its event 2 ms away: its device is
	 * shut down and the broadcast device takes the event over. */
	const ktime_t now = bc_host_now;
	local_dev[0].next_event = now + 2000000;
	EXPECT_EQ(__tick_broadcast_oneshot_control(TICK_BROADCAST_ENTER), 0);
	EXPECT_TRUE(cpumask_test_cpu(0, tick_get_broadcast_oneshot_mask()));
	EXPECT_TRUE(clockevent_state_shutdown(&local_dev[0]));
	EXPECT_EQ(hpet_bc.next_event, now + 2000000);

	/* Entering twice changes nothing. */
	EXPECT_EQ(__tick_broadcast_oneshot_control(TICK_BROADCAST_ENTER), 0);

	/* The broadcast fires at 2 ms: the current CPU's event is due and it
	 * runs its handler itself, no IPI. */
	bc_host_now = now + 2000000;
	local_handled = 0;
	ipis = 0;
	hpet_bc.event_handler(&hpet_bc);
	EXPECT_EQ(local_handled, 1);
	EXPECT_EQ(ipis, 0);
	EXPECT_EQ(hpet_bc.next_event, KTIME_MAX);

	/* Leaving after the handler ran: back to one-shot, no reprogramming
	 * of an event the handler already serves. */
	local_dev[0].next_event = now + 6000000;
	bc_host_local_programs = 0;
	EXPECT_EQ(__tick_broadcast_oneshot_control(TICK_BROADCAST_EXIT), 0);
	EXPECT_TRUE(clockevent_state_oneshot(&local_dev[0]));
	EXPECT_EQ(bc_host_local_programs, 1);
	EXPECT_EQ(bc_host_local_expiry, now + 6000000);
	EXPECT_FALSE(tick_check_broadcast_expired());

	/* Enter again; the event expires while the CPU is leaving: it goes
	 * into the force mask instead of being reprogrammed, may not idle
	 * deeply until the broadcast interrupt, and that interrupt wakes it. */
	EXPECT_EQ(__tick_broadcast_oneshot_control(TICK_BROADCAST_ENTER), 0);
	bc_host_now = now + 7000000;
	bc_host_local_programs = 0;
	EXPECT_EQ(__tick_broadcast_oneshot_control(TICK_BROADCAST_EXIT), 0);
	EXPECT_EQ(bc_host_local_programs, 0);
	EXPECT_TRUE(tick_check_broadcast_expired());
	EXPECT_EQ(__tick_broadcast_oneshot_control(TICK_BROADCAST_ENTER), -EBUSY);
	local_handled = 0;
	hpet_bc.event_handler(&hpet_bc);
	EXPECT_EQ(local_handled, 1);
	EXPECT_FALSE(tick_check_broadcast_expired());

	tick_shutdown_broadcast_oneshot(0);
	EXPECT_TRUE(cpumask_empty(tick_get_broadcast_oneshot_mask()));
}

} // namespace
