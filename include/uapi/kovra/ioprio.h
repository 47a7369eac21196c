/* I/O priorities as ioprio_get and ioprio_set pass them: the class in bits
 * 13-15, the class data (a level 0-7 for the real-time and best-effort
 * classes, 0 the highest) in bits 0-12. */
#ifndef UAPI_KOVRA_IOPRIO_H
#define UAPI_KOVRA_IOPRIO_H

#define IOPRIO_CLASS_SHIFT	13
#define IOPRIO_PRIO_MASK	((1UL << IOPRIO_CLASS_SHIFT) - 1)

#define IOPRIO_PRIO_CLASS(mask)	((mask) >> IOPRIO_CLASS_SHIFT)
#define IOPRIO_PRIO_DATA(mask)	((mask) & IOPRIO_PRIO_MASK)
#define IOPRIO_PRIO_VALUE(class_, data) (((class_) << IOPRIO_CLASS_SHIFT) | (data))

#define IOPRIO_CLASS_NONE	0
#define IOPRIO_CLASS_RT		1
#define IOPRIO_CLASS_BE		2
#define IOPRIO_CLASS_IDLE	3

/* Levels of the real-time and best-effort classes. */
#define IOPRIO_BE_NR		8

#define IOPRIO_WHO_PROCESS	1
#define IOPRIO_WHO_PGRP		2
#define IOPRIO_WHO_USER		3

/* The level a task without a priority of its own runs at. */
#define IOPRIO_NORM		4

#endif
