/* The cpuidle framework as the idle loop calls it: a driver's table of
 * hardware idle states and a governor that chooses among them. */
#ifndef KOVRA_CPUIDLE_H
#define KOVRA_CPUIDLE_H

#include <kovra/types.h>

struct cpuidle_state;
struct cpuidle_driver;

struct cpuidle_device {
	int last_residency;
};

KOVRA_BEGIN_DECLS
struct cpuidle_device *cpuidle_get_device(void);
struct cpuidle_driver *cpuidle_get_cpu_driver(struct cpuidle_device *dev);
/* True when this CPU has no usable driver or device. */
bool cpuidle_not_available(struct cpuidle_driver *drv, struct cpuidle_device *dev);
/* Parks a dead CPU in its deepest idle state; an error when none can. */
int cpuidle_play_dead(void);
int cpuidle_select(struct cpuidle_driver *drv, struct cpuidle_device *dev);
/* Enters a state; returns the state entered, with interrupts enabled. */
int cpuidle_enter(struct cpuidle_driver *drv, struct cpuidle_device *dev, int index);
void cpuidle_reflect(struct cpuidle_device *dev, int index);
int cpuidle_enter_freeze(struct cpuidle_driver *drv, struct cpuidle_device *dev);
int cpuidle_find_deepest_state(struct cpuidle_driver *drv, struct cpuidle_device *dev);
/* The system is entering suspend-to-idle. */
bool idle_should_freeze(void);
KOVRA_END_DECLS

/* The idle routines, in a text section of their own. */
#define __cpuidle __attribute__((section(".cpuidle.text"), __noinline__))

#endif
